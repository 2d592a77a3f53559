'use strict';
// One page's connection to the bridge: its model, its run, its frames to the
// program in order (the socket is not read while too many wait), its liveness,
// and the close that tells the page how the run ended.
const { startMurmurline, PAGE_EVENTS } = require('./murmurline');
const { withCaptionsDefaults } = require('./options');
const { modelProgressEvents } = require('./model_progress');
const { pageOptions } = require('./bridge_options');
const { ERROR_CODES, failureSummary } = require('./errors');

// The errors whose words a page may read: they name its own options and frames, never the host's.
const PAGE_SAFE_CODES = new Set([ERROR_CODES.invalidOption, ERROR_CODES.invalidFrame]);

// Frames received but not yet taken by the program; past this the socket stops reading.
const MAX_PENDING_FRAMES = 16;

/** Close codes the bridge uses besides 1000 (normal). */
const CLOSE_CODES = Object.freeze({
  policy: 1008, // an option the host does not allow, a malformed message, or no audio for too long
  tooBig: 1009, // a frame larger than the host allows (ws closes with it itself)
  failed: 1011, // the program failed
  behind: 1013, // the program took no frame for too long while the page's frames waited for it
});

// What a page is told of a failed run: the reason and the status, never the
// program's own words (they hold the host's paths, its model's name).
function failureForPage(error) {
  const reason = error.reason || 'unexpectedExit';
  return {
    type: 'failed', reason, status: error.status ?? null, signal: error.signal ?? null,
    message: failureSummary(reason, error.signal, error.status),
  };
}

// The page's own options and frames are named; anything else would speak of the host.
function wordsForPage(error) {
  return PAGE_SAFE_CODES.has(error.code) ? error.message : 'the run could not start';
}

/**
 * A connection's run. `bridge` holds the host's settings (murmurline, allowed,
 * model, onRun, timeouts, maxBufferedBytes, readFrame), its `places` (runs and
 * models being fetched) and hookFailed.
 */
class BridgeSession {
  constructor(socket, request, bridge) {
    this.socket = socket;
    this.request = request;
    this.bridge = bridge;
    this.run = null;
    this.writing = Promise.resolve();
    this.pending = 0;
    this.paused = false;
    this.ended = false;
    this.idle = null;
    this.answered = true;
    this.liveness = null;
  }

  async open() {
    const { murmurline, allowed, model } = this.bridge;
    let runOptions;
    try {
      runOptions = withCaptionsDefaults({ ...murmurline, ...pageOptions(this.request.url, allowed), quiet: true });
    } catch (error) {
      this.refuse(error);
      return;
    }
    if (typeof model === 'function') {
      const fetched = await this.fetchModel();
      if (!fetched) return;
      runOptions.model = fetched.path;
    }
    this.start(runOptions);
  }

  send(message) {
    const { socket } = this;
    if (socket.readyState !== socket.OPEN) return;
    if (socket.bufferedAmount > this.bridge.maxBufferedBytes) {
      // A page that reads nothing must not make the host hold everything.
      socket.terminate();
      return;
    }
    socket.send(JSON.stringify(message));
  }

  // A run that could not start, in words the page may read.
  refuse(error) {
    this.closeSocket(CLOSE_CODES.policy, wordsForPage(error).slice(0, 120));
  }

  // Every close is bounded: a page that does not answer it is cut off.
  closeSocket(code, reason) {
    this.socket.close(code, reason);
    setTimeout(() => this.socket.terminate(), this.bridge.closeTimeoutMs).unref();
  }

  // The model first, its progress told to the page; the page's frames wait unread meanwhile.
  // Resolves to { path }, or to null when there is none, or no page left to run it for.
  async fetchModel() {
    const { socket, request, bridge } = this;
    bridge.places.fetching += 1;
    socket.pause();
    const gone = new AbortController();
    socket.once('close', () => gone.abort());
    let path;
    try {
      path = await bridge.model({ onProgress: modelProgressEvents((message) => this.send(message)), signal: gone.signal,
        request });
    } catch (error) {
      bridge.hookFailed('model', request, error);
      this.send({ type: 'failed', reason: 'modelUnavailable', status: null, signal: null, message: 'the model is not available' });
      this.closeSocket(CLOSE_CODES.failed, 'the model is not available');
      return null;
    } finally {
      bridge.places.fetching -= 1;
    }
    if (socket.readyState !== socket.OPEN) return null;
    socket.resume();
    return { path };
  }

