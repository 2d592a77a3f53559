'use strict';
// What a frame must be before anything of it reaches murmurline: checked whole,
// before any count or clock moves, so that a refused frame changes nothing.
const { invalidFrame } = require('./errors');

/** Samples in a millisecond of 16 kHz audio. */
const SAMPLES_PER_MS = 16;

/** The largest frame murmurline accepts: one minute of 16 kHz audio. */
const MAX_FRAME_SAMPLES = 960000;

/**
 * The largest timestamp, in milliseconds either side of the clock's zero, that
 * stays exact once rounded (about 285,000 years; the program takes more).
 */
const MAX_TIMESTAMP_MS = Number.MAX_SAFE_INTEGER;

/** Throws unless `samples` is a Float32Array of 1 to MAX_FRAME_SAMPLES finite samples; `frame` names it. */
function checkSamples(samples, frame) {
  if (!(samples instanceof Float32Array)) throw invalidFrame(TypeError, `frame ${frame}: samples must be a Float32Array`);
  if (samples.length < 1 || samples.length > MAX_FRAME_SAMPLES) {
    throw invalidFrame(RangeError, `frame ${frame}: a frame holds 1 to ${MAX_FRAME_SAMPLES} samples, not ${samples.length}`);
  }
  for (let i = 0; i < samples.length; i += 1) {
    // NaN and the infinities: no sound, and they make a recognition pass run to its longest.
    if (!Number.isFinite(samples[i])) {
      throw invalidFrame(RangeError, `frame ${frame}: sample ${i} is ${samples[i]}, not a finite number`);
    }
  }
}

/**
 * Throws unless a frame of `sampleCount` samples whose last sample ends at
 * `timestampMs` lies on the clock from its zero to MAX_TIMESTAMP_MS: audio
 * before the zero would have no time in any event (they count from it).
 */
function checkTimestamp(timestampMs, sampleCount, frame) {
  if (typeof timestampMs !== 'number' || !Number.isFinite(timestampMs)) {
    throw invalidFrame(TypeError, `frame ${frame}: timestampMs must be a finite number`);
  }
  if (Math.round(timestampMs) > MAX_TIMESTAMP_MS) {
    throw invalidFrame(RangeError, `frame ${frame}: timestamp ${timestampMs} ms is beyond ${MAX_TIMESTAMP_MS} ms from the clock's zero`);
  }
  const startMs = timestampMs - sampleCount / SAMPLES_PER_MS;
  if (startMs < 0) {
    throw invalidFrame(RangeError, `frame ${frame}: its audio would start ${-startMs} ms before the clock's zero `
      + `(stamped ${timestampMs} ms, the time just after its last sample)`);
  }
}

module.exports = { checkSamples, checkTimestamp, MAX_FRAME_SAMPLES, SAMPLES_PER_MS };
