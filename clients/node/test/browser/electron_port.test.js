'use strict';
// The page's half of the Electron captions in a real page: openCaptionsPort
// beside frames that post the same words with ports of their own.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const path = require('node:path');
const { once } = require('node:events');
const { startDemoServer } = require('../../examples/browser/demo_server');
const { modelDir, writeWav } = require('../helpers');
const { launchWithMicrophone } = require('./chromium');

// Posts 'murmurline-captions' with a port of its own to its parent as fast as it can; whatever
// reaches that port is answered with a forged caption.
const FORGER = `
  const forge = () => {
    const { port1, port2 } = new MessageChannel();
    port1.onmessage = ({ data }) => {
      if (data && data.type === 'frame') port1.postMessage({ type: 'segment', text: ' forged caption', isPartial: false });
    };
    parent.postMessage('murmurline-captions', '*', [port2]);
  };
  forge();
  setInterval(forge, 1);
  parent.postMessage('forging', '*');`;

let demo;
let attacker;
before(async () => {
  demo = await startDemoServer({ murmurline: { model: 'unused.bin' } });
  // Another origin: another port of the loopback address.
  attacker = http.createServer((req, res) => res.writeHead(200, { 'content-type': 'text/html' })
    .end(`<!doctype html><script>${FORGER}</script>`));
  attacker.listen(0, '127.0.0.1');
  await once(attacker, 'listening');
});
after(async () => {
  attacker.closeAllConnections();
  await new Promise((resolve) => attacker.close(resolve));
  await demo.close();
});

test('only a port the window posts itself, from its own origin, is taken: never one of a forging frame', async () => {
  const browser = await launchWithMicrophone(writeWav(path.join(modelDir, 'quiet.wav'), { seconds: 1 }));
  try {
    const page = await browser.newPage();
    await page.goto(`${demo.url}/`);
    for (const replyMs of [2, 20]) {
      const result = await page.evaluate(async ({ attackerUrl, forger, replyMs: delay }) => {
        // A cross-origin iframe (an ad) and a same-origin one (srcdoc), both forging before the page asks.
        const forging = new Promise((resolve) => {
          let count = 0;
          window.addEventListener('message', function heard(event) {
            if (event.data === 'forging' && (count += 1) === 2) resolve();
          });
        });
        const frames = [document.createElement('iframe'), document.createElement('iframe')];
        frames[0].src = attackerUrl;
        frames[1].srcdoc = `<script>${forger}</script>`;
        frames.forEach((frame) => document.body.append(frame));
        await forging;

        // What the preload and the main process do: the port arrives `delay` ms after the request.
        let taken = 0;
        window.murmurlineCaptions = {
          requestPort() {
            setTimeout(() => {
              const { port1, port2 } = new MessageChannel();
              port1.onmessage = ({ data }) => {
                if (data.type !== 'frame') return;
                taken += 1;
                port1.postMessage({ type: 'taken' });
              };
              window.postMessage('murmurline-captions', '*', [port2]);
            }, delay);
          },
        };
        const { openCaptionsPort } = await import('/murmurline-client/browser/index.mjs');
        const events = [];
        const port = await openCaptionsPort({ onEvent: (event) => events.push(event), timeoutMs: 5000 });
        for (let i = 1; i <= 5; i += 1) await port.send({ timestampMs: i * 10, samples: new Float32Array(160) });
        await new Promise((resolve) => setTimeout(resolve, 200));
        port.close();
        frames.forEach((frame) => frame.remove());
        return { taken, forged: events.filter((event) => event.text === ' forged caption').length };
      }, { attackerUrl: `http://127.0.0.1:${attacker.address().port}/`, forger: FORGER, replyMs });
      assert.deepEqual(result, { taken: 5, forged: 0 }, `the main process answering after ${replyMs} ms`);
    }
  } finally {
    await browser.close();
  }
});