  start(runOptions) {
    const { socket, bridge } = this;
    try {
      this.run = startMurmurline(runOptions);
    } catch (error) {
      this.refuse(error);
      return;
    }
    const { run } = this;
    bridge.places.runs.add(run);
    for (const name of PAGE_EVENTS) run.on(name, (event) => this.send(event));
    this.tellHost();
    // From the moment the program is ready: a page may wait for that before it sends.
    run.ready.then(() => this.stillHere(), () => {});
    socket.on('pong', () => { this.answered = true; });
    this.liveness = setInterval(() => this.askIfStillThere(), bridge.pingIntervalMs);
    socket.on('message', (data, isBinary) => this.received(data, isBinary));
    socket.on('close', () => {
      clearTimeout(this.idle);
      clearInterval(this.liveness);
      // The page went away: nothing will end the input, so the run stops here.
      run.kill();
    });
    socket.on('error', () => socket.terminate());
    run.exited.then(({ status }) => {
      this.send({ type: 'exit', status });
      this.closeSocket(1000);
    }, (error) => {
      this.send(failureForPage(error));
      this.closeSocket(CLOSE_CODES.failed, 'murmurline failed');
    }).finally(() => {
      clearTimeout(this.idle);
      bridge.places.runs.delete(run);
    });
  }

  // Called at once, so that the host hears every event; its failing is the host's: the page's run goes on.
  tellHost() {
    const { onRun, hookFailed } = this.bridge;
    if (!onRun) return;
    const { request } = this;
    try {
      const result = onRun(this.run, { request, url: request.url });
      if (result && typeof result.then === 'function') result.then(undefined, (error) => hookFailed('onRun', request, error));
    } catch (error) {
      hookFailed('onRun', request, error);
    }
  }

  fail(message, code = CLOSE_CODES.policy) {
    this.ended = true;
    this.closeSocket(code, message.slice(0, 120));
    // The run is over now, not when the page gets round to closing.
    this.run.kill();
  }

  // A page that sends no audio, or no longer answers, frees its slot; so does a program that takes
  // nothing. While the socket is not read, the page's silence cannot be told: only the program's counts.
  stillHere() {
    clearTimeout(this.idle);
    if (this.ended) return;
    const { stallTimeoutMs, idleTimeoutMs } = this.bridge;
    this.idle = this.paused
      ? setTimeout(() => this.fail(`murmurline is behind: no frame taken for ${stallTimeoutMs / 1000} s`, CLOSE_CODES.behind),
        stallTimeoutMs)
      : setTimeout(() => this.fail(`no audio for ${idleTimeoutMs / 1000} s`), idleTimeoutMs);
  }

  askIfStillThere() {
    // A paused socket reads no pong either: the page is asked again once it is read.
    if (this.paused) return;
    if (!this.answered) {
      this.socket.terminate();
      return;
    }
    this.answered = false;
    this.socket.ping();
  }

  setPaused(value) {
    this.paused = value;
    if (value) this.socket.pause();
    else {
      this.answered = true;
      this.socket.resume();
    }
    this.stillHere();
  }

  received(data, isBinary) {
    if (this.ended) return;
    if (!this.paused) this.stillHere();
    if (isBinary) this.receivedFrame(data);
    else this.receivedText(data);
  }

  receivedText(data) {
    let message = null;
    try {
      message = JSON.parse(data.toString('utf8'));
    } catch {
      // not JSON: refused below
    }
    if (!message || message.type !== 'end') return this.fail('the only text message is {"type":"end"}');
    this.ended = true;
    clearTimeout(this.idle);
    this.writing = this.writing.then(() => this.run.end({ flush: true })).catch(() => {});
  }

  receivedFrame(data) {
    const frame = this.bridge.readFrame(data);
    if (!frame) return this.fail('a frame is a timestamp and whole samples');
    this.pending += 1;
    if (this.pending > MAX_PENDING_FRAMES && !this.paused) this.setPaused(true);
    this.writing = this.writing.then(() => this.run.writeAudio(frame.samples, frame.timestampMs)).catch((error) => {
      // writeAudio refuses a frame it cannot take (a sample or a time) in words that name it: the page hears them.
      if (error.code === ERROR_CODES.invalidFrame) this.fail(error.message);
    }).finally(() => {
      this.pending -= 1;
      if (!this.paused) return;
      if (this.pending <= MAX_PENDING_FRAMES / 2) this.setPaused(false);
      // The program took a frame: it is behind, not stalled.
      else this.stillHere();
    });
  }
}

module.exports = { BridgeSession, CLOSE_CODES };
