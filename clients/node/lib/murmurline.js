'use strict';
const { spawn } = require('node:child_process');
const { EventEmitter, once } = require('node:events');
const { LineSplitter } = require('./line_splitter');
const { parseOutputLine, parseErrorLine, exitReasons } = require('./events');

/** The largest frame murmurline accepts: one minute of 16 kHz audio. */
const MAX_FRAME_SAMPLES = 960000;

// Options, one to one with murmurline's command line.
const valueOptions = {
  model: '--model',
  language: '--language',
  threads: '--threads',
  step: '--step',
  length: '--length',
  keep: '--keep',
  vadModel: '--vad-model',
  vadThreshold: '--vad-threshold',
  vadMinSpeechDurationMs: '--vad-min-speech-duration-ms',
  vadMinSilenceDurationMs: '--vad-min-silence-duration-ms',
  vadMaxSpeechDurationS: '--vad-max-speech-duration-s',
  vadSpeechPadMs: '--vad-speech-pad-ms',
  vadSamplesOverlap: '--vad-samples-overlap',
};
const flagOptions = { translate: '--translate', noGpu: '--no-gpu' };

/** murmurline's argument vector for an options object. */
function buildArguments(options) {
  const args = [];
  for (const [name, value] of Object.entries(options)) {
    if (name === 'executable' || value === undefined) continue;
    if (name in valueOptions) {
      args.push(valueOptions[name], String(value));
    } else if (name in flagOptions) {
      if (value) args.push(flagOptions[name]);
    } else if (name === 'flashAttn') {
      args.push(value ? '--flash-attn' : '--no-flash-attn');
    } else {
      throw new TypeError(`unknown murmurline option: ${name}`);
    }
  }
  if (!options.model) throw new TypeError('the model option is required');
  return args;
}

/** murmurline ended other than normally. */
class MurmurlineError extends Error {
  constructor(message, details) {
    super(message);
    this.name = 'MurmurlineError';
    Object.assign(this, details);
  }
}

/**
 * A running murmurline process.
 *
 * Events: 'ready'; 'segment' (index, start, end, text, isPartial, lang);
 * 'done'; 'errorEvent' (the program's JSON error events, such as
 * "Transcription failed"); 'diagnostic' (plain-text lines of standard error).
 * `exited` settles once the process has ended and been reaped: fulfilled for a
 * normal end or after kill(), rejected with a MurmurlineError otherwise.
 */
class Murmurline extends EventEmitter {
  constructor(options) {
    super();
    const args = buildArguments(options);
    this.errors = [];
    this.diagnostics = [];
    this.killed = false;
    this.child = spawn(options.executable || 'murmurline', args, { stdio: ['pipe', 'pipe', 'pipe'] });
    // Writes after the program has gone fail through writeAudio's promise, not as crashes.
    this.child.stdin.on('error', () => {});

    const out = new LineSplitter((line) => {
      const event = parseOutputLine(line);
      if (event) this.emit(event.type, event);
    });
    const err = new LineSplitter((line) => {
      const event = parseErrorLine(line);
      if (event.type === 'error') {
        this.errors.push(event.message);
        this.emit('errorEvent', event);
      } else {
        this.diagnostics.push(event.text);
        this.emit('diagnostic', event);
      }
    });
    this.child.stdout.on('data', (chunk) => out.push(chunk));
    this.child.stderr.on('data', (chunk) => err.push(chunk));

    this.exited = new Promise((resolve, reject) => {
      // 'close' comes after the exit and after both outputs have ended.
      this.child.on('close', (status, signal) => {
        out.end();
        err.end();
        const result = { status, signal };
        if (status === 0 || this.killed) return resolve(result);
        reject(this.failure(status, signal));
      });
      this.child.on('error', (error) => reject(new MurmurlineError(`murmurline could not start: ${error.message}`, {
        status: null, signal: null, reason: 'not started', errors: this.errors, diagnostics: this.diagnostics,
      })));
    });
    // Callers that only await `ready` or `end()` still see the failure there.
    this.exited.catch(() => {});

    this.ready = new Promise((resolve, reject) => {
      this.once('ready', resolve);
      this.exited.then(() => reject(new MurmurlineError('murmurline ended before it was ready', {})), reject);
    });
    this.ready.catch(() => {});
  }

  failure(status, signal) {
    const reason = signal ? `killed by ${signal}` : exitReasons[status] || 'unexpected exit';
    const detail = this.errors.length ? `: ${this.errors.join('; ')}` : '';
    return new MurmurlineError(
      `murmurline failed (${reason}${status !== null ? `, exit status ${status}` : ''})${detail}`,
      { status, signal, reason, errors: this.errors, diagnostics: this.diagnostics });
  }

  /**
   * Writes one frame: `samples` (16 kHz mono) whose last sample was captured at
   * `timestampMs` on the host's clock (default: now). Resolves once the pipe
   * has taken it; waits while the pipe is full.
   */
  async writeAudio(samples, timestampMs = Date.now()) {
    if (!(samples instanceof Float32Array)) throw new TypeError('samples must be a Float32Array');
    if (samples.length < 1 || samples.length > MAX_FRAME_SAMPLES) {
      throw new RangeError(`a frame holds 1 to ${MAX_FRAME_SAMPLES} samples, not ${samples.length}`);
    }
    const header = Buffer.alloc(12);
    header.writeBigInt64LE(BigInt(Math.round(timestampMs)), 0);
    header.writeUInt32LE(samples.byteLength, 8);
    const payload = Buffer.from(samples.buffer, samples.byteOffset, samples.byteLength);
    const stdin = this.child.stdin;
    if (stdin.destroyed || stdin.writableEnded) throw new MurmurlineError('murmurline no longer reads audio', {});
    stdin.cork();
    stdin.write(header);
    const roomLeft = stdin.write(payload);
    stdin.uncork();
    if (!roomLeft) {
      const stopped = () => { throw new MurmurlineError('murmurline stopped reading audio', {}); };
      // A broken pipe rejects the wait for 'drain' with the raw write error.
      await Promise.race([once(stdin, 'drain').catch(stopped), once(stdin, 'close').then(stopped)]);
    }
  }

  /** Ends the input and waits for "done" and a normal exit. */
  async end() {
    this.child.stdin.end();
    return this.exited;
  }

  /** Stops the process at once and waits until it has been reaped. */
  async kill(signal = 'SIGKILL') {
    if (this.child.exitCode === null && this.child.signalCode === null) {
      this.killed = true;
      this.child.kill(signal);
    }
    return this.exited;
  }
}

/** Starts murmurline with `options` (see index.d.ts). */
function startMurmurline(options) {
  return new Murmurline(options);
}

module.exports = { startMurmurline, Murmurline, MurmurlineError, buildArguments, MAX_FRAME_SAMPLES };
