'use strict';
// A WebSocket bridge between pages and murmurline: one run per connection,
// frames in, events out, with the host deciding everything that matters.
const http = require('node:http');
const { WebSocketServer } = require('ws');
const { startMurmurline, MAX_FRAME_SAMPLES } = require('./murmurline');
const { buildArguments } = require('./options');
const { checkSamples, checkTimestamp } = require('./frame_checks');

const HEADER_BYTES = 8;
// Frames received but not yet taken by the program; past this the socket stops reading.
const MAX_PENDING_FRAMES = 16;

/** Close codes the bridge uses besides 1000 (normal). */
const CLOSE_CODES = Object.freeze({
  policy: 1008, // an option the host does not allow, or a malformed message
  tooBig: 1009, // a frame larger than the host allows (ws closes with it itself)
  failed: 1011, // the program failed
});

function checkBridgeOptions({ origins, maxRuns, maxFrameSamples, clientOptions, murmurline }) {
  if (!Array.isArray(origins) || !origins.every((o) => typeof o === 'string')) {
    throw new TypeError('origins must list the pages\' origins, such as "http://127.0.0.1:8080"');
  }
  if (!Number.isInteger(maxRuns) || maxRuns < 1) throw new RangeError('maxRuns must be a positive integer');
  if (!Number.isInteger(maxFrameSamples) || maxFrameSamples < 1 || maxFrameSamples > MAX_FRAME_SAMPLES) {
    throw new RangeError(`maxFrameSamples must be an integer from 1 to ${MAX_FRAME_SAMPLES}`);
  }
  if (!Array.isArray(clientOptions)) throw new TypeError('clientOptions must be an array of option names');
  for (const name of clientOptions) {
    if (['executable', 'arguments', 'model', 'vadModel', 'signal', 'ownProcessGroup'].includes(name)) {
      throw new TypeError(`a page may never choose ${name}`);
    }
  }
  // The host's own options are checked now, not at the first connection.
  buildArguments(murmurline);
}

// The options a page asked for in the connection's query, if the host allows them all.
function pageOptions(url, allowed) {
  const chosen = {};
  for (const [name, text] of new URL(url, 'http://bridge').searchParams) {
    if (!allowed.includes(name)) throw new Error(`option ${name} is not allowed`);
    const number = Number(text);
    chosen[name] = text !== '' && Number.isFinite(number) ? number : text === 'true' ? true : text === 'false' ? false : text;
  }
  return chosen;
}

/**
 * Starts a bridge. Options:
 *   murmurline      the run's options (model, executable, step, ...), fixed by the host
 *   origins         the pages allowed to connect (their Origin header, exactly); no others
 *   clientOptions   names of murmurline options a page may set in the URL's query (default none;
 *                   never the program, the model or extra arguments)
 *   maxRuns         concurrent runs (default 2); more connections are refused
 *   maxFrameSamples largest frame a page may send (default 16000, one second)
 *   server          an http.Server to attach to (at `path`); else one of its own on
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
  path = '/murmurline', maxBufferedBytes = 1024 * 1024,
} = {}) {
  checkBridgeOptions({ origins, maxRuns, maxFrameSamples, clientOptions, murmurline });
  const ownServer = !server;
  const httpServer = server || http.createServer((req, res) => res.writeHead(404).end());
  if (ownServer) await new Promise((resolve, reject) => httpServer.once('error', reject).listen(port, host, resolve));

  const runs = new Set();
  const wss = new WebSocketServer({
    server: httpServer,
    path,
    maxPayload: HEADER_BYTES + maxFrameSamples * 4,
    verifyClient: ({ origin }, accept) => {
      if (!origins.includes(origin)) return accept(false, 403, 'origin not allowed');
      if (runs.size >= maxRuns) return accept(false, 503, 'as many runs as allowed are running');
      return accept(true);
    },
  });

  wss.on('connection', (socket, request) => {
    const send = (message) => {
      if (socket.readyState !== socket.OPEN) return;
      if (socket.bufferedAmount > maxBufferedBytes) {
        // A page that reads nothing must not make the host hold everything.
        socket.terminate();
        return;
      }
      socket.send(JSON.stringify(message));
    };
    let run;
    try {
      run = startMurmurline({ ...murmurline, ...pageOptions(request.url, clientOptions), quiet: true });
    } catch (error) {
      socket.close(CLOSE_CODES.policy, error.message.slice(0, 120));
      return;
    }
    runs.add(run);
    for (const name of ['ready', 'segment', 'done', 'errorEvent', 'fallingBehind']) run.on(name, send);

    // Frames go to the program in order; while too many wait, the socket is not read.
    let writing = Promise.resolve();
    let pending = 0;
    let frames = 0;
    let ended = false;
    const fail = (message) => {
      ended = true;
      socket.close(CLOSE_CODES.policy, message.slice(0, 120));
    };
    socket.on('message', (data, isBinary) => {
      if (ended) return;
      if (!isBinary) {
        let message = null;
        try {
          message = JSON.parse(data.toString('utf8'));
        } catch {
          // not JSON: refused below
        }
        if (!message || message.type !== 'end') return fail('the only text message is {"type":"end"}');
        ended = true;
        writing = writing.then(() => run.end({ flush: true })).catch(() => {});
        return;
      }
      if (data.length < HEADER_BYTES + 4 || (data.length - HEADER_BYTES) % 4 !== 0) return fail('a frame is a timestamp and whole samples');
      frames += 1;
      const timestampMs = data.readDoubleLE(0);
      // Float32Array needs aligned memory; ws hands over a fresh buffer, copied only when it is not aligned.
      const payload = data.subarray(HEADER_BYTES);
      const samples = payload.byteOffset % 4 === 0
        ? new Float32Array(payload.buffer, payload.byteOffset, payload.length / 4)
        : new Float32Array(Uint8Array.from(payload).buffer);
      try {
        checkTimestamp(timestampMs, frames);
        checkSamples(samples, frames);
      } catch (error) {
        return fail(error.message);
      }
      pending += 1;
      if (pending > MAX_PENDING_FRAMES) socket.pause();
      writing = writing.then(() => run.writeAudio(samples, timestampMs)).catch(() => {}).finally(() => {
        pending -= 1;
        if (pending <= MAX_PENDING_FRAMES / 2) socket.resume();
      });
    });
    socket.on('close', () => {
      // The page went away: nothing will end the input, so the run stops here.
      run.kill();
    });
    socket.on('error', () => socket.terminate());
    run.exited.then(({ status }) => {
      send({ type: 'exit', status });
      socket.close(1000);
    }, (error) => {
      send({ type: 'failed', message: error.message, reason: error.reason, status: error.status, signal: error.signal });
      socket.close(CLOSE_CODES.failed, 'murmurline failed');
    }).finally(() => runs.delete(run));
  });

  const address = httpServer.address();
  return {
    url: `ws://${address.family === 'IPv6' ? `[${address.address}]` : address.address}:${address.port}${path}`,
    get runs() {
      return runs.size;
    },
    /** Disconnects every page, stops every run and waits for them; closes the server if it is the bridge's own. */
    async close() {
      for (const socket of wss.clients) socket.terminate();
      await Promise.all([...runs].map((run) => run.kill()));
      await new Promise((resolve) => wss.close(resolve));
      if (ownServer) await new Promise((resolve) => httpServer.close(resolve));
    },
  };
}

module.exports = { startBridge, CLOSE_CODES };
