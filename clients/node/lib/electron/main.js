'use strict';
// Electron's main process: one murmurline per window, fed by the window's
// capture over a MessagePort and answering with the run's events on it.
const { startMurmurline, PAGE_EVENTS } = require('../murmurline');
const { DEFAULT_CHANNEL } = require('./protocol');
const { withCaptionsDefaults } = require('../options');
const { modelProgressEvents } = require('../model_progress');
const { invalidOption, MurmurlineError } = require('../errors');

// Electron from the app, unless a test hands its stand-ins.
function electronModule(given) {
  return given || require('electron');
}

// What a page sent instead of samples, named by its kind only (never its content).
function kindOf(value) {
  if (value === null || value === undefined) return String(value);
  if (typeof value !== 'object') return `a ${typeof value}`;
  return `a${/^[AEIOU]/.test(value.constructor?.name ?? '') ? 'n' : ''} ${value.constructor?.name ?? 'object'}`;
}

// What a session holds for the program by default: the page's helper keeps at most 8 frames in flight.
const MAX_WAITING_FRAMES = 16;
const MAX_WAITING_BYTES = 8 * 1024 * 1024;

/**
 * One page's run, over `port` (a MessagePortMain). Frames ({ type: 'frame',
 * timestampMs, samples }) go to the program in order, each answered with
 * { type: 'taken' } once the pipe took it; { type: 'end' } ends the audio.
 * A page that sends more than `limits` allow before the program took them
 * (a page that does not wait for 'taken') ends its session. Every failure,
 * the model's included, reaches the page as { type: 'failed' }.
 */
class CaptionsSession {
  constructor(port, { model, murmurline, limits }) {
    this.port = port;
    this.limits = limits;
    this.run = null;
    this.stopped = false;
    this.ended = false;
    this.waitingFrames = 0;
    this.waitingBytes = 0;
    // In order, each once the one before is in the pipe; a failure ends it all.
    this.writing = this.startRun(model, murmurline);
    this.writing.catch((error) => this.fail(error.reason || 'notStarted', error.message));
    port.on('message', ({ data }) => this.received(data));
    // The page's end closed (the page went away): nothing is left to tell.
    port.on('close', () => {
      this.stopped = true;
      if (this.run) this.run.kill();
    });
    port.start();
  }

  post(message) {
    if (!this.stopped) this.port.postMessage(message);
  }

  // The page always hears how its run ended: its exit, its failure, or that it was stopped.
  finish(last) {
    if (this.stopped) return;
    this.post(last);
    this.stopped = true;
    if (this.run) this.run.kill();
    this.port.close();
  }

  stop() {
    this.finish({ type: 'failed', reason: 'stopped', message: 'the main process ended the captions' });
  }

  fail(reason, message) {
    this.finish({ type: 'failed', reason, message });
  }

  async startRun(model, murmurline) {
    let modelPath;
    try {
      modelPath = typeof model === 'function' ? await model({ onProgress: modelProgressEvents((m) => this.post(m)) }) : model;
    } catch (error) {
      throw new MurmurlineError(`the model is not available: ${error.message}`, { reason: 'modelUnavailable', cause: error });
    }
    if (this.stopped) throw new MurmurlineError('the page went away', { reason: 'stopped' });
    const run = startMurmurline(withCaptionsDefaults({ ...murmurline, model: modelPath, quiet: true }));
    this.run = run;
    for (const name of PAGE_EVENTS) run.on(name, (event) => this.post(event));
    run.exited.then(({ status }) => this.finish({ type: 'exit', status }), (error) => this.fail(error.reason, error.message));
    return run;
  }

  received(data) {
    if (this.stopped || this.ended || !data || typeof data !== 'object') return;
    if (data.type === 'end') {
      this.ended = true;
      this.writing = this.writing.then((live) => live.end({ flush: true })).catch(() => {});
      return;
    }
    if (data.type !== 'frame') return;
    const refusal = frameRefusal(data.samples);
    if (refusal) {
      this.fail('badFrame', refusal);
      return;
    }
    this.queueFrame(data);
  }

  queueFrame({ samples, timestampMs }) {
    // Every frame the main process holds is the page's to bound: past the limits the session ends, and
    // what it held goes with it.
    const { limits } = this;
    this.waitingFrames += 1;
    this.waitingBytes += samples.byteLength;
    if (this.waitingFrames > limits.frames || this.waitingBytes > limits.bytes) {
      this.fail('overrun', `the page sent more than ${limits.frames} frames or ${limits.bytes} bytes the program had not `
        + 'taken: wait for each send() to resolve (openCaptionsPort does)');
      return;
    }
    this.writing = this.writing.then(async (live) => {
      await live.writeAudio(samples, timestampMs);
      this.waitingFrames -= 1;
      this.waitingBytes -= samples.byteLength;
      this.post({ type: 'taken' });
      return live;
    });
    this.writing.catch((error) => this.fail(error.reason || 'badFrame', error.message));
  }
}

