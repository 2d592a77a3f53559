'use strict';
const { spawn } = require('node:child_process');
const { EventEmitter, once } = require('node:events');
const { Writable } = require('node:stream');
const readline = require('node:readline');
const { parseOutputLine, parseErrorLine, exitReasons } = require('./events');
const { buildArguments } = require('./options');
const { findExecutable } = require('./find_program');
const { missingPackageAdvice } = require('./platform_package');
const { MurmurlineError, AbortError, failureSummary } = require('./errors');
const { checkSamples, checkTimestamp, MAX_FRAME_SAMPLES, SAMPLES_PER_MS } = require('./frame_checks');
const SAMPLE_RATE = 16000;
/** murmurline's --step when none is given, in milliseconds. */
const DEFAULT_STEP_MS = 3000;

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

// The program's own diagnostics say "error:" or "warning:"; every other line of
// standard error is the recognition library's log.
function isProgramDiagnostic(text) {
  return text.startsWith('error:') || text.startsWith('warning:');
}

/** The run's events that go on to a page (its JSON events; not the plain-text diagnostics). */
const PAGE_EVENTS = Object.freeze(['ready', 'segment', 'done', 'errorEvent', 'fallingBehind', 'warning']);

/** How many of the latest lines of standard error (and error events) a run keeps. */
const KEPT_LINES = 200;

// Adds `item` to `list`, dropping the oldest beyond KEPT_LINES.
function keepLatest(list, item) {
  list.push(item);
  if (list.length > KEPT_LINES) list.splice(0, list.length - KEPT_LINES);
}

/**
 * A running murmurline process.
 *
 * Events: 'ready'; 'segment' (index, start, end, text, isPartial, lang);
 * 'done'; 'errorEvent' (the program's JSON error events, such as
 * "Transcription failed"); 'diagnostic' (plain-text lines of standard error;
 * with `quiet`, only the program's own); 'warning' (a warning that changes the
 * run: reason 'englishOnlyModel', with the `language` asked for, or
 * 'translationUnsupported'; also a diagnostic); 'fallingBehind' (audio waited longer
 * than a step for the program to take it); 'line' (every line of standard
 * output, unchanged). The same events but 'line' come out of
 * `for await (const event of run)`, which then throws the run's failure.
 * `exited` settles once the process has ended and been reaped: fulfilled for a
 * normal end or after kill(), rejected with an AbortError after an abort and
 * with a MurmurlineError otherwise.
 */
class Murmurline extends EventEmitter {
  constructor(options) {
    super();
    const args = buildArguments(options);
    const executable = findExecutable(options.executable);
    if (executable.incomplete) {
      const { name, root, missing } = executable.incomplete;
      throw new MurmurlineError(`murmurline could not start: its package ${name} at ${root} is incomplete, ` +
        `missing ${missing.join(', ')}; install it again`, { reason: 'notStarted' });
    }
    this.errors = [];
    this.diagnostics = [];
    this.killed = false;
    this.abortError = null;
    this.outcome = null;  // the failure the run ended with, once it has ended
    this.exitResult = { status: null, signal: null };
    this.step = stepSamples(args);
    // Frames are stamped from sample counts, from the clock time of the first
    // sample: given, or taken when the first audio is written.
    this.startTime = options.startTime;
    this.samplesWritten = 0;
    this.framesWritten = 0;
    // One wait for the pipe to drain, shared by every write that finds it full.
    this.roomWait = null;
    // Mirrors the program's loop: audio it holds that no step has taken yet
    // (less than a step, since no frame holds more).
    this.pendingSamples = 0;
    this.queued = [];
    this.waiting = null;
    this.finished = false;
    this.audioStream = null;

    // Not found: spawning the bare name fails the same way as a path that is not there.
    this.child = spawn(executable.found || 'murmurline', args,
      { stdio: ['pipe', 'pipe', 'pipe'], detached: Boolean(options.ownProcessGroup) });
    // Writes after the program has gone fail through writeAudio's promise, not as crashes.
    this.child.stdin.on('error', () => {});

    const outputsClosed = this.readOutputs(options.quiet);
    this.exited = this.exitOf(executable, outputsClosed);
    // Callers that only await `ready` or `end()` still see the failure there.
    this.exited.catch(() => {});
    this.ready = this.readiness();
    this.ready.catch(() => {});
    if (options.signal) this.followSignal(options.signal);
  }

