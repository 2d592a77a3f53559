'use strict';
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { EventEmitter, once } = require('node:events');
const readline = require('node:readline');
const { parseOutputLine, parseErrorLine, exitReasons } = require('./events');

/** The largest frame murmurline accepts: one minute of 16 kHz audio. */
const MAX_FRAME_SAMPLES = 960000;
const SAMPLE_RATE = 16000;
const SAMPLES_PER_MS = 16;
/** murmurline's --step when none is given, in milliseconds. */
const DEFAULT_STEP_MS = 3000;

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
/** murmurline's command-line options that take a value, long and short. */
const VALUED_FLAGS = new Set([...Object.values(valueOptions), '-m', '-l', '-t']);
// Options of the client itself, not of the program.
const clientOptions = new Set(['executable', 'startTime', 'quiet', 'signal', 'arguments', 'ownProcessGroup']);

/** murmurline's argument vector for an options object. */
function buildArguments(options) {
  const args = [];
  for (const [name, value] of Object.entries(options)) {
    if (clientOptions.has(name) || value === undefined) continue;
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
  const extra = options.arguments || [];
  if (!options.model && !extra.includes('-m') && !extra.includes('--model')) {
    throw new TypeError('the model option is required');
  }
  return [...args, ...extra];
}

/**
 * Samples in `ms` milliseconds by the program's own rule: ms / 1000 x 16000 in
 * double precision, truncated (1001 ms gives 16015, not 16016).
 */
function samplesForMs(ms) {
  return Math.trunc((ms / 1000) * SAMPLE_RATE);
}

// The step in samples, as the program will read it from its command line (the last --step wins).
function stepSamples(args) {
  let stepMs = DEFAULT_STEP_MS;
  for (let i = 0; i + 1 < args.length; i += 1) {
    if (args[i] === '--step') stepMs = parseInt(args[i + 1], 10);
  }
  return Math.max(1, samplesForMs(stepMs));
}

/** Where a program of this name would be on the PATH, in the order they are searched. */
function pathCandidates(name) {
  return (process.env.PATH || '').split(path.delimiter).filter(Boolean).map((dir) => path.join(dir, name));
}

/** Whether `file` is a program this process may run (a file, not a folder). */
function isProgram(file) {
  try {
    fs.accessSync(file, fs.constants.X_OK);
    return fs.statSync(file).isFile();
  } catch {
    return false;
  }
}

/**
 * Where murmurline is, in this order: the `executable` option, the MURMURLINE
 * environment variable, the installed layout (this package in
 * PREFIX/lib/node_modules, the program in PREFIX/bin), then the PATH.
 * Gives the program's path, or null and every place it looked.
 */
function findExecutable(explicit) {
  if (explicit) return { found: explicit, looked: [explicit] };
  const looked = [];
  const candidates = [];
  if (process.env.MURMURLINE) candidates.push(process.env.MURMURLINE);
  candidates.push(path.join(__dirname, '..', '..', '..', '..', 'bin', 'murmurline'), ...pathCandidates('murmurline'));
  for (const candidate of candidates) {
    looked.push(candidate);
    if (isProgram(candidate)) return { found: candidate, looked };
  }
  return { found: null, looked };
}

/** murmurline ended other than normally. */
class MurmurlineError extends Error {
  constructor(message, details) {
    super(message);
    this.name = 'MurmurlineError';
    Object.assign(this, details);
  }
}

// The program's own diagnostics say "error:" or "warning:"; every other line of
// standard error is the recognition library's log.
function isProgramDiagnostic(text) {
  return text.startsWith('error:') || text.startsWith('warning:');
}

/**
 * A running murmurline process.
 *
 * Events: 'ready'; 'segment' (index, start, end, text, isPartial, lang);
 * 'done'; 'errorEvent' (the program's JSON error events, such as
 * "Transcription failed"); 'diagnostic' (plain-text lines of standard error;
 * with `quiet`, only the program's own); 'line' (every line of standard output,
 * unchanged). The same events come out of `for await (const event of run)`.
 * `exited` settles once the process has ended and been reaped: fulfilled for a
 * normal end or after kill() or an abort, rejected with a MurmurlineError otherwise.
 */
class Murmurline extends EventEmitter {
  constructor(options) {
    super();
    const args = buildArguments(options);
    this.errors = [];
    this.diagnostics = [];
    this.killed = false;
    this.step = stepSamples(args);
    // Frames are stamped from sample counts when the caller gives the clock time
    // of the first sample, from the wall clock otherwise.
    this.startTime = options.startTime;
    this.samplesWritten = 0;
    // Mirrors the program's loop: audio it holds that no step has taken yet
    // (less than a step, since no frame holds more).
    this.pendingSamples = 0;
    this.queued = [];
    this.waiting = null;
    this.finished = false;

    const executable = findExecutable(options.executable);
    // Not found: spawning the bare name fails the same way as a path that is not there.
    this.child = spawn(executable.found || 'murmurline', args,
      { stdio: ['pipe', 'pipe', 'pipe'], detached: Boolean(options.ownProcessGroup) });
    // Writes after the program has gone fail through writeAudio's promise, not as crashes.
    this.child.stdin.on('error', () => {});

    const out = readline.createInterface({ input: this.child.stdout, crlfDelay: Infinity });
    out.on('line', (line) => {
      this.publish('line', { type: 'line', text: line });
      const event = parseOutputLine(line);
      if (event) this.publish(event.type, event);
    });
    const err = readline.createInterface({ input: this.child.stderr, crlfDelay: Infinity });
    err.on('line', (line) => {
      const event = parseErrorLine(line);
      if (event.type === 'error') {
        this.errors.push(event.message);
        this.publish('errorEvent', event);
      } else {
        this.diagnostics.push(event.text);
        if (!options.quiet || isProgramDiagnostic(event.text)) this.publish('diagnostic', event);
      }
    });
    const outputsClosed = Promise.all([once(out, 'close'), once(err, 'close')]);

    this.exited = new Promise((resolve, reject) => {
      this.child.on('exit', (status, signal) => {
        // Every line the program wrote has been read before the run counts as over.
        outputsClosed.then(() => {
          this.finish();
          if (status === 0 || this.killed) return resolve({ status, signal });
          reject(this.failure(status, signal));
        });
      });
      this.child.on('error', (error) => {
        this.finish();
        const where = executable.found ? '' : `; looked at: ${executable.looked.join(', ')}`;
        reject(new MurmurlineError(`murmurline could not start: ${error.message}${where}`, {
          status: null, signal: null, reason: 'not started', errors: this.errors, diagnostics: this.diagnostics,
        }));
      });
    });
    // Callers that only await `ready` or `end()` still see the failure there.
    this.exited.catch(() => {});

    this.ready = new Promise((resolve, reject) => {
      this.once('ready', resolve);
      this.exited.then(() => reject(new MurmurlineError('murmurline ended before it was ready', {})), reject);
    });
    this.ready.catch(() => {});

    if (options.signal) {
      if (options.signal.aborted) this.kill();
      else options.signal.addEventListener('abort', () => this.kill(), { once: true });
    }
  }

  publish(name, event) {
    this.emit(name, event);
    if (name === 'line') return;  // raw lines are for listeners; the iterator gives events
    this.queued.push(name === event.type ? event : { ...event, type: name });
    if (this.waiting) {
      this.waiting();
      this.waiting = null;
    }
  }

  finish() {
    this.finished = true;
    if (this.waiting) this.waiting();
    this.waiting = null;
  }

  /** Every event in order, until the process has ended. */
  async *[Symbol.asyncIterator]() {
    for (;;) {
      while (this.queued.length > 0) yield this.queued.shift();
      if (this.finished) return;
      await new Promise((resolve) => { this.waiting = resolve; });
    }
  }

  failure(status, signal) {
    const reason = signal ? `killed by ${signal}` : exitReasons[status] || 'unexpected exit';
    // What the program said about it: its error events and its own "error:" lines.
    const said = [...this.errors, ...this.diagnostics.filter((line) => line.startsWith('error:'))];
    const detail = said.length ? `: ${said.join('; ')}` : '';
    return new MurmurlineError(
      `murmurline failed (${reason}${status !== null ? `, exit status ${status}` : ''})${detail}`,
      { status, signal, reason, errors: this.errors, diagnostics: this.diagnostics });
  }

  /**
   * Writes `samples` (16 kHz mono) whose last sample was captured at
   * `timestampMs` on the host's clock; by default the start time plus the
   * samples written so far, or the wall clock when no start time was given.
   * More than one step goes out as frames of one step (the program takes one
   * step per frame, and would leave the rest to the end), each stamped from its
   * own last sample. Resolves once the pipe has taken them; waits while it is full.
   */
  async writeAudio(samples, timestampMs) {
    if (!(samples instanceof Float32Array)) throw new TypeError('samples must be a Float32Array');
    if (samples.length < 1 || samples.length > MAX_FRAME_SAMPLES) {
      throw new RangeError(`a frame holds 1 to ${MAX_FRAME_SAMPLES} samples, not ${samples.length}`);
    }
    const stdin = this.child.stdin;
    if (stdin.destroyed || stdin.writableEnded) throw new MurmurlineError('murmurline no longer reads audio', {});
    this.samplesWritten += samples.length;
    if (timestampMs === undefined) {
      timestampMs = this.startTime === undefined ? Date.now()
        : this.startTime + this.samplesWritten / SAMPLES_PER_MS;
    }
    for (let at = 0; at < samples.length; at += this.step) {
      const frame = samples.subarray(at, Math.min(samples.length, at + this.step));
      const after = samples.length - (at + frame.length);
      await this.writeFrame(frame, timestampMs - after / SAMPLES_PER_MS);
    }
  }

  // One frame to the pipe, as murmurline reads it.
  async writeFrame(samples, timestampMs) {
    const stdin = this.child.stdin;
    this.pendingSamples += samples.length;
    if (this.pendingSamples >= this.step) this.pendingSamples -= this.step;

    const header = Buffer.alloc(12);
    header.writeBigInt64LE(BigInt(Math.round(timestampMs)), 0);
    header.writeUInt32LE(samples.byteLength, 8);
    const payload = Buffer.from(samples.buffer, samples.byteOffset, samples.byteLength);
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

  /**
   * Ends the input and waits for "done" and a normal exit. With `flush`, first
   * completes the last step with silence, so that the audio after the last
   * whole step is recognised and the last partial text is committed.
   */
  async end({ flush = false } = {}) {
    // Frames of at most one step leave less than a step pending: silence completes it.
    if (flush && this.pendingSamples > 0) await this.writeAudio(new Float32Array(this.step - this.pendingSamples));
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

module.exports = {
  startMurmurline, Murmurline, MurmurlineError, buildArguments, samplesForMs, pathCandidates, isProgram,
  MAX_FRAME_SAMPLES, VALUED_FLAGS,
};
