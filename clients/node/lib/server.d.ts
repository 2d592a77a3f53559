import type { Server } from 'node:http';
import type { MurmurlineOptions } from './index';

export interface BridgeOptions {
  /** Every run's options (model, executable, step, ...), fixed by the host. */
  murmurline: MurmurlineOptions;
  /** The pages allowed to connect: their Origin header, exactly (e.g. "http://127.0.0.1:8080"). No others. */
  origins: string[];
  /**
   * Names of murmurline options a page may set in the connection URL's query (e.g. ["language"]).
   * Default none. Never executable, arguments, model or vadModel.
   */
  clientOptions?: string[];
  /** Runs at once; more connections are refused (HTTP 503). Default 2. */
  maxRuns?: number;
  /** Largest frame a page may send, in samples; larger closes the connection (1009). Default 16000. */
  maxFrameSamples?: number;
  /** Attach to this server (at `path`); else the bridge listens on its own. */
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
 * {"type":"exit","status":0} and a normal close, or {"type":"failed",...} and close 1011.
 * Throws TypeError/RangeError for options it refuses.
 */
export function startBridge(options: BridgeOptions): Promise<Bridge>;

export const CLOSE_CODES: Readonly<{ policy: 1008; tooBig: 1009; failed: 1011 }>;
