'use strict';
// Debian's Chromium, headless, driven by the pinned playwright-core; its fake
// capture device plays a WAV file as the microphone. Nothing is downloaded.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';

/** A headless Chromium whose microphone plays `wav` (looping); close it with browser.close(). */
async function launchWithMicrophone(wav) {
  if (!fs.existsSync(CHROMIUM)) throw new Error(`no Chromium at ${CHROMIUM} (scripts/install_dependencies.sh tests installs it)`);
  // Its sound client keeps a folder of its state in the runtime folder, else in
  // the temporary one (/tmp/pulse-*), where it would outlive the test.
  const runtime = fs.mkdtempSync(path.join(os.tmpdir(), 'chromium-runtime-'));
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    env: { ...process.env, XDG_RUNTIME_DIR: runtime },
    args: [
      // The sandbox needs user namespaces, which a root CI job does not get.
      ...(process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : []),
      '--use-fake-ui-for-media-stream',
      '--use-fake-device-for-media-stream',
      `--use-file-for-fake-audio-capture=${wav}`,
      '--autoplay-policy=no-user-gesture-required',
      // This machine reaches no host but the package registries: no background traffic.
      '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run', '--disable-quic',
    ],
  }).catch((error) => {
    fs.rmSync(runtime, { recursive: true, force: true });
    throw error;
  });
  browser.on('disconnected', () => fs.rmSync(runtime, { recursive: true, force: true }));
  return browser;
}

/** Where tests leave files for a person to look at (screenshots). */
function artifactDir() {
  const dir = process.env.MURMURLINE_TEST_ARTIFACTS || path.join(os.tmpdir(), 'murmurline-test-artifacts');
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}

module.exports = { launchWithMicrophone, artifactDir };
