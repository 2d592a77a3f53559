import type { IncomingMessage, Server } from 'node:http';
import type { Murmurline, MurmurlineOptions } from './index';

/** An option a page may set, bounded by the host: numbers within [min, max], or one of `values`. */
export interface ClientOptionRule {
  name: string;
  min?: number;
  max?: number;
  values?: Array<string | number | boolean>;
}

export interface BridgeOptions {
  /** Every run's options (model, executable, step, ...), fixed by the host. */
  murmurline: MurmurlineOptions;
  /** The pages allowed to connect: their Origin header, exactly (e.g. "http://127.0.0.1:8080"). No others. */
  origins: string[];
  /**
   * murmurline options a page may set in the connection URL's query: names (e.g. ["language"]),
   * or rules that bound them ({ name: 'threads', max: 2 }, { name: 'language', values: ['en', 'de'] }).
   * Default none. Never executable, arguments, model or vadModel.
   */
  clientOptions?: Array<string | ClientOptionRule>;
  /**
   * The host's own check of each connection (after its Origin): only true admits it; a number from
   * 400 to 599 refuses it with that status, anything else (false, undefined) with 403; a throw or
   * rejection is 500, no answer within authorizeTimeoutMs 503.
   */
  authorize?: (request: IncomingMessage) => boolean | number | void | Promise<boolean | number | void>;
  /** How long authorize may take before the connection is refused with 503. Default 5000. */
  authorizeTimeoutMs?: number;
  /** Called as each run starts: the host may listen to its events and keep them (a transcript, subtitles); it may be async. */
  onRun?: (run: Murmurline, context: { request: IncomingMessage; url: string }) => void;
  /** Told each throw or rejection of authorize or onRun; the bridge goes on either way. */
  onHookError?: (error: unknown, context: { hook: 'authorize' | 'onRun' | 'model'; request: IncomingMessage }) => void;
  /**
   * Each run's model, fetched as the run starts (({ onProgress, signal }) => ensureModel('base.en', { onProgress, signal })):
   * what it hands onProgress reaches the page as { type: 'model', stage, received, total }; the page's frames wait
   * meanwhile; `signal` aborts when the page leaves; a failure ends the run as 'model unavailable' (1011).
   * Without it, murmurline.model.
   */
  model?: (context: {
    onProgress: (progress: { stage?: string; file?: string; received: number; total: number | null }) => void;
    signal: AbortSignal; request: IncomingMessage;
  }) => string | Promise<string>;
  /**
   * A connection that sends no frame for this long once the program is ready is closed (1008); the time its
   * frames wait for a program that is behind does not count. Default 30000.
   */
  idleTimeoutMs?: number;
  /** While a page's frames wait, a program that takes none for this long is stopped, the page closed (1013). Default idleTimeoutMs. */
  stallTimeoutMs?: number;
  /** Each connection is pinged this often; one that did not answer the last ping is cut off. Default 10000. */
  pingIntervalMs?: number;
  /** A page that does not answer the bridge's close within this is cut off. Default 2000. */
  closeTimeoutMs?: number;
  /** Runs at once; more connections are refused (HTTP 503). Default 2. */
  maxRuns?: number;
  /** Largest frame a page may send, in samples; larger closes the connection (1009). Default 16000. */
  maxFrameSamples?: number;
  /** Attach to this server (at `path`; every other upgrade is left to the host); else the bridge listens on its own. */
  server?: Server;
  /** Default 127.0.0.1: only this machine. */
  host?: string;
  /** Default 0: a free port. */
  port?: number;
  /** Default "/murmurline". */
  path?: string;
  /** Events waiting for a page that does not read them before it is disconnected. Default 1 MiB. */
  maxBufferedBytes?: number;
}

export interface Bridge {
  /** ws://host:port/path */
  readonly url: string;
  /** Runs going on now. */
  readonly runs: number;
  /** Disconnects every page, stops and reaps every run; closes the server if it is the bridge's own. */
  close(): Promise<void>;
}

/**
 * A WebSocket bridge: one murmurline per connection. A binary message is one frame
 * (float64 timestamp in ms, then float32 samples, little-endian); the text message
 * {"type":"end"} ends the audio. Back come the run's events as JSON, then
 * {"type":"exit","status":0} and a normal close, or {"type":"failed", reason, status, signal,
 * message} and close 1011 (the message says the reason and status, never the program's words,
 * which name the host's files).
 * Throws TypeError/RangeError for options it refuses.
 */
export function startBridge(options: BridgeOptions): Promise<Bridge>;

export const CLOSE_CODES: Readonly<{ policy: 1008; tooBig: 1009; failed: 1011; behind: 1013 }>;
