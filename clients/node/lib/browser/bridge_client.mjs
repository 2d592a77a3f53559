// The page's side of the WebSocket bridge (startBridge): a run per connection,
// frames out with the socket's back-pressure, the run's events in, the bridge's
// close codes as errors, and, when asked, a new run after a connection is lost.
import { frameMessage } from './frame_message.mjs';

/** What each close code of the bridge means (a browser gives 1006 for a refused handshake too). */
const CLOSE_REASONS = {
  1000: 'normal', 1001: 'goingAway', 1006: 'lost', 1008: 'policy', 1009: 'tooBig', 1011: 'failed', 1013: 'behind',
};
// Closes after which a new run may go better: the connection or the program, not the page's own frames.
const RECONNECTABLE = new Set([1001, 1006, 1011, 1013]);

/** The bridge closed the connection other than normally, or it never opened. */
export class BridgeClosedError extends Error {
  constructor(closeCode, closeReason) {
    const reason = CLOSE_REASONS[closeCode] || 'unknown';
    super(`the bridge closed the connection (${closeCode}, ${reason}${closeReason ? `: ${closeReason}` : ''})`);
    this.name = 'BridgeClosedError';
    this.code = 'ERR_BRIDGE_CLOSED';
    /** The close code's meaning: 'policy', 'tooBig', 'failed', 'behind', 'lost', 'goingAway', 'normal' or 'unknown'. */
    this.reason = reason;
    /** The WebSocket close code (1008 policy, 1009 too big, 1011 failed, 1013 behind, 1006 lost or refused). */
    this.closeCode = closeCode;
    /** The bridge's words: "no audio for 30 s", "frame 3: sample 5 is NaN, ..." */
    this.closeReason = closeReason;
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
  const connection = new BridgeConnection(url, { onEvent, maxBufferedBytes, reconnect, WebSocketClass });
  await connection.open();
  return connection;
}

/** A page's connection to the bridge, and the new ones that take its place when it is lost. */
class BridgeConnection {
  #url;
  #options;
  #socket = null;
  #closed = null;   // the BridgeClosedError once the last connection is over
  #ending = false;
  #exit = null;
  #opening = null;  // resolves once a (new) connection is open
  #failures = 0;
  #finished;

  constructor(url, options) {
    this.#url = url;
    this.#options = options;
    /** Settles once the last connection is over: the exit event, or the BridgeClosedError. */
    this.done = new Promise((resolve, reject) => { this.#finished = { resolve, reject }; });
    this.done.catch(() => {});
  }

  open() {
    return new Promise((resolve, reject) => {
      const next = new this.#options.WebSocketClass(this.#url);
      next.binaryType = 'arraybuffer';
      let opened = false;
      next.onopen = () => {
        opened = true;
        this.#socket = next;
        resolve();
      };
      next.onmessage = ({ data }) => this.#received(data);
      next.onclose = ({ code, reason }) => {
        if (opened) this.#lost(code, reason);
        else reject(new BridgeClosedError(code, reason));
      };
    });
  }

  #received(data) {
    let event;
    try {
      event = JSON.parse(data);
    } catch {
      return;
    }
    if (event && event.type === 'ready') this.#failures = 0;
    if (event && event.type === 'exit') this.#exit = event;
    if (this.#options.onEvent) this.#options.onEvent(event);
  }

  // An open connection closed: the run's end, a new run, or the end of them all.
  #lost(code, reason) {
    const { reconnect, onEvent } = this.#options;
    const error = new BridgeClosedError(code, reason);
    if (code === 1000 && this.#ending) {
      this.#closed = new BridgeClosedError(code, 'the run has ended');
      this.#finished.resolve(this.#exit);
      return;
    }
    if (reconnect && !this.#ending && RECONNECTABLE.has(code) && this.#failures < reconnect.attempts) {
      this.#failures += 1;
      if (onEvent) onEvent({ type: 'reconnecting', attempt: this.#failures, error });
      this.#opening = this.#retry(error);
      // A send or end waiting for it hears the failure; done says it too.
      this.#opening.catch(() => {});
      return;
    }
    this.#closed = error;
    this.#finished.reject(error);
  }

  // A new run after `delayMs`, again while attempts are left; the last refusal is final.
  async #retry(error) {
    const { reconnect } = this.#options;
    let last = error;
    while (this.#failures <= reconnect.attempts) {
      await wait(reconnect.delayMs);
      try {
        await this.open();
        return;
      } catch (refused) {
        last = refused;
        this.#failures += 1;
      }
    }
    this.#closed = last;
    this.#finished.reject(last);
    throw last;
  }

  async send(frame) {
    for (;;) {
      if (this.#closed) throw this.#closed;
      if (this.#opening) {
        await this.#opening;
        this.#opening = null;
        continue;
      }
      if (this.#socket.readyState !== this.#options.WebSocketClass.OPEN) {
        // Its close is on its way: the next turn says how it ended.
        await wait(10);
        continue;
      }
      if (this.#socket.bufferedAmount <= this.#options.maxBufferedBytes) break;
      await wait(20);
    }
    this.#socket.send(frameMessage(frame));
  }

  async end() {
    if (this.#closed) throw this.#closed;
    if (this.#opening) await this.#opening;
    this.#ending = true;
    this.#socket.send(JSON.stringify({ type: 'end' }));
    return this.done;
  }

  close() {
    this.#ending = true;
    if (this.#socket) this.#socket.close(1000);
  }
}
