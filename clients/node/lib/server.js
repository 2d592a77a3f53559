'use strict';
// A WebSocket bridge between pages and murmurline: one run per connection,
// frames in, events out, with the host deciding everything that matters.
const http = require('node:http');
const { WebSocketServer } = require('ws');
const { startMurmurline, MAX_FRAME_SAMPLES, PAGE_EVENTS } = require('./murmurline');
const { buildArguments, withCaptionsDefaults } = require('./options');
const { modelProgressEvents } = require('./model_progress');

const HEADER_BYTES = 8;
// Frames received but not yet taken by the program; past this the socket stops reading.
const MAX_PENDING_FRAMES = 16;
// The options no page may ever choose.
const HOST_ONLY_OPTIONS = ['executable', 'arguments', 'model', 'vadModel', 'signal', 'ownProcessGroup'];

/** Close codes the bridge uses besides 1000 (normal). */
const CLOSE_CODES = Object.freeze({
  policy: 1008, // an option the host does not allow, a malformed message, or no audio for too long
  tooBig: 1009, // a frame larger than the host allows (ws closes with it itself)
  failed: 1011, // the program failed
  behind: 1013, // the program took no frame for too long while the page's frames waited for it
});

function checkTime(value, name) {
  if (!Number.isInteger(value) || value < 1 || value > 2 ** 31 - 1) {
    throw new RangeError(`${name} must be a whole number of milliseconds from 1 to ${2 ** 31 - 1}`);
  }
}

/**
 * The options a page may set, as { name: { min, max, values } }: from names, or
 * from { name, min, max } (numbers) and { name, values } (the allowed values).
 */
function allowedOptions(clientOptions) {
  if (!Array.isArray(clientOptions)) throw new TypeError('clientOptions must be an array of option names or { name, min, max, values }');
  const allowed = {};
  for (const entry of clientOptions) {
    const rule = typeof entry === 'string' ? { name: entry } : entry;
    if (!rule || typeof rule.name !== 'string') {
      throw new TypeError('each of clientOptions is an option name or { name, min, max, values }');
    }
    if (HOST_ONLY_OPTIONS.includes(rule.name)) throw new TypeError(`a page may never choose ${rule.name}`);
    for (const bound of ['min', 'max']) {
      if (rule[bound] !== undefined && !Number.isFinite(rule[bound])) throw new TypeError(`${rule.name}'s ${bound} must be a number`);
    }
    if (rule.values !== undefined && !Array.isArray(rule.values)) throw new TypeError(`${rule.name}'s values must be an array`);
    allowed[rule.name] = rule;
  }
  return allowed;
}

function checkBridgeOptions({ origins, maxRuns, maxFrameSamples, murmurline, authorize, onRun, onHookError, idleTimeoutMs,
  stallTimeoutMs, pingIntervalMs, closeTimeoutMs, authorizeTimeoutMs, model }) {
  if (!Array.isArray(origins) || !origins.every((o) => typeof o === 'string')) {
    throw new TypeError('origins must list the pages\' origins, such as "http://127.0.0.1:8080"');
  }
  if (!Number.isInteger(maxRuns) || maxRuns < 1) throw new RangeError('maxRuns must be a positive integer');
  if (!Number.isInteger(maxFrameSamples) || maxFrameSamples < 1 || maxFrameSamples > MAX_FRAME_SAMPLES) {
    throw new RangeError(`maxFrameSamples must be an integer from 1 to ${MAX_FRAME_SAMPLES}`);
  }
  for (const [name, hook] of [['authorize', authorize], ['onRun', onRun], ['onHookError', onHookError], ['model', model]]) {
    if (hook !== undefined && typeof hook !== 'function') throw new TypeError(`${name} must be a function`);
  }
  checkTime(idleTimeoutMs, 'idleTimeoutMs');
  checkTime(stallTimeoutMs, 'stallTimeoutMs');
  checkTime(pingIntervalMs, 'pingIntervalMs');
  checkTime(closeTimeoutMs, 'closeTimeoutMs');
  checkTime(authorizeTimeoutMs, 'authorizeTimeoutMs');
  // The host's own options are checked now, not at the first connection (the model, when a function gives it, to come).
  buildArguments(model ? { ...murmurline, model: 'the model to come' } : murmurline);
}

