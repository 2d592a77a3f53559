'use strict';
// What a desktop-app team gets from the release tarballs alone: a new app
// folder installs the client, idbridge and the spoken-words model offline and,
// with no native build, runs the sign-in kit's tests from idbridge's README, a
// backend's token check, its Electron wiring on murmurline-client/testing, and
// a transcription with ensureModel('spoken-words'). Every package is MIT.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync, spawnSync } = require('node:child_process');
const { isolatedNpmEnvironment, cacheDependencies } = require('../node/isolated_npm');

const root = path.join(__dirname, '..', '..');
const client = path.join(root, 'clients', 'node');
const signin = path.join(root, 'signin');
const buildDir = process.env.MURMURLINE_BUILD_DIR || path.join(root, 'build');
const program = path.join(buildDir, 'transcriber', 'murmurline');

// The app's own tests: its wiring, its backend's check, its transcription, beside the README's kit tests.
const APP_TESTS = `'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { createTokenIssuer, loadStandIn } = require('idbridge/testing');
const { verifyIdentityToken } = require('idbridge/server');
const { standInElectron } = require('murmurline-client/testing');
const { serveCaptions, exposeCaptionsPort } = require('murmurline-client/electron');
const { ensureModel } = require('murmurline-client/models');

test('the kit runs on its JavaScript stand-in: no native build here', () => {
  assert.equal(loadStandIn().native, false);
});

test('the backend issues and checks a token with the kit alone', async () => {
  const issuer = createTokenIssuer();
  const served = await issuer.serveKeys();
  try {
    const token = await issuer.issueIdentityToken({ sub: '001.abc', audience: 'com.example.app', nonce: 'n' });
    const claims = await verifyIdentityToken(token, { audience: 'com.example.app', nonce: 'n', nonceHashed: false,
      keys: served.url });
    assert.equal(claims.sub, '001.abc');
  } finally {
    await served.close();
  }
});

test('the captions wiring transcribes speech on the Electron stand-ins with the packaged model', async () => {
  const { openCaptionsPort } = await import('murmurline-client/browser');
  const { electron } = standInElectron();
  const window = new electron.BrowserWindow({});
  serveCaptions(window, { electron, model: () => ensureModel('spoken-words'), origins: ['file://'] });
  await window.loadFile('index.html');
  exposeCaptionsPort({ electron: window.standIn.preloadElectron, window: window.standIn.page });
  const events = [];
  let exited;
  const exit = new Promise((resolve) => { exited = resolve; });
  const deadline = setTimeout(() => exited({ type: 'deadline' }), 60000);
  const port = await openCaptionsPort({ target: window.standIn.page, onEvent: (event) => {
    events.push(event);
    if (event.type === 'exit' || event.type === 'failed') exited(event);
  } });
  // 16 kHz float samples of speech, sent as the page's capture would: 100 ms frames.
  const speech = fs.readFileSync(process.env.SPEECH_SAMPLES);
  const samples = new Float32Array(speech.buffer, speech.byteOffset, speech.length / 4);
  for (let at = 0; at < samples.length; at += 1600) {
    const frame = samples.slice(at, at + 1600);
    await port.send({ timestampMs: (at + frame.length) / 16, samples: frame });
  }
  port.end();
  const said = () => events.map((e) => e.type === 'segment' ? e.text : e.type).join(' ');
  assert.deepEqual(await exit, { type: 'exit', status: 0 }, said());
  clearTimeout(deadline);
  assert.match(events.filter((e) => e.type === 'segment' && !e.isPartial).map((e) => e.text).join(''), /hello.*world/i, said());
  window.close();
});
`;

// idbridge's README tests, as a reader copies them.
function readmeTests() {
  const markdown = fs.readFileSync(path.join(signin, 'README.md'), 'utf8');
  return [...markdown.matchAll(/^```js\n([^]*?)^```$/gm)].map((m) => m[1]).filter((code) => /require\('node:test'\)/.test(code));
}

// A sentence of the spoken-words model's words, as raw 16 kHz float samples in `folder`.
function speechSamples(folder) {
  const wav = path.join(folder, 'speech.wav');
  const raw = path.join(folder, 'speech.f32');
  execFileSync('espeak-ng', ['-v', 'en-us', '-s', '150', '-w', wav, 'Hello world. One two three.']);
  execFileSync('sox', [wav, '-r', '16000', '-c', '1', '-e', 'floating-point', '-b', '32', '-t', 'raw', raw, 'pad', '0.5', '2']);
  return raw;
}

const missing = !fs.existsSync(program) ? `no murmurline at ${program}`
  : ['espeak-ng', 'sox'].find((tool) => spawnSync(tool, ['--version']).error) && 'no espeak-ng or sox to speak with';

test('a new app folder installs the tarballs offline and runs its tests with no native build', { skip: missing || false }, () => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'host-app-'));
  try {
    const npmEnvironment = isolatedNpmEnvironment(work);
    cacheDependencies(npmEnvironment, client);
    cacheDependencies(npmEnvironment, signin);
    const pack = (dir) => path.join(work, execFileSync('npm', ['pack', '--silent', '--pack-destination', work, dir],
      { encoding: 'utf8', env: npmEnvironment }).trim().split('\n').pop());
    const tarballs = [pack(client), pack(signin), execFileSync(process.execPath,
      [path.join(client, 'scripts', 'pack_model.js'), 'spoken-words', work], { encoding: 'utf8', env: npmEnvironment }).trim()];
    const app = path.join(work, 'app');
    fs.mkdirSync(app);
    fs.writeFileSync(path.join(app, 'package.json'), '{ "name": "desktop-app", "private": true }');
    execFileSync('npm', ['install', '--offline', '--no-audit', '--no-fund', '--loglevel=error', ...tarballs],
      { cwd: app, env: npmEnvironment, timeout: 300000 });
    for (const name of ['murmurline-client', 'idbridge', '@murmurline/model-spoken-words']) {
      const licence = fs.readFileSync(path.join(app, 'node_modules', name, 'LICENSE'), 'utf8');
      assert.ok(licence.startsWith('MIT License\n'), `${name}'s licence`);
    }
    assert.ok(!fs.existsSync(path.join(app, 'node_modules', 'idbridge', 'build')), 'idbridge built something');

    const files = readmeTests().map((code, index) => {
      const file = `kit-${index + 1}.test.js`;
      fs.writeFileSync(path.join(app, file), code);
      return file;
    });
    assert.ok(files.length >= 2, `the README's kit tests: ${files.length}`);
    fs.writeFileSync(path.join(app, 'app.test.js'), APP_TESTS);
    // The program as the app would find it (its binary package is not built here), and no way to the hub.
    const env = { ...process.env, MURMURLINE: program, HF_ENDPOINT: 'http://127.0.0.1:9', IDBRIDGE_STAND_IN: '',
      SPEECH_SAMPLES: speechSamples(work),
      IDBRIDGE_ADDON: '', IDBRIDGE_PREBUILD: '', MURMURLINE_MODELS: path.join(work, 'no-models') };
    delete env.NODE_TEST_CONTEXT;
    const ran = spawnSync(process.execPath, ['--test', '--test-reporter=tap', ...files, 'app.test.js'],
      { cwd: app, encoding: 'utf8', timeout: 240000, env });
    assert.equal(ran.status, 0, ran.stdout + ran.stderr);
    assert.match(ran.stdout, new RegExp(`# pass ${files.length + 3}\\b`), ran.stdout);
    assert.ok(!fs.existsSync(env.MURMURLINE_MODELS), 'a model was downloaded');
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
});