  // The program's events from its standard output, its errors, warnings and diagnostics from its standard
  // error; resolves once both have closed.
  readOutputs(quiet) {
    const out = readline.createInterface({ input: this.child.stdout, crlfDelay: Infinity });
    out.on('line', (line) => {
      this.emit('line', { type: 'line', text: line });
      const event = parseOutputLine(line);
      if (event) this.publish(event.type, event);
    });
    const err = readline.createInterface({ input: this.child.stderr, crlfDelay: Infinity });
    err.on('line', (line) => {
      const event = parseErrorLine(line);
      if (event.type === 'error') {
        keepLatest(this.errors, event.message);
        this.publish('errorEvent', event);
        return;
      }
      keepLatest(this.diagnostics, event.text);
      if (!quiet || isProgramDiagnostic(event.text)) this.publish('diagnostic', { type: 'diagnostic', text: event.text });
      if (event.type === 'warning') this.publish('warning', event);
    });
    return Promise.all([once(out, 'close'), once(err, 'close')]);
  }

  exitOf(executable, outputsClosed) {
    return new Promise((resolve, reject) => {
      this.child.on('exit', (status, signal) => {
        this.exitResult = { status, signal };
        // Every line the program wrote has been read before the run counts as over.
        outputsClosed.then(() => {
          if (this.abortError) this.outcome = this.abortError;
          else if (status !== 0 && !this.killed) this.outcome = this.failure(status, signal);
          this.finish();
          if (this.outcome) reject(this.outcome);
          else resolve(this.exitResult);
        });
      });
      this.child.on('error', (error) => {
        const where = executable.found ? '' : `; looked at: ${executable.looked.join(', ')}; ${missingPackageAdvice()}`;
        this.outcome = new MurmurlineError(`murmurline could not start: ${error.message}${where}`,
          { reason: 'notStarted', errors: this.errors, diagnostics: this.diagnostics, cause: error });
        this.finish();
        reject(this.outcome);
      });
    });
  }

  readiness() {
    return new Promise((resolve, reject) => {
      this.once('ready', resolve);
      this.exited.then(({ status, signal }) => reject(new MurmurlineError('murmurline ended before it was ready', {
        status, signal, reason: this.killed ? 'killed' : 'endedBeforeReady', errors: this.errors, diagnostics: this.diagnostics,
      })), reject);
    });
  }

  followSignal(signal) {
    const abort = () => {
      this.abortError = new AbortError('murmurline was aborted', { cause: signal.reason });
      this.kill();
    };
    if (signal.aborted) abort();
    else signal.addEventListener('abort', abort, { once: true });
  }

