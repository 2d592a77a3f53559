'use strict';
// The Electron helpers, main process, preload and page, against the stand-ins
// of murmurline-client/testing (Electron cannot run here), with the real murmurline.
const { test, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { serveCaptions, exposeCaptionsPort } = require('../lib/electron');
const { ModelDownloadError, ensureModel } = require('../lib/models');
const { standInElectron } = require('../lib/testing');
const { murmurline, testModel, standIn, modelServer } = require('./helpers');
const { until, within } = require('../../../tools/node/until');

const hello = () => testModel('hello.bin', [' Hello', ' world.']);
const DEADLINE_MS = 20000;
const cleanups = [];
afterEach(async () => {
  for (const cleanup of cleanups.splice(0).reverse()) await cleanup();
});

// A window served by serveCaptions before it loads, and its preload run: what an app does.
function servedWindow(stand, options) {
  const opened = stand.openWindow();
  const served = serveCaptions(opened.window, { electron: stand.electron, ...options });
  cleanups.push(() => served.close());
  exposeCaptionsPort({ electron: opened.preloadElectron, window: opened.page });
  return { ...opened, served };
}

async function openPort(page, onEvent) {
  const { openCaptionsPort } = await import('../lib/browser/electron_port.mjs');
  const port = await within(openCaptionsPort({ target: page, onEvent, timeoutMs: DEADLINE_MS }), DEADLINE_MS,
    'the captions port reaching the page');
  cleanups.push(() => port.close());
  return port;
}

test('the stand-ins lose what Electron loses: a request before anyone listens, a transferred buffer', async () => {
  const stand = standInElectron();
  const { webContents, preloadElectron } = stand.openWindow();
  const heard = [];
  preloadElectron.ipcRenderer.send('early');
  await new Promise((resolve) => setImmediate(resolve));
  stand.electron.ipcMain.on('early', (event) => heard.push(event.sender === webContents));
  await new Promise((resolve) => setImmediate(resolve));
  assert.deepEqual(heard, [], 'a request sent before the listener is lost');

  const { port1, port2 } = new stand.electron.MessageChannelMain();
  const received = new Promise((resolve) => port1.on('message', ({ data }) => resolve(data)));
  port1.start();
  webContents.postMessage('port', null, [port2]);
  const [pagePort] = await new Promise((resolve) => preloadElectron.ipcRenderer.on('port', (event) => resolve(event.ports)));
  const samples = new Float32Array([0.5, 0.25]);
  pagePort.postMessage({ samples }, [samples.buffer]);
  const data = await within(received, DEADLINE_MS, 'the transferred frame');
  assert.equal(data.samples.length, 0, 'a transferred buffer arrives empty');
  assert.equal(samples.length, 0, 'and is gone from the page');
  port1.close();
});

test('a window\'s page gets its port when it asks, sends frames as copies and gets its captions', async () => {
  const stand = standInElectron();
  const { page } = servedWindow(stand, { murmurline: { executable: murmurline, commit: 'window', step: 1000, length: 3000 }, model: hello() });
  const events = [];
  const port = await openPort(page, (event) => events.push(event));
  for (let i = 1; i <= 15; i += 1) {
    // A captured frame's samples sit after room for a header: a copy carries them whole.
    const buffer = new ArrayBuffer(8 + 1600 * 4);
    await port.send({ timestampMs: i * 100, samples: new Float32Array(buffer, 8, 1600) });
  }
  port.end();
  await until(() => events.some((e) => e.type === 'exit'), 'the run\'s exit reaching the page', DEADLINE_MS);
  const seen = events.map((e) => (e.type === 'segment' ? `${e.isPartial ? 'p' : 'f'}${e.start}-${e.end}` : e.type));
  assert.deepEqual(seen, ['ready', 'p0-100', 'f0-200', 'done', 'exit']);
  await assert.rejects(port.send({ timestampMs: 1700, samples: new Float32Array(16) }), /the run has ended/);
});

test('a host\'s wiring as the example writes it runs on the stand-ins\' app and BrowserWindow', async () => {
  const { electron } = standInElectron();
  const { app, BrowserWindow } = electron;
  let window;
  // The example's main process, with the stand-ins in Electron's place.
  await app.whenReady().then(() => {
    window = new BrowserWindow({ webPreferences: { preload: 'preload.js', contextIsolation: true } });
    serveCaptions(window, { electron, model: hello(), murmurline: { executable: murmurline, commit: 'window', step: 1000,
      length: 3000 }, origins: ['file://'] });
    return window.loadFile('index.html');
  });
  // Its preload, then its page.
  exposeCaptionsPort({ electron: window.standIn.preloadElectron, window: window.standIn.page });
  const events = [];
  const port = await openPort(window.standIn.page, (event) => events.push(event));
  for (let i = 1; i <= 15; i += 1) await port.send({ timestampMs: i * 100, samples: new Float32Array(1600) });
  port.end();
  await until(() => events.some((e) => e.type === 'exit'), 'the example\'s run to end', DEADLINE_MS);
  assert.ok(events.some((e) => e.type === 'segment' && !e.isPartial), events.map((e) => e.type).join(' '));
  // A page loaded from elsewhere is not one of the app's origins: it gets no port.
  await window.loadURL('https://elsewhere.example/');
  exposeCaptionsPort({ electron: window.standIn.preloadElectron, window: window.standIn.page });
  const { openCaptionsPort } = await import('../lib/browser/electron_port.mjs');
  await assert.rejects(openCaptionsPort({ target: window.standIn.page, timeoutMs: 500 }), /no captions port/);
  let quit = false;
  app.on('quit', () => { quit = true; });
  window.close();
  app.quit();
  assert.ok(quit);
  await until(() => window.isDestroyed(), 'the window to close', DEADLINE_MS);
});

test('the model\'s download reaches the page as it goes, then the run starts', async () => {
  const server = await modelServer(hello(), 256 * 1024);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'electron-model-'));
  cleanups.push(async () => {
    await server.close();
    fs.rmSync(dir, { recursive: true, force: true });
  });
  const { page } = servedWindow(standInElectron(), {
    murmurline: { executable: murmurline },
    model: ({ onProgress }) => ensureModel(server.source, { dir, onProgress }),
  });
  const events = [];
  await openPort(page, (event) => events.push(event));
  await until(() => events.some((e) => e.type === 'ready'), 'the run after the download to be ready', DEADLINE_MS);
  const progress = events.filter((e) => e.type === 'model');
  assert.ok(progress.length >= 2 && progress.length <= 102, `${progress.length} model events`);
  assert.deepEqual(progress.at(-1), { type: 'model', stage: 'download', received: server.size, total: server.size });
  assert.ok(progress.every((e, i) => i === 0 || e.received >= progress[i - 1].received), 'the bytes only grow');
  assert.ok(events.indexOf(progress.at(-1)) < events.findIndex((e) => e.type === 'ready'));
});

