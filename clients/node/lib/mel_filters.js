'use strict';
// The mel filter bank Whisper was trained with: triangles on Slaney's mel
// scale, each scaled to unit area (Slaney's normalisation), as librosa makes it.

const LINEAR_HZ_PER_MEL = 200 / 3;
const LOG_START_HZ = 1000;
const LOG_START_MEL = LOG_START_HZ / LINEAR_HZ_PER_MEL;
const LOG_STEP = Math.log(6.4) / 27;

function melOfHz(hz) {
  return hz >= LOG_START_HZ ? LOG_START_MEL + Math.log(hz / LOG_START_HZ) / LOG_STEP : hz / LINEAR_HZ_PER_MEL;
}

function hzOfMel(mel) {
  return mel >= LOG_START_MEL ? LOG_START_HZ * Math.exp(LOG_STEP * (mel - LOG_START_MEL)) : mel * LINEAR_HZ_PER_MEL;
}

/** melCount rows of fftSize / 2 + 1 weights, row after row, from 0 Hz to half the sample rate. */
function slaneyMelFilters({ sampleRate, fftSize, melCount }) {
  const bins = Math.floor(fftSize / 2) + 1;
  const top = melOfHz(sampleRate / 2);
  const step = top / (melCount + 1);
  const edges = Array.from({ length: melCount + 2 }, (_, i) => hzOfMel(i * step));
  const filters = new Float32Array(melCount * bins);
  for (let m = 0; m < melCount; m += 1) {
    const [left, centre, right] = [edges[m], edges[m + 1], edges[m + 2]];
    const area = 2 / (right - left);
    for (let k = 0; k < bins; k += 1) {
      const hz = (k * sampleRate) / fftSize;
      const rising = (hz - left) / (centre - left);
      const falling = (right - hz) / (right - centre);
      filters[m * bins + k] = Math.max(0, Math.min(rising, falling)) * area;
    }
  }
  return filters;
}

module.exports = { slaneyMelFilters };