  publish(name, event) {
    this.emit(name, event);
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

  /** Every event in order, until the process has ended; then throws the run's failure, if any. */
  async *[Symbol.asyncIterator]() {
    for (;;) {
      while (this.queued.length > 0) yield this.queued.shift();
      if (this.finished) {
        if (this.outcome) throw this.outcome;
        return;
      }
      await new Promise((resolve) => { this.waiting = resolve; });
    }
  }

  failure(status, signal) {
    const reason = signal ? 'killed' : exitReasons[status] || 'unexpectedExit';
    // What the program said about it: its error events and its own "error:" lines.
    const said = [...this.errors, ...this.diagnostics.filter((line) => line.startsWith('error:'))];
    const detail = said.length ? `: ${said.join('; ')}` : '';
    return new MurmurlineError(
      `${failureSummary(reason, signal, status)}${detail}`,
      { status, signal, reason, errors: this.errors, diagnostics: this.diagnostics });
  }

  // Why audio can no longer be written: the abort, or the program no longer reading.
  inputClosed(message) {
    if (this.abortError) return this.abortError;
    const { status, signal } = this.exitResult;
    return new MurmurlineError(message, {
      status, signal, reason: 'inputClosed', errors: this.errors, diagnostics: this.diagnostics,
    });
  }

  /**
   * Writes `samples` (16 kHz mono) whose last sample was captured at
   * `timestampMs` on the host's clock; by default the start time plus the
   * samples written so far (without a start time, the wall clock at the first
   * write less that audio's length). More than one step goes out as frames of
   * one step (the program takes one step per frame, and would leave the rest to
   * the end), each stamped from its own last sample. Resolves once the pipe has
   * taken them; waits while it is full.
   */
  async writeAudio(samples, timestampMs) {
    const frame = this.framesWritten + 1;
    checkSamples(samples, frame);
    // The given stamp, or the one the sample count gives: both ends of the frame must be times the program holds.
    const startTime = this.startTime ?? Date.now() - samples.length / SAMPLES_PER_MS;
    const lastStamp = timestampMs ?? startTime + (this.samplesWritten + samples.length) / SAMPLES_PER_MS;
    checkTimestamp(lastStamp, samples.length, frame);
    const stdin = this.child.stdin;
    if (stdin.destroyed || stdin.writableEnded) throw this.inputClosed('murmurline no longer reads audio');
    this.startTime = startTime;
    this.samplesWritten += samples.length;
    this.framesWritten = frame;
    for (let at = 0; at < samples.length; at += this.step) {
      const part = samples.subarray(at, Math.min(samples.length, at + this.step));
      const after = samples.length - (at + part.length);
      await this.writeFrame(part, lastStamp - after / SAMPLES_PER_MS);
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
    if (!roomLeft) await this.waitForRoom(stdin);
  }

  // Waits until the pipe drains, with no listener left behind either way; every
  // write waiting at once shares the one wait (and its three listeners).
  waitForRoom(stdin) {
    if (!this.roomWait) {
      this.roomWait = this.drained(stdin).finally(() => { this.roomWait = null; });
    }
    return this.roomWait;
  }

  async drained(stdin) {
    const waitedFrom = Date.now();
    await new Promise((resolve, reject) => {
      const settle = (error) => {
        stdin.off('drain', drained);
        stdin.off('close', closed);
        stdin.off('error', closed);
        if (error) reject(error);
        else resolve();
      };
      const drained = () => settle();
      const closed = () => settle(this.inputClosed('murmurline stopped reading audio'));
      stdin.on('drain', drained);
      stdin.on('close', closed);
      stdin.on('error', closed);
    });
    const waitedMs = Date.now() - waitedFrom;
    const stepMs = this.step / SAMPLES_PER_MS;
    if (waitedMs > stepMs) this.publish('fallingBehind', { type: 'fallingBehind', waitedMs, stepMs });
  }

  /**
   * A Writable (object mode) of frames: Float32Arrays, or { samples, timestampMs }
   * objects, each as writeAudio takes them, so that a source can be piped in
   * with back-pressure. Ending it ends the input with a flush and finishes once
   * the program has exited normally; destroying it with an error stops the program.
   */
  get audio() {
    if (!this.audioStream) {
      this.audioStream = new Writable({
        objectMode: true,
        highWaterMark: 4,
        write: (chunk, _encoding, callback) => {
          const frame = chunk instanceof Float32Array ? { samples: chunk } : chunk || {};
          this.writeAudio(frame.samples, frame.timestampMs).then(() => callback(), callback);
        },
        final: (callback) => {
          this.end({ flush: true }).then(() => callback(), callback);
        },
        destroy: (error, callback) => {
          if (error) this.kill();
          callback(error);
        },
      });
    }
    return this.audioStream;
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

  /** Stops the process at once; resolves once it has been reaped, however it ended. */
  async kill(signal = 'SIGKILL') {
    if (this.child.exitCode === null && this.child.signalCode === null) {
      this.killed = true;
      this.child.kill(signal);
    }
    return this.exited.catch(() => this.exitResult);
  }
}

/** Starts murmurline with `options` (see index.d.ts). */
function startMurmurline(options) {
  return new Murmurline(options);
}

module.exports = { startMurmurline, Murmurline, samplesForMs, MAX_FRAME_SAMPLES, KEPT_LINES, PAGE_EVENTS };
