// Runs on the audio thread: converts the (mono) input to 16 kHz, gathers it
// into frames and hands each to the page with a transfer, never waiting on it.
// Each frame's buffer has 8 bytes in front of the samples for the timestamp,
// so that it can go over the wire as it is.
import { Resampler } from './resampler.mjs';
import { HEADER_BYTES } from './frame_message.mjs';

class MurmurlineCapture extends AudioWorkletProcessor {
  constructor(options) {
    super();
    this.frameSamples = options.processorOptions.frameSamples;
    // `sampleRate` is the context's rate, a global of the audio thread.
    this.resampler = new Resampler(sampleRate);
    this.startFrame();
    this.stopped = false;
    this.port.onmessage = (message) => {
      if (message.data !== 'stop') return;
      // The converter's last samples, then what the last frame holds, as a shorter frame.
      this.add(this.resampler.flush());
      if (this.filled > 0) this.send(this.filled);
      this.stopped = true;
      this.port.postMessage({ stopped: true });
    };
  }

  startFrame() {
    this.buffer = new ArrayBuffer(HEADER_BYTES + this.frameSamples * 4);
    this.samples = new Float32Array(this.buffer, HEADER_BYTES);
    this.filled = 0;
  }

  send(samples) {
    this.port.postMessage({ buffer: this.buffer, samples }, [this.buffer]);
    this.startFrame();
  }

  process(inputs) {
    if (this.stopped) return false;
    const input = inputs[0][0];
    // No input connected yet: a quantum of nothing, not of silence.
    if (input) this.add(this.resampler.push(input));
    return true;
  }

  add(input) {
    let at = 0;
    while (at < input.length) {
      const count = Math.min(input.length - at, this.frameSamples - this.filled);
      this.samples.set(input.subarray(at, at + count), this.filled);
      this.filled += count;
      at += count;
      if (this.filled === this.frameSamples) this.send(this.frameSamples);
    }
  }
}

registerProcessor('murmurline-capture', MurmurlineCapture);