// The port as a page that wires it by hand gets it (no helper): to send what the helper never would.
async function rawPort(page) {
  const arrived = new Promise((resolve) => page.addEventListener('message', (event) => resolve(event.ports[0]), { once: true }));
  page.murmurlineCaptions.requestPort();
  const port = await within(arrived, DEADLINE_MS, 'the raw port reaching the page');
  cleanups.push(() => port.close());
  return port;
}

test('every failure reaches the page: the model not fetched, a frame transferred, the program failing', async () => {
  const cases = [
    { name: 'the model cannot be fetched', reason: 'modelUnavailable', message: /the model is not available: .*HTTP 503/,
      options: { model: async () => { throw new ModelDownloadError('https://models.example/base.en.bin: HTTP 503', { reason: 'refused', httpStatus: 503 }); } } },
    { name: 'a frame transferred', reason: 'badFrame', message: /send frames as copies/, options: { model: hello() },
      send: (port) => {
        // What the old example did: transfer each frame's buffer to the main process.
        const samples = new Float32Array(1600);
        port.postMessage({ type: 'frame', timestampMs: 100, samples }, [samples.buffer]);
      } },
    ...[[[0.1, 0.2], 'an Array'], [new Float64Array(1600), 'a Float64Array'], ['0.1,0.2', 'a string'], [undefined, 'undefined']]
      .map(([samples, kind]) => ({ name: `samples as ${kind}`, reason: 'badFrame', options: { model: hello() },
        message: new RegExp(`^a frame's samples must be a Float32Array, not ${kind}$`),
        send: (port) => port.postMessage({ type: 'frame', timestampMs: 100, samples }) })),
    { name: 'a model the program cannot load', reason: 'modelNotLoaded', message: /model not loaded/,
      options: { model: '/no/such/model.bin' } },
  ];
  for (const c of cases) {
    const stand = standInElectron();
    const { page } = servedWindow(stand, { murmurline: { executable: murmurline }, ...c.options });
    const events = [];
    const port = await rawPort(page);
    port.onmessage = ({ data }) => events.push(data);
    if (c.send) {
      await until(() => events.some((e) => e.type === 'ready'), 'the run to be ready', DEADLINE_MS);
      c.send(port);
    }
    await until(() => events.some((e) => e.type === 'failed'), `the failure of ${c.name} reaching the page`, DEADLINE_MS);
    const failed = events.find((e) => e.type === 'failed');
    assert.equal(failed.reason, c.reason, c.name);
    assert.match(failed.message, c.message, c.name);
  }
});

