'use strict';
// Capture in a real page: Chromium's fake microphone plays a WAV file.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { startDemoServer } = require('../../examples/browser/demo_server');
const { modelDir, writeWav } = require('../helpers');
const { launchWithMicrophone } = require('./chromium');

let demo;
before(async () => {
  // Only the page's modules are used here; no connection reaches the bridge.
  demo = await startDemoServer({ murmurline: { model: 'unused.bin' } });
});
after(() => demo.close());

// Opens the page in a browser whose microphone plays `wav`, runs `script` there; closes the browser.
async function inPage(wav, script, argument) {
  const browser = await launchWithMicrophone(wav);
  try {
    const page = await browser.newPage();
    await page.goto(`${demo.url}/`);
    return await page.evaluate(script, argument);
  } finally {
    await browser.close();
  }
}

test('frames are stamped from the sample count exactly, whatever their length', async () => {
  const wav = writeWav(path.join(modelDir, 'tone-48k.wav'), { seconds: 3, rate: 48000, frequency: 440, amplitude: 0.3 });
  const cases = [{ frameMs: 100, startTimeMs: 0 }, { frameMs: 30, startTimeMs: 5000 }];
  const results = await inPage(wav, async (settings) => {
    const { startCapture } = await import('/murmurline-client/browser/index.mjs');
    const out = [];
    for (const { frameMs, startTimeMs } of settings) {
      const frames = [];
      const capture = await startCapture({ frameMs, startTimeMs, onFrame: (f) => { frames.push([f.timestampMs, f.samples.length]); } });
      await new Promise((resolve) => setTimeout(resolve, 700));
      await capture.stop();
      out.push(frames);
    }
    return out;
  }, cases);
  cases.forEach(({ frameMs, startTimeMs }, i) => {
    const frames = results[i];
    assert.ok(frames.length >= 3, `${frameMs} ms: ${frames.length} frames`);
    let samples = 0;
    frames.forEach(([timestampMs, length], n) => {
      if (n < frames.length - 1) assert.equal(length, frameMs * 16, `${frameMs} ms: frame ${n} is whole`);
      samples += length;
      assert.equal(timestampMs, startTimeMs + samples / 16, `${frameMs} ms: frame ${n} stamped from its last sample`);
    });
  });
});

test('the conversion to 16 kHz keeps a 1 kHz tone\'s level and takes tones above 8 kHz down by at least 60 dB', async () => {
  const amplitude = 0.5;
  const levels = {};
  for (const frequency of [1000, 7000, 8200, 10000]) {
    const wav = writeWav(path.join(modelDir, `tone-${frequency}.wav`), { seconds: 3, rate: 48000, frequency, amplitude });
    const rms = await inPage(wav, async () => {
      const { startCapture } = await import('/murmurline-client/browser/index.mjs');
      const frames = [];
      const capture = await startCapture({ onFrame: (f) => { frames.push(f.samples); } });
      await new Promise((resolve) => setTimeout(resolve, 1500));
      await capture.stop();
      // Each frame's level, the median of them: the first and last frames hold the
      // filter's start and end, and a busy machine may glitch a frame or two.
      const rms = frames.slice(1, -1).map((samples) => Math.sqrt(samples.reduce((sum, s) => sum + s * s, 0) / samples.length));
      return rms.sort((a, b) => a - b)[Math.floor(rms.length / 2)];
    });
    levels[frequency] = 20 * Math.log10(rms / (amplitude / Math.SQRT2));
  }
  console.log(`levels after conversion, dB relative to the source: ${JSON.stringify(levels, (k, v) => (typeof v === 'number' ? Number(v.toFixed(2)) : v))}`);
  assert.ok(Math.abs(levels[1000]) < 0.1, `1 kHz: ${levels[1000]} dB`);
  assert.ok(Math.abs(levels[7000]) < 0.5, `7 kHz: ${levels[7000]} dB`);
  for (const frequency of [8200, 10000]) assert.ok(levels[frequency] <= -60, `${frequency} Hz: ${levels[frequency]} dB`);
});

