// The page's half of captions in an Electron window: asks the main process
// (serveCaptions) for a port through the preload (exposeCaptionsPort), then
// sends frames on it as copies, never transferred (Electron hands a buffer
// transferred to the main process over empty), with back-pressure.

// As lib/electron/protocol.js says them for the main process and the preload.
const DEFAULT_CHANNEL = 'murmurline-captions';
const DEFAULT_EXPOSED_NAME = 'murmurlineCaptions';

/**
 * Resolves to { send(frame), end(), close() } once the main process gave the
 * port: the first one posted by this window itself, from its own origin.
 * `onEvent` hears the run's events ('ready', 'segment', 'done', ..., then
 * { type: 'exit' } or { type: 'failed', reason, message }). send() resolves
 * once the frame is posted: at most `maxFramesInFlight` wait in the main
 * process (which ends a session that sends more), later ones wait here, in
 * order; it rejects once the run has ended. As startCapture's onFrame, a slow
 * main process makes the capture's queue drop the oldest frames.
 */
export async function openCaptionsPort({
  onEvent, maxFramesInFlight = 8, timeoutMs = 10000, name = DEFAULT_EXPOSED_NAME, channel = DEFAULT_CHANNEL,
  target = globalThis.window,
} = {}) {
  const exposed = target && target[name];
  if (!exposed || typeof exposed.requestPort !== 'function') {
    throw new Error(`no ${name}.requestPort in this page: call exposeCaptionsPort() in the window's preload`);
  }
  const port = await requestPort(target, exposed, { channel, timeoutMs });

  let inFlight = 0;
  let ended = null;
  const waiting = [];
  port.onmessage = ({ data }) => {
    if (data && data.type === 'taken') {
      // The place passes straight to the next frame waiting, so that none overtakes it.
      const next = waiting.shift();
      if (next) next.resolve();
      else inFlight -= 1;
      return;
    }
    if (data && (data.type === 'exit' || data.type === 'failed')) {
      ended = new Error(data.type === 'exit' ? 'the run has ended' : `the run failed: ${data.message}`);
      for (const next of waiting.splice(0)) next.reject(ended);
    }
    if (onEvent) onEvent(data);
  };
  return {
    async send({ timestampMs, samples }) {
      if (ended) throw ended;
      if (inFlight >= maxFramesInFlight || waiting.length > 0) {
        await new Promise((resolve, reject) => waiting.push({ resolve, reject }));
      } else {
        inFlight += 1;
      }
      // A copy (no transfer list): only copies reach the main process whole.
      port.postMessage({ type: 'frame', timestampMs, samples });
    },
    end() {
      if (!ended) port.postMessage({ type: 'end' });
    },
    close() {
      port.close();
    },
  };
}

// Asks the main process for the port, through the preload, and takes the first one posted by this window
// itself, from its own origin.
function requestPort(target, exposed, { channel, timeoutMs }) {
  return new Promise((resolve, reject) => {
    const onMessage = (event) => {
      // Only the preload posts from this window and its origin: an iframe, an opener or an ad posting
      // the same words with a port of its own would hear the microphone and speak the captions.
      if (event.source !== target || event.origin !== target.location.origin) return;
      if (event.data !== channel || !event.ports || event.ports.length !== 1) return;
      clearTimeout(timer);
      target.removeEventListener('message', onMessage);
      resolve(event.ports[0]);
    };
    const timer = setTimeout(() => {
      target.removeEventListener('message', onMessage);
      reject(new Error(`no captions port from the main process within ${timeoutMs / 1000} s: `
        + 'is serveCaptions(window) called before the window loads?'));
    }, timeoutMs);
    target.addEventListener('message', onMessage);
    exposed.requestPort();
  });
}
