// Converts audio to 16 kHz with a band-limiting filter that keeps speech up to
// 7 kHz flat and takes everything from 8 kHz up down by at least 80 dB, so
// that nothing above the new Nyquist frequency folds back into the speech
// band. (A browser's own conversion lets tones up to about 9.5 kHz through
// partly, folded to 6.5 to 8 kHz.)
//
// A Kaiser-windowed sinc, evaluated once for each of the finitely many
// positions an output sample can take between two input samples (the two
// rates are whole numbers, so the positions repeat). Output sample n is the
// input at time n / outputRate: the output stays in step with the input's
// sample count, whatever the rates.

const PASSBAND_HZ = 7000;
const STOPBAND_HZ = 8000;
const ATTENUATION_DB = 80;

function gcd(a, b) {
  return b === 0 ? a : gcd(b, a % b);
}

// Modified Bessel function of the first kind, order 0 (its series converges fast for Kaiser betas).
function besselI0(x) {
  let sum = 1;
  let term = 1;
  for (let k = 1; k < 50; k += 1) {
    term *= (x / (2 * k)) ** 2;
    sum += term;
    if (term < sum * 1e-12) break;
  }
  return sum;
}

export class Resampler {
  constructor(inputRate, outputRate = 16000) {
    if (!Number.isInteger(inputRate) || inputRate < 8000 || inputRate > 384000 || !Number.isInteger(outputRate) || outputRate < 8000) {
      throw new RangeError(`cannot convert ${inputRate} Hz to ${outputRate} Hz`);
    }
    const common = gcd(inputRate, outputRate);
    this.up = outputRate / common;
    this.down = inputRate / common;
    // Band edges scaled down when either rate cannot carry them.
    const scale = Math.min(1, Math.min(inputRate, outputRate) / 16000);
    const cutoff = ((PASSBAND_HZ + STOPBAND_HZ) / 2) * scale;
    const transition = (STOPBAND_HZ - PASSBAND_HZ) * scale;
    const beta = 0.1102 * (ATTENUATION_DB - 8.7);
    // The filter's half-length in seconds for that attenuation over that transition (Kaiser's formula).
    const halfSeconds = (ATTENUATION_DB - 7.95) / (2.285 * 2 * Math.PI * transition) / 2;
    this.half = Math.ceil(halfSeconds * inputRate);
    const taps = 2 * this.half;
    const kernel = (seconds) => {
      if (Math.abs(seconds) >= halfSeconds) return 0;
      const x = 2 * cutoff * seconds;
      const sinc = x === 0 ? 1 : Math.sin(Math.PI * x) / (Math.PI * x);
      const window = besselI0(beta * Math.sqrt(1 - (seconds / halfSeconds) ** 2)) / besselI0(beta);
      return (2 * cutoff * sinc * window) / inputRate;
    };
    // weights[phase][j] multiplies input (i - half + 1 + j) for output n = (i + phase / up) in input samples.
    this.weights = [];
    for (let phase = 0; phase < this.up; phase += 1) {
      const row = new Float32Array(taps);
      for (let j = 0; j < taps; j += 1) row[j] = kernel((this.half - 1 - j + phase / this.up) / inputRate);
      this.weights.push(row);
    }
    // Input not yet used up; index 0 holds input sample `first` (negative: silence
    // before the start), so `first + length` samples have been received.
    this.buffer = new Float32Array(4096);
    this.length = this.half;
    this.first = -this.half;
    this.produced = 0;
    // Reused for every call's output: the audio thread allocates nothing per quantum.
    this.output = new Float32Array(1024);
  }

  /** Adds input; gives the output samples it completes (a view valid until the next call). */
  push(input) {
    if (this.length + input.length > this.buffer.length) {
      const grown = new Float32Array(Math.max(this.buffer.length * 2, this.length + input.length));
      grown.set(this.buffer.subarray(0, this.length));
      this.buffer = grown;
    }
    this.buffer.set(input, this.length);
    this.length += input.length;
    return this.produce();
  }

  /** Ends the input: gives the output samples for the time the input covered, as if silence followed. */
  flush() {
    // Silence as long as the filter reaches completes exactly the samples before the end.
    return this.push(new Float32Array(this.half));
  }

  // Every output sample whose input has arrived.
  produce() {
    const received = this.first + this.length;
    const taps = 2 * this.half;
    let count = 0;
    for (;;) {
      const position = this.produced * this.down;
      const whole = Math.floor(position / this.up);
      const phase = position - whole * this.up;
      if (whole + this.half >= received) break;
      const start = whole - this.half + 1 - this.first;
      const row = this.weights[phase];
      let sum = 0;
      for (let j = 0; j < taps; j += 1) sum += row[j] * this.buffer[start + j];
      if (count === this.output.length) {
        const grown = new Float32Array(count * 2);
        grown.set(this.output);
        this.output = grown;
      }
      this.output[count] = sum;
      count += 1;
      this.produced += 1;
    }
    // Input that no later output sample reaches is let go.
    const needed = Math.floor((this.produced * this.down) / this.up) - this.half + 1;
    const drop = Math.max(0, Math.min(this.length, needed - this.first));
    if (drop > 0) {
      this.buffer.copyWithin(0, drop, this.length);
      this.length -= drop;
      this.first += drop;
    }
    return this.output.subarray(0, count);
  }
}