test('a consumer that stalls makes the queue drop the oldest frames and say so; the page stays responsive', async () => {
  const wav = writeWav(path.join(modelDir, 'tone-48k.wav'), { seconds: 3, rate: 48000, frequency: 440, amplitude: 0.3 });
  const result = await inPage(wav, async () => {
    const { startCapture } = await import('/murmurline-client/browser/index.mjs');
    const reports = [];
    let consumed = 0;
    const capture = await startCapture({
      frameMs: 20,
      maxQueuedFrames: 5,
      onFrame: () => { consumed += 1; return new Promise(() => {}); },
      onDrop: (report) => reports.push(report),
    });
    while (capture.dropped < 10) await new Promise((resolve) => setTimeout(resolve, 20));
    // Responsive: a frame is drawn and timers run on time-ish while the consumer is stuck.
    const drawn = await new Promise((resolve) => requestAnimationFrame(() => resolve(true)));
    return { consumed, dropped: capture.dropped, reports: reports.slice(0, 3), drawn };
  });
  assert.equal(result.consumed, 1, 'the stalled consumer got one frame');
  assert.ok(result.dropped >= 10);
  assert.deepEqual(result.reports.map((r) => r.dropped), [1, 2, 3]);
  assert.equal(result.reports[0].timestampMs, 40, 'the oldest waiting frame went first');
  assert.equal(result.drawn, true);
});

test('stop() resolves once the consumer has had every frame, so an end sent right after it loses nothing', async () => {
  const wav = writeWav(path.join(modelDir, 'tone-48k.wav'), { seconds: 3, rate: 48000, frequency: 440, amplitude: 0.3 });
  const result = await inPage(wav, async () => {
    const { startCapture } = await import('/murmurline-client/browser/index.mjs');
    let calls = 0;
    let finished = 0;
    // A consumer slower than the capture (a socket under load): frames wait in the queue.
    const capture = await startCapture({
      frameMs: 20,
      maxQueuedFrames: 1000,
      onFrame: async () => {
        calls += 1;
        await new Promise((resolve) => setTimeout(resolve, 40));
        finished += 1;
      },
    });
    await new Promise((resolve) => setTimeout(resolve, 600));
    await capture.stop();
    const atStop = { calls, finished };
    // What the page would send now (the end) comes after every frame; nothing may follow.
    await new Promise((resolve) => setTimeout(resolve, 500));
    return { atStop, later: { calls, finished }, dropped: capture.dropped };
  });
  assert.equal(result.dropped, 0);
  assert.ok(result.atStop.calls >= 10, `${result.atStop.calls} frames`);
  assert.equal(result.atStop.finished, result.atStop.calls, 'every frame consumed when stop() resolved');
  assert.deepEqual(result.later, result.atStop, 'no frame reached the consumer after stop() resolved');
});

test('the captions view commits the pending partial at "done", and its text holds the last words', async () => {
  const wav = writeWav(path.join(modelDir, 'tone-48k.wav'), { seconds: 3, rate: 48000, frequency: 440, amplitude: 0.3 });
  const result = await inPage(wav, async () => {
    const { CaptionsView } = await import('/murmurline-client/browser/index.mjs');
    const element = document.createElement('div');
    document.body.append(element);
    const view = new CaptionsView(element);
    view.apply({ type: 'segment', start: 0, end: 200, text: ' Hello world.', isPartial: false });
    view.apply({ type: 'segment', start: 200, end: 300, text: ' The last', isPartial: true });
    view.apply({ type: 'segment', start: 200, end: 400, text: ' The last words.', isPartial: true });
    const before = { text: view.text, partial: element.querySelector('.murmurline-partial').textContent };
    view.apply({ type: 'done' });
    return { before, text: view.text, partial: element.querySelector('.murmurline-partial').textContent };
  });
  assert.deepEqual(result.before, { text: 'Hello world.', partial: ' The last words.' });
  assert.equal(result.text, 'Hello world. The last words.');
  assert.equal(result.partial, '', 'nothing left faded');
});