// Whether a process of this pid still runs (a zombie counts as ended).
const running = (pid) => {
  try {
    return !/^\d+ \(.*\) Z/.test(fs.readFileSync(`/proc/${pid}/stat`, 'utf8'));
  } catch {
    return false;
  }
};

test('a closed window or a navigation ends its run; another window\'s request is not this window\'s', async () => {
  const stand = standInElectron();
  const first = servedWindow(stand, { murmurline: { executable: murmurline }, model: hello() });
  const events = [];
  await openPort(first.page, (event) => events.push(event));
  await until(() => events.some((e) => e.type === 'ready'), 'the run to be ready', DEADLINE_MS);
  const navigated = first.served.session.run.child.pid;
  first.navigate();
  await until(() => !running(navigated), 'the run of a page navigated away to end', DEADLINE_MS);

  // The new page asks again; another window, not served, asks too and gets nothing.
  const other = stand.openWindow();
  exposeCaptionsPort({ electron: other.preloadElectron, window: other.page });
  let otherGotPort = false;
  other.page.addEventListener('message', () => { otherGotPort = true; });
  other.page.murmurlineCaptions.requestPort();
  const again = [];
  await openPort(first.page, (event) => again.push(event));
  await until(() => again.some((e) => e.type === 'ready'), 'the new page\'s run to be ready', DEADLINE_MS);
  const closed = first.served.session.run.child.pid;
  first.window.close();
  await until(() => !running(closed), 'the closed window\'s run to end', DEADLINE_MS);
  assert.equal(otherGotPort, false, 'a window not served got a port');
  assert.equal(stand.electron.ipcMain.listenerCount('murmurline-captions'), 0, 'the closed window stopped listening');
});

test('only the window\'s main frame is answered, or the frames of the origins named; no other frame starts a run', async () => {
  const { openCaptionsPort } = await import('../lib/browser/electron_port.mjs');
  // A frame that asks and is ignored hears nothing: its page gives up at its own deadline.
  const ignored = async (frame, what) => {
    exposeCaptionsPort({ electron: frame.preloadElectron, window: frame.page });
    await assert.rejects(openCaptionsPort({ target: frame.page, timeoutMs: 500 }), /no captions port/, what);
  };
  const stand = standInElectron();
  const served = servedWindow(stand, { murmurline: { executable: murmurline }, model: hello() });
  await ignored(served.subframe('https://ads.example'), 'a cross-origin subframe');
  await ignored(served.subframe('app://local'), 'a subframe of the page\'s own origin');
  assert.equal(served.served.session, null, 'a subframe started a run');
  const events = [];
  await openPort(served.page, (event) => events.push(event));
  await until(() => events.some((e) => e.type === 'ready'), 'the main frame\'s run to be ready', DEADLINE_MS);

  // With the app's origins named: a site the window was sent to is not answered, an allowed subframe is.
  const named = servedWindow(standInElectron(), { murmurline: { executable: murmurline }, model: hello(),
    origins: ['app://local', 'app://captions'] });
  const elsewhere = named.navigate('https://evil.example');
  await ignored(elsewhere, 'a site the window navigated to');
  assert.equal(named.served.session, null, 'a site the window navigated to started a run');
  const allowed = named.subframe('app://captions');
  exposeCaptionsPort({ electron: allowed.preloadElectron, window: allowed.page });
  const heard = [];
  await openPort(allowed.page, (event) => heard.push(event));
  await until(() => heard.some((e) => e.type === 'ready'), 'the allowed subframe\'s run to be ready', DEADLINE_MS);
  assert.throws(() => serveCaptions(stand.openWindow().window, { model: hello(), origins: 'app://local' }), TypeError);
});

