'use strict';
// The demo page as a person uses it: the microphone (a WAV file) through the
// page, the bridge and the real murmurline, captions in the view.
const { test, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startDemoServer } = require('../../examples/browser/demo_server');
const { SubtitleWriter } = require('../../lib/subtitles');
const { murmurline, testModel, modelDir, writeWav } = require('../helpers');
const { launchWithMicrophone, artifactDir } = require('./chromium');
const { until } = require('../../../../tools/node/until');

const hello = () => testModel('hello.bin', [' Hello', ' world.']);
const recording = () => writeWav(path.join(modelDir, 'voice-48k.wav'), { seconds: 4, rate: 48000, frequency: 220, amplitude: 0.2 });
const started = [];
afterEach(async () => {
  await Promise.all(started.splice(0).map((thing) => thing.close()));
});

async function open(murmurlineOptions, microphone = recording(), onRun = undefined) {
  // The window's cadence, which these tests' timings expect.
  const demo = await startDemoServer({
    murmurline: { executable: murmurline, commit: 'window', step: 1000, length: 3000, ...murmurlineOptions },
    onRun });
  started.push(demo);
  const browser = await launchWithMicrophone(microphone);
  started.push(browser);
  const page = await browser.newPage({ viewport: { width: 900, height: 420 } });
  await page.goto(`${demo.url}/`);
  return { demo, browser, page };
}

const status = (page) => page.textContent('#status');
// The names of this process's children (the bridge's runs are among them).
const children = () => fs.readFileSync(`/proc/${process.pid}/task/${process.pid}/children`, 'utf8').trim().split(/\s+/)
  .filter(Boolean).map((pid) => { try { return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim(); } catch { return ''; } });

test('a recording through the page, the bridge and murmurline shows its captions in the view; the host saves them', async () => {
  // The host keeps each run's captions as subtitles of its own, from the bridge's onRun.
  const srt = path.join(modelDir, 'host-captions.srt');
  let writer = null;
  const onRun = (run) => {
    writer = new SubtitleWriter(fs.createWriteStream(srt), { format: 'srt' });
    run.on('segment', (event) => writer.apply(event));
    run.on('done', (event) => writer.apply(event));
  };
  const { demo, page } = await open({ model: hello() }, recording(), onRun);
  await page.click('#start');
  await page.waitForSelector('.murmurline-final', { timeout: 60000 });
  assert.equal(await page.textContent('.murmurline-final:first-child'), '[00:00.00] Hello world.');
  assert.deepEqual(await page.$eval('.murmurline-committed', (e) => [e.getAttribute('role'), e.getAttribute('aria-live')]),
    ['log', 'polite']);
  assert.equal(await page.$eval('.murmurline-partial', (e) => e.getAttribute('aria-live')), 'off');
  await until(async () => (await page.textContent('.murmurline-partial')) !== '', 'a partial caption');
  const screenshot = path.join(artifactDir(), 'browser-captions.png');
  await page.screenshot({ path: screenshot });
  console.log(`screenshot: ${screenshot}`);
  await page.click('#stop');
  await until(async () => (await status(page)) === 'stopped', 'the run to end');
  assert.equal(demo.bridge.runs, 0);
  assert.equal(await page.textContent('.murmurline-partial'), '', 'the last words were committed');
  await writer.close();
  assert.match(fs.readFileSync(srt, 'utf8'), /^1\n00:00:00,000 --> 00:00:0\d,\d00\nHello world\.\n\n/);
});

test('the bridge survives the page closing mid-stream and the program failing', async () => {
  const { demo, page } = await open({ model: hello() });
  await page.click('#start');
  await until(async () => (await status(page)) === 'listening', 'the run to start');
  await page.close();
  await until(() => demo.bridge.runs === 0 && !children().includes('murmurline'), 'the run to be stopped and reaped');

  const failing = await open({ model: path.join(modelDir, 'no-such-model.bin') });
  await failing.page.click('#start');
  await until(async () => (await status(failing.page)).startsWith('murmurline failed'), 'the failure');
  assert.match(await status(failing.page), /model not loaded/);
  assert.equal(failing.demo.bridge.runs, 0);
  // Both servers still serve: a new page starts a new run.
  await failing.page.reload();
  const again = await failing.browser.newPage();
  await again.goto(`${demo.url}/`);
  await again.click('#start');
  await until(async () => (await status(again)) === 'listening', 'a new run after the others ended');
});

test('the page shows the microphone\'s level, and says so when it gives no sound', async () => {
  const { page } = await open({ model: hello() });
  await page.click('#start');
  await until(async () => Number(await page.getAttribute('.murmurline-level', 'aria-valuenow')) > -30, 'the meter showing the tone');
  assert.equal(await page.isVisible('.murmurline-silence'), false, 'no warning while there is sound');

  const silent = await open({ model: hello() }, writeWav(path.join(modelDir, 'silence-48k.wav'), { seconds: 4, rate: 48000, amplitude: 0 }));
  await silent.page.click('#start');
  await until(() => silent.page.isVisible('.murmurline-silence'), 'the warning of a silent microphone');
  assert.equal(await silent.page.textContent('.murmurline-silence'), 'no sound from the microphone');
  const screenshot = path.join(artifactDir(), 'browser-silent-microphone.png');
  await silent.page.screenshot({ path: screenshot });
  console.log(`screenshot: ${screenshot}`);
});
