'use strict';
// The page's converter to 16 kHz, in Node: the rates a browser runs at, chunked as the audio thread does.
const { test } = require('node:test');
const assert = require('node:assert/strict');

const tone = (rate, frequency, seconds) => Float32Array.from({ length: Math.round(rate * seconds) },
  (_, i) => 0.5 * Math.sin((2 * Math.PI * frequency * i) / rate));

// Converts `input` in pieces of `chunk` samples, then ends it.
function convert(Resampler, rate, input, chunk) {
  const resampler = new Resampler(rate);
  const pieces = [];
  // Each call's output is a view until the next call, as the audio thread uses it: copied here.
  for (let at = 0; at < input.length; at += chunk) pieces.push(Float32Array.from(resampler.push(input.subarray(at, at + chunk))));
  pieces.push(Float32Array.from(resampler.flush()));
  return Float32Array.from(pieces.flatMap((piece) => [...piece]));
}

const levelDb = (samples) => {
  const middle = samples.subarray(1600, samples.length - 1600);
  return 20 * Math.log10(Math.sqrt(middle.reduce((sum, s) => sum + s * s, 0) / middle.length) / (0.5 / Math.SQRT2));
};

test('every rate gives one output sample per 1/16000 s of input, the same however it is cut, flat to 7 kHz and 80 dB down from 8 kHz', async () => {
  const { Resampler } = await import('../lib/browser/resampler.mjs');
  for (const rate of [16000, 22050, 44100, 48000, 96000]) {
    const input = tone(rate, 1000, 1.3);
    const whole = convert(Resampler, rate, input, input.length);
    assert.equal(whole.length, Math.ceil((input.length * 16000) / rate), `${rate} Hz: sample count`);
    assert.deepEqual(convert(Resampler, rate, input, 128), whole, `${rate} Hz: 128-sample pieces`);
    assert.ok(Math.abs(levelDb(whole)) < 0.01, `${rate} Hz: 1 kHz at ${levelDb(whole)} dB`);
    for (const frequency of [7000, 8000, 8200, 12000]) {
      if (frequency >= rate / 2) continue;
      const level = levelDb(convert(Resampler, rate, tone(rate, frequency, 1.3), 128));
      if (frequency === 7000) assert.ok(Math.abs(level) < 0.01, `${rate} Hz: 7 kHz at ${level} dB`);
      else assert.ok(level < -80, `${rate} Hz: ${frequency} Hz at ${level} dB`);
    }
  }
  assert.throws(() => new Resampler(4000), RangeError);
});