test('a page that closes its end of the port, saying nothing, ends its run', async () => {
  const stand = standInElectron();
  const { page, served } = servedWindow(stand, { murmurline: { executable: murmurline }, model: hello() });
  const port = await rawPort(page);
  const events = [];
  port.onmessage = ({ data }) => events.push(data);
  await until(() => events.some((e) => e.type === 'ready'), 'the run to be ready', DEADLINE_MS);
  const { run } = served.session;
  cleanups.push(() => run.kill().catch(() => {}));  // what a failing test started ends with it
  port.close();
  await until(() => !running(run.child.pid), 'the run of a page whose port closed to end', DEADLINE_MS);
});

// A full collection, so that what the process holds can be read.
require('node:v8').setFlagsFromString('--expose-gc');
const collectGarbage = require('node:vm').runInNewContext('gc');
const heldBuffers = () => {
  collectGarbage();
  return process.memoryUsage().arrayBuffers;
};

test('a page that floods its port ends its session, and the main process holds no more than the bound', async () => {
  const cases = [
    { name: 'a program that reads nothing', executable: standIn('electron-flooded.sh', 'exec sleep 600'), model: 'm.bin' },
    { name: 'the real program', executable: murmurline, model: hello() },
  ];
  const bound = 8 * 1024 * 1024;
  for (const c of cases) {
    const stand = standInElectron();
    const { page } = servedWindow(stand, { murmurline: { executable: c.executable }, model: c.model, maxWaitingBytes: bound });
    const port = await rawPort(page);
    const events = [];
    port.onmessage = ({ data }) => events.push(data);
    await until(() => events.some((e) => e.type === 'ready'), `${c.name}: the run to be ready`, DEADLINE_MS);
    // What a compromised page does: a minute of audio per frame, straight to its port, never waiting.
    const samples = new Float32Array(960000);
    const before = heldBuffers();
    let peak = 0;
    let sent = 0;
    for (; sent < 100 && !events.some((e) => e.type === 'failed'); sent += 1) {
      port.postMessage({ type: 'frame', timestampMs: (sent + 1) * 60000, samples });
      await new Promise((resolve) => setImmediate(resolve));
      peak = Math.max(peak, heldBuffers() - before);
    }
    await until(() => events.some((e) => e.type === 'failed'), `${c.name}: the flood ending the session`, DEADLINE_MS);
    const failed = events.find((e) => e.type === 'failed');
    assert.equal(failed.reason, 'overrun', `${c.name}: ${failed.message}`);
    assert.match(failed.message, /wait for each send\(\) to resolve/);
    // The bound, a frame on its way and one being read: never the flood.
    assert.ok(peak < bound + 3 * samples.byteLength, `${c.name}: the process held ${(peak / 2 ** 20).toFixed(1)} MiB more`);
    await until(() => heldBuffers() - before < samples.byteLength, `${c.name}: what the session held to be freed`, DEADLINE_MS);
    assert.ok(sent < 100, `${c.name}: the session took every frame of the flood`);
  }
});

test('frames wait in the page once the main process holds as many as allowed; stopping tells the page', async () => {
  const stand = standInElectron();
  // A program that says it is ready and never reads: the pipe fills, the main process holds frames.
  const { page, served } = servedWindow(stand, { murmurline: { executable: standIn('electron-stalled.sh', 'exec sleep 600') },
    model: 'm.bin' });
  const events = [];
  const port = await openPort(page, (event) => events.push(event));
  await until(() => events.some((e) => e.type === 'ready'), 'the stand-in to be ready', DEADLINE_MS);
  let settled = 0;
  const sends = Array.from({ length: 40 }, (_, i) => port.send({ timestampMs: (i + 1) * 3000, samples: new Float32Array(48000) }));
  sends.forEach((send) => send.then(() => { settled += 1; }, () => {}));
  await until(() => settled > 0, 'the first frames to be taken', DEADLINE_MS);
  await new Promise((resolve) => setTimeout(resolve, 300));
  assert.ok(settled < 40, `every send resolved although the program reads nothing (${settled})`);
  served.close();
  const outcomes = await within(Promise.allSettled(sends), DEADLINE_MS, 'the waiting sends to settle once the run stopped');
  assert.ok(outcomes.some((o) => o.status === 'rejected' && /the run failed: the main process ended the captions/.test(o.reason.message)));
  assert.equal(events.at(-1).reason, 'stopped');
});