// The options a page asked for in the connection's query, if the host allows them all, each within its rule.
function pageOptions(url, allowed) {
  const chosen = {};
  for (const [name, text] of new URL(url, 'http://bridge').searchParams) {
    const rule = Object.hasOwn(allowed, name) ? allowed[name] : null;
    if (!rule) throw new Error(`option ${name} is not allowed`);
    const number = Number(text);
    const value = text !== '' && Number.isFinite(number) ? number : text === 'true' ? true : text === 'false' ? false : text;
    if ((rule.min !== undefined && !(value >= rule.min)) || (rule.max !== undefined && !(value <= rule.max))) {
      throw new RangeError(`option ${name} must be from ${rule.min ?? '-'} to ${rule.max ?? '-'} here`);
    }
    if (rule.values !== undefined && !rule.values.includes(value)) throw new RangeError(`option ${name} may not be ${text.slice(0, 40)} here`);
    chosen[name] = value;
  }
  return chosen;
}

// A request's path as the page wrote it, its query aside.
function pathAsWritten(url) {
  const query = url.indexOf('?');
  return query === -1 ? url : url.slice(0, query);
}

// What a page is told of a failed run: the reason and the status, never the
// program's own words (they hold the host's paths, its model's name).
function failureForPage(error) {
  const reason = error.reason || 'unexpected exit';
  return {
    type: 'failed', reason, status: error.status ?? null, signal: error.signal ?? null,
    message: `murmurline failed (${reason}${typeof error.status === 'number' ? `, exit status ${error.status}` : ''})`,
  };
}

// The refusal the host's authorize() gave: only true admits (a hook that forgets to return refuses);
// a number is that status; anything else is 403.
function refusalOf(answer) {
  if (answer === true) return null;
  if (Number.isInteger(answer) && answer >= 400 && answer <= 599) return answer;
  return 403;
}

/**
 * Starts a bridge. Options:
 *   murmurline      the run's options (model, executable, step, ...), fixed by the host
 *   origins         the pages allowed to connect (their Origin header, exactly); no others
 *   authorize       (request) => true | false | status, or a promise of one: the host's own
 *                   check of a connection (a session cookie, a token); only true admits, a
 *                   status refuses with it, anything else with 403; a throw is 500
 *   authorizeTimeoutMs an authorize() that has not settled by then refuses with 503 (default 5000)
 *   onRun           (run, { request, url }) for each run as it starts: the host sees its events
 *   model           ({ onProgress, signal, request }) => path, or a promise of one: each run's model,
 *                   fetched as the run starts (such as ensureModel('base.en', { onProgress,
 *                   signal })); what it hands onProgress reaches the page as { type: 'model',
 *                   stage, received, total }, the page's frames wait meanwhile, `signal`
 *                   aborts when the page leaves, and its failure ends the run as
 *                   'model unavailable' (1011), told to onHookError; else murmurline.model
 *   onHookError     (error, { hook, request }) for each throw or rejection of authorize, onRun or
 *                   model: the bridge goes on (the page is refused, or its run goes on)
 *   clientOptions   murmurline options a page may set in the URL's query: names, or
 *                   { name, min, max } and { name, values } to bound them (default none;
 *                   never the program, the model or extra arguments)
 *   maxRuns         concurrent runs (default 2); more connections are refused
 *   maxFrameSamples largest frame a page may send (default 16000, one second)
 *   idleTimeoutMs   a connection that sends no frame for this long is closed (default 30000); it
 *                   counts only while the socket is read, never while frames wait for the program
 *   stallTimeoutMs  while frames wait, a program that takes none for this long is stopped and its
 *                   page closed with 1013 (default idleTimeoutMs)
 *   pingIntervalMs  a page that does not answer a ping within this is cut off (default 10000)
 *   closeTimeoutMs  a page that does not answer a close within this is cut off (default 2000)
 *   server          an http.Server to attach to (at `path`; every other upgrade is left to
 *                   the host's own handlers); else one of its own on. Only the path exactly as
                   written (query aside) is the bridge's: /./murmurline is the host's
 *   host, port      (default 127.0.0.1, and a free port)
 *   path            the WebSocket's path (default /murmurline)
 *   maxBufferedBytes events waiting for a page that does not read them, before it is
 *                   disconnected (default 1 MiB)
 * Resolves to { url, runs (the live count), close() }.
 *
 * The protocol: a binary message is one frame (float64 timestamp in ms, then float32
 * samples, little-endian); the text message {"type":"end"} ends the audio (the last
 * step is completed with silence). Text messages back are the run's events as JSON
 * ('ready', 'segment', 'done', 'errorEvent', 'fallingBehind'), then
 * {"type":"exit","status":0} and a normal close, or {"type":"failed",...} and close 1011.
 */