// Why a frame's samples cannot be the program's, or null when they can.
function frameRefusal(samples) {
  if (!(samples instanceof Float32Array)) return `a frame's samples must be a Float32Array, not ${kindOf(samples)}`;
  // Electron gives a transferred ArrayBuffer to the main process empty: only copies arrive.
  if (samples.length === 0) return 'a frame arrived without its samples: send frames as copies (openCaptionsPort does), never transferred';
  return null;
}

/**
 * Serves `window`'s captions: call it before the window loads. The page asks
 * for its port when it is ready (openCaptionsPort, through the preload's
 * exposeCaptionsPort); each request from this window starts a run, ending the
 * one before. A navigation, a crashed page or the closed window ends the run.
 * Options: `murmurline` (the run's options), `model` (a path, or a function
 * that resolves to one, such as ({ onProgress }) => ensureModel('base.en',
 * { onProgress }): its progress reaches the page as { type: 'model', stage,
 * received, total }, and its failure is told to the page), `channel` (the IPC channel, as the preload's),
 * `origins` (the origins whose frames of this window are answered, as
 * senderFrame.origin gives them, such as 'app://bundle'; by default only the main frame is, of
 * whatever origin it holds). Any other frame's request is ignored: a subframe
 * or a site the window was navigated to would hear the microphone.
 * `maxWaitingFrames` (16) and `maxWaitingBytes` (8 MiB) bound what a page may
 * have sent that the program has not taken yet; past them its session ends
 * ({ type: 'failed', reason: 'overrun' }).
 * Gives { close() } (stop serving and end the run) and `session` (the current one).
 */
function serveCaptions(window, {
  murmurline = {}, model, channel = DEFAULT_CHANNEL, origins, maxWaitingFrames = MAX_WAITING_FRAMES,
  maxWaitingBytes = MAX_WAITING_BYTES, electron,
} = {}) {
  if (typeof model !== 'function' && typeof model !== 'string' && typeof murmurline.model !== 'string') {
    throw invalidOption(TypeError, 'model must be a path, or a function that resolves to one (or murmurline.model a path)');
  }
  if (origins !== undefined && (!Array.isArray(origins) || !origins.every((o) => typeof o === 'string'))) {
    throw invalidOption(TypeError, 'origins must list the origins whose frames are answered, such as "app://bundle"');
  }
  for (const [name, value] of [['maxWaitingFrames', maxWaitingFrames], ['maxWaitingBytes', maxWaitingBytes]]) {
    if (!Number.isSafeInteger(value) || value < 1) throw invalidOption(RangeError, `${name} must be a positive integer`);
  }
  const limits = { frames: maxWaitingFrames, bytes: maxWaitingBytes };
  const { ipcMain, MessageChannelMain } = electronModule(electron);
  const contents = window.webContents;
  let session = null;
  const end = () => {
    if (session) session.stop();
    session = null;
  };
  // The frame a request came from, if it is one this window answers.
  const answeredFrame = (event) => {
    // Another window's request is not this window's to answer.
    if (event.sender !== contents) return null;
    // Gone (navigated or destroyed) since it asked: no one to answer.
    const frame = event.senderFrame;
    if (!frame) return null;
    if (origins) return origins.includes(frame.origin) ? frame : null;
    // The main frame is the one without a parent (WebFrameMain objects need not be the same object twice).
    return frame.parent === null ? frame : null;
  };
  const onRequest = (event) => {
    const frame = answeredFrame(event);
    if (!frame) return;
    end();
    const { port1, port2 } = new MessageChannelMain();
    session = new CaptionsSession(port1, { model: model ?? murmurline.model, murmurline, limits });
    frame.postMessage(channel, null, [port2]);
  };
  const close = () => {
    end();
    ipcMain.removeListener(channel, onRequest);
    contents.removeListener('did-navigate', end);
    contents.removeListener('render-process-gone', end);
  };
  ipcMain.on(channel, onRequest);
  contents.on('did-navigate', end);
  contents.on('render-process-gone', end);
  window.once('closed', close);
  return {
    close,
    get session() {
      return session;
    },
  };
}

module.exports = { serveCaptions };