test('the captions view lays committed words out in cues, adding each word to the live log as it comes', async () => {
  const wav = writeWav(path.join(modelDir, 'tone-48k.wav'), { seconds: 3, rate: 48000, frequency: 440, amplitude: 0.3 });
  const result = await inPage(wav, async () => {
    const { CaptionsView } = await import('/murmurline-client/browser/index.mjs');
    const element = document.createElement('div');
    document.body.append(element);
    const view = new CaptionsView(element, { showTimes: true });
    const log = element.querySelector('.murmurline-committed');
    const additions = [];
    new MutationObserver((records) => {
      for (const r of records) r.addedNodes.forEach((n) => additions.push(n.nodeName === '#text' ? n.textContent : n.nodeName));
    }).observe(log, { childList: true, subtree: true });
    const cues = () => [...log.querySelectorAll('.murmurline-final')].map((p) => p.innerHTML);
    view.apply({ type: 'segment', start: 0, end: 40, text: ' The lecture', isPartial: false });
    view.apply({ type: 'segment', start: 45, end: 100, text: ' was long', isPartial: false });
    const oneCue = cues();
    // A pause of more than a second, then words enough for two lines.
    view.apply({ type: 'segment', start: 230, end: 500, text: ' but everyone stayed until the very end of it and then', isPartial: false });
    await new Promise((resolve) => setTimeout(resolve, 0));
    return { oneCue, cues: cues(), additions, text: view.text };
  });
  assert.deepEqual(result.oneCue, ['<time class="murmurline-time" datetime="PT0.00S">[00:00.00] </time>' +
    '<span class="murmurline-words">The lecture was long</span>']);
  assert.equal(result.cues.length, 2);
  assert.match(result.cues[1], /^<time[^>]*>\[00:02\.30\] <\/time><span class="murmurline-words">but everyone stayed until the very end of<br>it and then<\/span>$/);
  // Words were added one by one to the log (what a screen reader announces), not put in again whole.
  assert.ok(result.additions.includes('lecture') && result.additions.includes('long') && result.additions.includes('BR'),
    JSON.stringify(result.additions));
  assert.equal(result.text, 'The lecture was long but everyone stayed until the very end of it and then');
});

test('each frame carries its level; a silent or stopped microphone is told of once', async () => {
  const tone = writeWav(path.join(modelDir, 'tone-48k.wav'), { seconds: 3, rate: 48000, frequency: 440, amplitude: 0.3 });
  const silence = writeWav(path.join(modelDir, 'silence-48k.wav'), { seconds: 3, rate: 48000, amplitude: 0 });
  const watch = async ({ stopTrack }) => {
    const { startCapture } = await import('/murmurline-client/browser/index.mjs');
    const levels = [];
    const reports = [];
    const stream = await navigator.mediaDevices.getUserMedia({
      audio: { channelCount: 1, echoCancellation: false, noiseSuppression: false, autoGainControl: false },
    });
    const capture = await startCapture({
      stream, silenceAfterMs: 600, onFrame: (frame) => { levels.push(frame.levelDbfs); },
      onLevel: () => {}, onSilence: (report) => reports.push(report),
    });
    await new Promise((resolve) => setTimeout(resolve, 1200));
    if (stopTrack) {
      stream.getAudioTracks()[0].stop();
      const deadline = Date.now() + 10000;
      while (reports.length === 0 && Date.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 50));
    }
    await capture.stop();
    return { levels: levels.slice(1, -1).map((l) => (Number.isFinite(l) ? Number(l.toFixed(2)) : String(l))), reports };
  };
  // A 0.3 sine: RMS 0.212, -13.5 dBFS.
  const loud = await inPage(tone, watch, { stopTrack: false });
  const median = [...loud.levels].sort((a, b) => a - b)[Math.floor(loud.levels.length / 2)];
  assert.ok(Math.abs(median - -13.5) < 0.5, `level of the tone: ${median} dBFS`);
  assert.deepEqual(loud.reports, [], 'a microphone with sound is never called silent');

  const quiet = await inPage(silence, watch, { stopTrack: false });
  assert.ok(quiet.levels.length > 0 && quiet.levels.every((l) => l === '-Infinity' || l < -60), JSON.stringify(quiet.levels));
  assert.deepEqual(quiet.reports, [{ silent: true, reason: 'too quiet' }], 'told once');

  const stopped = await inPage(tone, watch, { stopTrack: true });
  assert.equal(stopped.reports.length, 1, 'a microphone that stops is told of');
  assert.equal(stopped.reports[0].silent, true);
});

test('wrong options are refused before the microphone is asked for', async () => {
  const wav = writeWav(path.join(modelDir, 'tone-48k.wav'), { seconds: 3, rate: 48000, frequency: 440, amplitude: 0.3 });
  const errors = await inPage(wav, async () => {
    const { startCapture } = await import('/murmurline-client/browser/index.mjs');
    const out = [];
    for (const options of [{}, { onFrame() {}, frameMs: 12.5 }, { onFrame() {}, frameMs: 5 }, { onFrame() {}, maxQueuedFrames: 0 }]) {
      out.push(await startCapture(options).then(() => 'started', (error) => error.name));
    }
    return out;
  });
  assert.deepEqual(errors, ['TypeError', 'RangeError', 'RangeError', 'RangeError']);
});
