'use strict';
// connectBridge in a real page, against the real bridge and murmurline.
const { test, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const { startDemoServer } = require('../../examples/browser/demo_server');
const { murmurline, testModel, modelDir, writeWav } = require('../helpers');
const { launchWithMicrophone } = require('./chromium');
const path = require('node:path');

const hello = () => testModel('hello.bin', [' Hello', ' world.']);
const started = [];
afterEach(async () => {
  await Promise.all(started.splice(0).map((thing) => thing.close()));
});

// A page of the demo server, with the bridge's options and the host's onRun.
async function pageWith({ bridgeOptions, onRun } = {}) {
  const demo = await startDemoServer({
    murmurline: { executable: murmurline, model: hello(), commit: 'window', step: 1000, length: 3000 }, bridgeOptions, onRun });
  started.push(demo);
  const browser = await launchWithMicrophone(writeWav(path.join(modelDir, 'quiet.wav'), { seconds: 1 }));
  started.push(browser);
  const page = await browser.newPage();
  await page.goto(`${demo.url}/`);
  return { demo, page };
}

// In the page: connects to `url` with `options`, sends `frames` frames of 100 ms (`pauseMs` apart),
// ends, and gives what happened.
const script = async ({ options, frames, url = `ws://${location.host}/murmurline` }) => {
  const { connectBridge, BridgeClosedError } = await import('/murmurline-client/browser/index.mjs');
  const events = [];
  const said = (error) => ({ name: error.name, code: error.code, closeCode: error.closeCode, reason: error.reason, closeReason: error.closeReason,
    typed: error instanceof BridgeClosedError });
  let bridge;
  try {
    bridge = await connectBridge(url, { ...options, onEvent: (e) => events.push(e) });
  } catch (error) {
    return { refused: said(error) };
  }
  const ready = () => events.some((e) => e.type === 'ready');
  for (let waited = 0; !ready() && waited < 20000; waited += 20) await new Promise((r) => setTimeout(r, 20));
  let sendError = null;
  try {
    for (let i = 1; i <= frames; i += 1) {
      await bridge.send({ timestampMs: i * 100, samples: new Float32Array(1600).fill(0.01) });
      if (options.pauseMs) await new Promise((r) => setTimeout(r, options.pauseMs));
    }
  } catch (error) {
    sendError = said(error);
  }
  let exit = null;
  let endError = null;
  if (!sendError) {
    try {
      exit = await bridge.end();
    } catch (error) {
      endError = said(error);
    }
  }
  return { events: events.map((e) => (e.type === 'segment' ? `${e.isPartial ? 'p' : 'f'}${e.start}-${e.end}` : e.type)),
    exit, sendError, endError };
};

test('frames go through the bridge and the run\'s events come back, then its exit', async () => {
  const { page } = await pageWith();
  const result = await page.evaluate(script, { options: {}, frames: 15 });
  assert.deepEqual(result.exit, { type: 'exit', status: 0 });
  assert.deepEqual(result.events, ['ready', 'p0-100', 'f0-200', 'done', 'exit']);
  assert.equal(result.sendError, null);
});

test('the bridge\'s closes are typed errors: a refusal, and a policy close that is never rejoined', async () => {
  const { page } = await pageWith({ bridgeOptions: { idleTimeoutMs: 300 } });
  // Nothing listens there: the browser tells a refused connection as 1006, as it does a refused handshake.
  const refused = await page.evaluate(script, { options: {}, frames: 1, url: 'ws://127.0.0.1:9/murmurline' });
  assert.deepEqual(refused.refused, { name: 'BridgeClosedError', code: 'ERR_BRIDGE_CLOSED', closeCode: 1006, reason: 'lost', closeReason: '', typed: true });
  // Frames slower than the host's idle limit: the bridge closes as a policy, and is never rejoined.
  const idle = await page.evaluate(script, { options: { reconnect: { attempts: 3, delayMs: 10 }, pauseMs: 600 }, frames: 3 });
  assert.deepEqual(idle.sendError, { name: 'BridgeClosedError', code: 'ERR_BRIDGE_CLOSED', closeCode: 1008, reason: 'policy', closeReason: 'no audio for 0.3 s', typed: true });
  assert.ok(!idle.events.includes('reconnecting'), idle.events.join(' '));
});

test('a run whose program fails is followed by a new one when reconnecting is asked, and is final otherwise', async () => {
  const runs = [];
  // The host's program dies under the first run (as a crash would): the bridge says failed, 1011.
  const onRun = (run) => {
    runs.push(run);
    if (runs.length % 2 === 1) run.ready.then(() => process.kill(run.child.pid, 'SIGKILL'));
  };
  const { page } = await pageWith({ onRun });
  const again = await page.evaluate(script, { options: { reconnect: { attempts: 2, delayMs: 100 }, pauseMs: 50 }, frames: 20 });
  assert.deepEqual(again.exit, { type: 'exit', status: 0 }, JSON.stringify(again));
  assert.equal(again.events.filter((e) => e === 'reconnecting').length, 1, again.events.join(' '));
  assert.ok(again.events.indexOf('failed') < again.events.indexOf('reconnecting'));
  assert.equal(again.events.filter((e) => e === 'ready').length, 2, 'a new run after the failure');
  assert.equal(runs.length, 2);

  const once = await page.evaluate(script, { options: { pauseMs: 50 }, frames: 20 });
  assert.equal(once.sendError.closeCode, 1011, JSON.stringify(once));
  assert.equal(once.sendError.reason, 'failed');
  assert.equal(once.sendError.closeReason, 'murmurline failed');
});