async function startBridge({
  murmurline, origins, clientOptions = [], maxRuns = 2, maxFrameSamples = 16000, server, host = '127.0.0.1', port = 0,
  path = '/murmurline', maxBufferedBytes = 1024 * 1024, authorize, onRun, onHookError, idleTimeoutMs = 30000,
  stallTimeoutMs = idleTimeoutMs, pingIntervalMs = 10000, closeTimeoutMs = 2000, authorizeTimeoutMs = 5000, model,
} = {}) {
  checkBridgeOptions({ origins, maxRuns, maxFrameSamples, murmurline, authorize, onRun, onHookError, idleTimeoutMs,
    stallTimeoutMs, pingIntervalMs, closeTimeoutMs, authorizeTimeoutMs, model });
  const allowed = allowedOptions(clientOptions);
  const ownServer = !server;
  const httpServer = server || http.createServer((req, res) => res.writeHead(404).end());
  if (ownServer) await new Promise((resolve, reject) => httpServer.once('error', reject).listen(port, host, resolve));

  const runs = new Set();
  // Connections waiting for the host's authorize(), and for their model: they count against maxRuns too.
  let admitting = 0;
  let fetching = 0;
  const wss = new WebSocketServer({ noServer: true, maxPayload: HEADER_BYTES + maxFrameSamples * 4 });

  // Only this path's upgrades are the bridge's; the host's other WebSocket endpoints keep theirs.
  const refuse = (socket, status) => {
    socket.end(`HTTP/1.1 ${status} ${http.STATUS_CODES[status] || 'Refused'}\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`);
  };
  // The host's hooks fail on the host's side only: told to the host, never unhandled.
  const hookFailed = (hook, request, error) => {
    if (!onHookError) return;
    try {
      onHookError(error, { hook, request });
    } catch {
      // A failing report of a failure has nowhere left to go.
    }
  };
  // The host's answer for this connection, as a refusal (null admits): a throw is 500, no answer
  // within the deadline 503, and a page that left meanwhile needs none (undefined).
  const admission = (request, socket) => new Promise((resolve) => {
    const settle = (refusal) => {
      clearTimeout(deadline);
      socket.removeListener('end', left).removeListener('close', left);
      resolve(refusal);
    };
    // The page's end of the connection closing (its 'end': the socket itself stays half open).
    const left = () => settle(undefined);
    const deadline = setTimeout(() => settle(503), authorizeTimeoutMs);
    socket.once('end', left).once('close', left);
    Promise.resolve().then(() => authorize(request)).then((answer) => settle(refusalOf(answer)), (error) => {
      hookFailed('authorize', request, error);
      settle(500);
    });
  });
  const admit = async (request, socket, head) => {
    socket.on('error', () => socket.destroy());
    if (!origins.includes(request.headers.origin)) return refuse(socket, 403);
    if (runs.size + admitting + fetching >= maxRuns) return refuse(socket, 503);
    if (authorize) {
      admitting += 1;
      let refusal;
      try {
        refusal = await admission(request, socket);
      } finally {
        admitting -= 1;
      }
      // A page that left is done with: its half-open socket would hold the server's close.
      if (refusal === undefined || socket.destroyed) return socket.destroy();
      if (refusal !== null) return refuse(socket, refusal);
      if (runs.size + fetching >= maxRuns) return refuse(socket, 503);
    }
    // Without an asynchronous check of its own, ws completes the upgrade at once: the run is counted now.
    return wss.handleUpgrade(request, socket, head, (ws) => wss.emit('connection', ws, request));
  };
  // Only the path exactly as written is the bridge's: a normalised one (/./murmurline, /%2e/murmurline,
  // http://host/murmurline) may be a host handler's too, and two upgrades of one socket end the host.
  const onUpgrade = (request, socket, head) => {
    if (pathAsWritten(request.url) !== path) return;
    admit(request, socket, head).catch(() => socket.destroy());
  };
  httpServer.on('upgrade', onUpgrade);

  // Every close is bounded: a page that does not answer it is cut off.
  const closeSocket = (socket, code, reason) => {
    socket.close(code, reason);
    setTimeout(() => socket.terminate(), closeTimeoutMs).unref();
  };

  // The page's own options are named; anything else would speak of the host.
  const refuseOptions = (socket, error) => {
    const said = error instanceof TypeError || error instanceof RangeError || /^option /.test(error.message)
      ? error.message : 'the run could not start';
    closeSocket(socket, CLOSE_CODES.policy, said.slice(0, 120));
  };

  wss.on('connection', async (socket, request) => {
    const send = (message) => {
      if (socket.readyState !== socket.OPEN) return;
      if (socket.bufferedAmount > maxBufferedBytes) {
        // A page that reads nothing must not make the host hold everything.
        socket.terminate();
        return;
      }
      socket.send(JSON.stringify(message));
    };
    let runOptions;
    try {
      runOptions = withCaptionsDefaults({ ...murmurline, ...pageOptions(request.url, allowed), quiet: true });
    } catch (error) {
      refuseOptions(socket, error);
      return;
    }
    if (typeof model === 'function') {
      // The model first, its progress told to the page; the page's frames wait unread meanwhile.
      fetching += 1;
      socket.pause();
      const gone = new AbortController();
      socket.once('close', () => gone.abort());
      try {
        runOptions.model = await model({ onProgress: modelProgressEvents(send), signal: gone.signal, request });
      } catch (error) {
        hookFailed('model', request, error);
        send({ type: 'failed', reason: 'model unavailable', status: null, signal: null, message: 'the model is not available' });
        closeSocket(socket, CLOSE_CODES.failed, 'the model is not available');
        return;
      } finally {
        fetching -= 1;
      }
      if (socket.readyState !== socket.OPEN) return;
      socket.resume();
    }
    serveRun(socket, request, runOptions, send);
  });

  // One page's run, once its model is there.
  const serveRun = (socket, request, runOptions, send) => {
    let run;
    try {
      run = startMurmurline(runOptions);
    } catch (error) {
      refuseOptions(socket, error);
      return;
    }
    runs.add(run);
    for (const name of PAGE_EVENTS) run.on(name, send);
    if (onRun) {
      // Called at once, so that the host hears every event; its failing is the host's: the page's run goes on.
      try {
        const result = onRun(run, { request, url: request.url });
        if (result && typeof result.then === 'function') result.then(undefined, (error) => hookFailed('onRun', request, error));
      } catch (error) {
        hookFailed('onRun', request, error);
      }
    }

    // Frames go to the program in order; while too many wait, the socket is not read.
    let writing = Promise.resolve();
    let pending = 0;
    let paused = false;
    let ended = false;
    const fail = (message, code = CLOSE_CODES.policy) => {
      ended = true;
      closeSocket(socket, code, message.slice(0, 120));
      // The run is over now, not when the page gets round to closing.
      run.kill();
    };

    // A page that sends no audio, or no longer answers, frees its slot; so does a program that takes
    // nothing. While the socket is not read, the page's silence cannot be told: only the program's counts.
    let idle = null;
    const stillHere = () => {
      clearTimeout(idle);
      if (ended) return;
      idle = paused
        ? setTimeout(() => fail(`murmurline is behind: no frame taken for ${stallTimeoutMs / 1000} s`, CLOSE_CODES.behind),
          stallTimeoutMs)
        : setTimeout(() => fail(`no audio for ${idleTimeoutMs / 1000} s`), idleTimeoutMs);
    };
    // From the moment the program is ready: a page may wait for that before it sends.
    run.ready.then(stillHere, () => {});
    let answered = true;
    socket.on('pong', () => { answered = true; });
    const liveness = setInterval(() => {
      // A paused socket reads no pong either: the page is asked again once it is read.
      if (paused) return;
      if (!answered) {
        socket.terminate();
        return;
      }
      answered = false;
      socket.ping();
    }, pingIntervalMs);
    const setPaused = (value) => {
      paused = value;
      if (value) socket.pause();
      else {
        answered = true;
        socket.resume();
      }
      stillHere();
    };

    socket.on('message', (data, isBinary) => {
      if (ended) return;
      if (!paused) stillHere();
      if (!isBinary) {
        let message = null;
        try {
          message = JSON.parse(data.toString('utf8'));
        } catch {
          // not JSON: refused below
        }
        if (!message || message.type !== 'end') return fail('the only text message is {"type":"end"}');
        ended = true;
        clearTimeout(idle);
        writing = writing.then(() => run.end({ flush: true })).catch(() => {});
        return;
      }
      if (data.length < HEADER_BYTES + 4 || (data.length - HEADER_BYTES) % 4 !== 0) return fail('a frame is a timestamp and whole samples');
      const timestampMs = data.readDoubleLE(0);
      // Float32Array needs aligned memory; ws hands over a fresh buffer, copied only when it is not aligned.
      const payload = data.subarray(HEADER_BYTES);
      const samples = payload.byteOffset % 4 === 0
        ? new Float32Array(payload.buffer, payload.byteOffset, payload.length / 4)
        : new Float32Array(Uint8Array.from(payload).buffer);
      pending += 1;
      if (pending > MAX_PENDING_FRAMES && !paused) setPaused(true);
      writing = writing.then(() => run.writeAudio(samples, timestampMs)).catch((error) => {
        // writeAudio refuses a frame it cannot take (a sample or a time) in words that name it: the page hears them.
        if (error instanceof TypeError || error instanceof RangeError) fail(error.message);
      }).finally(() => {
        pending -= 1;
        if (!paused) return;
        if (pending <= MAX_PENDING_FRAMES / 2) setPaused(false);
        // The program took a frame: it is behind, not stalled.
        else stillHere();
      });
    });
    socket.on('close', () => {
      clearTimeout(idle);
      clearInterval(liveness);
      // The page went away: nothing will end the input, so the run stops here.
      run.kill();
    });
    socket.on('error', () => socket.terminate());
    run.exited.then(({ status }) => {
      send({ type: 'exit', status });
      closeSocket(socket, 1000);
    }, (error) => {
      send(failureForPage(error));
      closeSocket(socket, CLOSE_CODES.failed, 'murmurline failed');
    }).finally(() => {
      clearTimeout(idle);
      runs.delete(run);
    });
  };

  const address = httpServer.address();
  return {
    url: `ws://${address.family === 'IPv6' ? `[${address.address}]` : address.address}:${address.port}${path}`,
    get runs() {
      return runs.size + fetching;
    },
    /** Disconnects every page, stops every run and waits for them; closes the server if it is the bridge's own. */
    async close() {
      httpServer.off('upgrade', onUpgrade);
      for (const socket of wss.clients) socket.terminate();
      await Promise.all([...runs].map((run) => run.kill()));
      await new Promise((resolve) => wss.close(resolve));
      if (ownServer) await new Promise((resolve) => httpServer.close(resolve));
    },
  };
}

module.exports = { startBridge, CLOSE_CODES };
