'use strict';
// A WebSocket bridge between pages and murmurline: one run per connection,
// frames in, events out, with the host deciding everything that matters.
const http = require('node:http');
const { WebSocketServer } = require('ws');
const { checkBridgeOptions, allowedOptions } = require('./bridge_options');
const { admitUpgrades } = require('./bridge_admission');
const { BridgeSession, CLOSE_CODES } = require('./bridge_session');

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
 *   server          an http.Server to attach to (at `path`, exactly as written, query aside:
 *                   /./murmurline is the host's, as is every other upgrade); else one of its
 *                   own on host and port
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
  const { HEADER_BYTES, readFrameMessage } = await import('./browser/frame_message.mjs');
  const ownServer = !server;
  const httpServer = server || http.createServer((req, res) => res.writeHead(404).end());
  if (ownServer) await new Promise((resolve, reject) => httpServer.once('error', reject).listen(port, host, resolve));

  // Runs, and models being fetched for a run, each hold a place of maxRuns; so do upgrades waiting for authorize().
  const places = { runs: new Set(), fetching: 0, waiting: new Set(), taken() { return this.runs.size + this.fetching; } };
  // The host's hooks fail on the host's side only: told to the host, never unhandled.
  const hookFailed = (hook, request, error) => {
    if (!onHookError) return;
    try {
      onHookError(error, { hook, request });
    } catch {
      // A failing report of a failure has nowhere left to go.
    }
  };
  const bridge = { murmurline, allowed, model, onRun, hookFailed, places, maxBufferedBytes, idleTimeoutMs, stallTimeoutMs,
    pingIntervalMs, closeTimeoutMs, readFrame: readFrameMessage };
  const wss = new WebSocketServer({ noServer: true, maxPayload: HEADER_BYTES + maxFrameSamples * 4 });
  wss.on('connection', (socket, request) => new BridgeSession(socket, request, bridge).open());
  const onUpgrade = admitUpgrades({ path, origins, maxRuns, authorize, authorizeTimeoutMs, hookFailed, places,
    upgrade: (request, socket, head) => wss.handleUpgrade(request, socket, head, (ws) => wss.emit('connection', ws, request)) });
  httpServer.on('upgrade', onUpgrade);

  const address = httpServer.address();
  return {
    url: `ws://${address.family === 'IPv6' ? `[${address.address}]` : address.address}:${address.port}${path}`,
    get runs() {
      return places.taken();
    },
    /** Disconnects every page, stops every run and waits for them; closes the server if it is the bridge's own. */
    async close() {
      httpServer.off('upgrade', onUpgrade);
      for (const socket of wss.clients) socket.terminate();
      // An authorize() that has not answered would hold the server's close until its deadline.
      for (const socket of places.waiting) socket.destroy();
      await Promise.all([...places.runs].map((run) => run.kill()));
      await new Promise((resolve) => wss.close(resolve));
      if (ownServer) await new Promise((resolve) => httpServer.close(resolve));
    },
  };
}

module.exports = { startBridge, CLOSE_CODES };
