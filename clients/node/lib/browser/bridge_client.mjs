// The page's side of the WebSocket bridge (startBridge): a run per connection,
// frames out with the socket's back-pressure, the run's events in, the bridge's
// close codes as errors, and, when asked, a new run after a connection is lost.
import { frameMessage } from './frame_message.mjs';

/** What each close code of the bridge means (a browser gives 1006 for a refused handshake too). */
const CLOSE_KINDS = {
  1000: 'normal', 1001: 'going away', 1006: 'lost', 1008: 'policy', 1009: 'too big', 1011: 'failed', 1013: 'behind',
};
// Closes after which a new run may go better: the connection or the program, not the page's own frames.
const RECONNECTABLE = new Set([1001, 1006, 1011, 1013]);

/** The bridge closed the connection other than normally, or it never opened. */
export class BridgeClosedError extends Error {
  constructor(code, reason) {
    const kind = CLOSE_KINDS[code] || 'unknown';
    super(`the bridge closed the connection (${code}, ${kind}${reason ? `: ${reason}` : ''})`);
    this.name = 'BridgeClosedError';
    /** The WebSocket close code (1008 policy, 1009 too big, 1011 failed, 1013 behind, 1006 lost or refused). */
    this.code = code;
    /** The bridge's words: "no audio for 30 s", "frame 3: sample 5 is NaN, ..." */
    this.reason = reason;
    /** The code's name: 'policy', 'too big', 'failed', 'behind', 'lost', 'going away' or 'unknown'. */
    this.kind = kind;
  }
}

const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/**
 * Connects to the bridge at `url` and resolves once the connection is open to
 * { send(frame), end(), close() }. `onEvent` hears the run's events ('ready',
 * 'segment', 'done', ..., then { type: 'exit', status } or { type: 'failed' }),
 * and { type: 'reconnecting', attempt, error } before each new run. send()
 * resolves once the frame is in the socket, waiting while more than
 * `maxBufferedBytes` wait there; it rejects with a BridgeClosedError once the
 * connection is over. end() sends the end of the audio and resolves to the
 * run's exit event once the bridge closes normally. With `reconnect`
 * ({ attempts, delayMs }), a connection lost, a failed program or one that
 * was behind starts a new run, up to `attempts` times in a row, and frames
 * wait meanwhile; a policy close (the page's own frames) never reconnects.
 */
export async function connectBridge(url, {
  onEvent, maxBufferedBytes = 256 * 1024, reconnect = null, WebSocketClass = globalThis.WebSocket,
} = {}) {
  if (reconnect !== null && (!Number.isInteger(reconnect.attempts) || reconnect.attempts < 1
      || !(reconnect.delayMs >= 0))) {
    throw new TypeError('reconnect must be { attempts: a positive integer, delayMs: milliseconds }');
  }
  let socket = null;
  let closed = null;   // the BridgeClosedError once the last connection is over
  let ending = false;
  let exit = null;
  let opening = null;  // resolves once a (new) connection is open
  let failures = 0;
  let finished;
  const done = new Promise((resolve, reject) => { finished = { resolve, reject }; });
  done.catch(() => {});

  const open = () => new Promise((resolve, reject) => {
    const next = new WebSocketClass(url);
    next.binaryType = 'arraybuffer';
    let opened = false;
    next.onopen = () => {
      opened = true;
      socket = next;
      resolve();
    };
    next.onmessage = ({ data }) => {
      let event;
      try {
        event = JSON.parse(data);
      } catch {
        return;
      }
      if (event && event.type === 'ready') failures = 0;
      if (event && event.type === 'exit') exit = event;
      if (onEvent) onEvent(event);
    };
    next.onclose = ({ code, reason }) => {
      const error = new BridgeClosedError(code, reason);
      if (!opened) {
        reject(error);
        return;
      }
      if (code === 1000 && ending) {
        closed = new BridgeClosedError(code, 'the run has ended');
        finished.resolve(exit);
        return;
      }
      if (reconnect && !ending && RECONNECTABLE.has(code) && failures < reconnect.attempts) {
        failures += 1;
        if (onEvent) onEvent({ type: 'reconnecting', attempt: failures, error });
        opening = retry(error);
        // A send or end waiting for it hears the failure; done says it too.
        opening.catch(() => {});
        return;
      }
      closed = error;
      finished.reject(error);
    };
  });
  // A new run after `delayMs`, again while attempts are left; the last refusal is final.
  const retry = async (error) => {
    let last = error;
    while (failures <= reconnect.attempts) {
      await wait(reconnect.delayMs);
      try {
        await open();
        return;
      } catch (refused) {
        last = refused;
        failures += 1;
      }
    }
    closed = last;
    finished.reject(last);
    throw last;
  };

  await open();
  return {
    async send(frame) {
      for (;;) {
        if (closed) throw closed;
        if (opening) {
          await opening;
          opening = null;
          continue;
        }
        if (socket.readyState !== WebSocketClass.OPEN) {
          // Its close is on its way: the next turn says how it ended.
          await wait(10);
          continue;
        }
        if (socket.bufferedAmount <= maxBufferedBytes) break;
        await wait(20);
      }
      socket.send(frameMessage(frame));
    },
    async end() {
      if (closed) throw closed;
      if (opening) await opening;
      ending = true;
      socket.send(JSON.stringify({ type: 'end' }));
      return done;
    },
    close() {
      ending = true;
      if (socket) socket.close(1000);
    },
    /** Settles once the last connection is over: the exit event, or the BridgeClosedError. */
    done,
  };
}
