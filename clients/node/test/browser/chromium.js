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
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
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
  });
}

/** Where tests leave files for a person to look at (screenshots). */
function artifactDir() {
  const dir = process.env.MURMURLINE_TEST_ARTIFACTS || path.join(os.tmpdir(), 'murmurline-test-artifacts');
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}

module.exports = { launchWithMicrophone, artifactDir };
