/** One frame of 16 kHz mono audio. */
export interface CapturedFrame {
  /** Time just after the frame's last sample: startTimeMs + samples captured so far / 16. */
  timestampMs: number;
  samples: Float32Array;
  /** The frame's level: RMS in dBFS (a full-scale sine is -3), -Infinity for digital silence. Captured frames carry it. */
  levelDbfs?: number;
}

export interface CaptureOptions {
  /** Called with each frame, one at a time (the next once the returned promise settles). A failure stops the capture. */
  onFrame: (frame: CapturedFrame) => void | Promise<void>;
  /** Frame length in whole milliseconds, 10 to 60000. Default 100. */
  frameMs?: number;
  /** A microphone's deviceId (navigator.mediaDevices.enumerateDevices()); default: the default microphone. */
  deviceId?: string;
  /** Capture this stream instead of asking for the microphone; it is not stopped with the capture. */
  stream?: MediaStream;
  /** Aborting stops the capture (as stop() does). */
  signal?: AbortSignal;
  /** Frames that may wait for onFrame; past that the oldest is dropped. Default 50 (5 s of 100 ms frames). */
  maxQueuedFrames?: number;
  /** Told of each dropped frame: the count so far and the dropped frame's timestamp. */
  onDrop?: (report: { dropped: number; timestampMs: number }) => void;
  /** Time of the start of the capture on the host's clock, in ms. Default 0. */
  startTimeMs?: number;
  /** Told of each frame's level as it arrives (for a meter: CaptionsView.apply({ type: 'level', ... })). */
  onLevel?: (report: { levelDbfs: number; timestampMs: number }) => void;
  /**
   * Told once no frame ('no audio': a missing or stopped device), or none above
   * silenceFloorDbfs ('too quiet': a muted microphone, a wrong device), came for
   * silenceAfterMs; and once sound is back ({ silent: false }).
   */
  onSilence?: (report: { silent: boolean; reason?: 'no audio' | 'too quiet' }) => void;
  /** The level below which a frame counts as silence, in dBFS. Default -60. */
  silenceFloorDbfs?: number;
  /** How long without sound before onSilence is told, in ms (100 or more). Default 3000. */
  silenceAfterMs?: number;
}

export interface Capture {
  /** Ends the capture; resolves once onFrame has had every frame captured until then. */
  stop(): Promise<void>;
  /** Frames dropped so far because onFrame fell behind. */
  readonly dropped: number;
  /** Settles when the capture has ended; rejects with onFrame's error if it failed. */
  readonly done: Promise<void>;
}

/** Starts capturing the microphone (or `stream`) as 16 kHz mono frames. */
export function startCapture(options: CaptureOptions): Promise<Capture>;

/** The bridge's wire message for a frame: float64 timestamp then float32 samples, little-endian (no copy for captured frames). */
export function frameMessage(frame: CapturedFrame): ArrayBuffer;

export const SAMPLE_RATE: 16000;

/** RMS of `samples` in dBFS; -Infinity for digital silence. */
export function levelDbfs(samples: Float32Array): number;

export interface CaptionEvent {
  type: string;
  isPartial?: boolean;
  text?: string;
  start?: number;
  end?: number;
  /** With type 'level': shown on the view's meter. */
  levelDbfs?: number;
  /** With type 'silence': shows or hides "no sound from the microphone". */
  silent?: boolean;
}

/** Live captions in an element: finals committed (announced politely), the partial replaced in place and styled apart. */
export class CaptionsView {
  constructor(element: HTMLElement, options?: { showTimes?: boolean; originHundredths?: number });
  apply(event: CaptionEvent): this;
  /** The committed captions' text. */
  readonly text: string;
}

export class FrameQueue {
  constructor(options: {
    limit: number;
    consume: (frame: CapturedFrame) => void | Promise<void>;
    onDrop?: (report: { dropped: number; timestampMs: number }) => void;
    onError: (error: unknown) => void;
  });
  push(frame: CapturedFrame): void;
  readonly dropped: number;
  settled(): Promise<void>;
}

/** The page's end of a window's captions in Electron (see murmurline-client/electron). */
export interface CaptionsPort {
  /** Sends a frame as a copy; resolves once it may be followed; rejects once the run has ended. */
  send(frame: CapturedFrame): Promise<void>;
  /** Ends the audio: the last step is completed and committed. */
  end(): void;
  close(): void;
}

/**
 * Asks the main process (serveCaptions) for this page's captions port, through the
 * preload's exposeCaptionsPort; `onEvent` hears the run's events, then
 * { type: 'exit', status } or { type: 'failed', reason, message }.
 */
export function openCaptionsPort(options?: {
  onEvent?: (event: CaptionEvent & Record<string, unknown>) => void;
  /** Frames waiting in the main process before send() waits. Default 8. */
  maxFramesInFlight?: number;
  /** Default 10000. */
  timeoutMs?: number;
  /** The preload's exposed name. Default 'murmurlineCaptions'. */
  name?: string;
  channel?: string;
  target?: EventTarget;
}): Promise<CaptionsPort>;

/** The bridge closed the connection other than normally, or it never opened. */
export class BridgeClosedError extends Error {
  readonly code: 'ERR_BRIDGE_CLOSED';
  /** The close code's meaning. */
  readonly reason: 'normal' | 'goingAway' | 'lost' | 'policy' | 'tooBig' | 'failed' | 'behind' | 'unknown';
  /** The WebSocket close code: 1008 policy, 1009 too big, 1011 failed, 1013 behind, 1006 lost or refused. */
  readonly closeCode: number;
  /** The bridge's words ("no audio for 30 s"). */
  readonly closeReason: string;
}

export interface BridgeOptions {
  /** The run's events, and { type: 'reconnecting', attempt, error } before each new run. */
  onEvent?: (event: CaptionEvent & { [field: string]: unknown }) => void;
  /** Bytes that may wait in the socket before send() waits. Default 262144. */
  maxBufferedBytes?: number;
  /** A new run after a lost connection, a failed program or one behind: up to `attempts` in a row, `delayMs` apart. */
  reconnect?: { attempts: number; delayMs: number } | null;
  /** Default: the page's WebSocket. */
  WebSocketClass?: typeof WebSocket;
}

export interface BridgeConnection {
  /** Sends a frame once the socket has room; rejects with a BridgeClosedError once the connection is over. */
  send(frame: CapturedFrame): Promise<void>;
  /** Ends the audio; resolves to the run's exit event once the bridge closes normally. */
  end(): Promise<{ type: 'exit'; status: number } | null>;
  /** Closes the connection (the run stops). */
  close(): void;
  /** Settles once the last connection is over. */
  readonly done: Promise<{ type: 'exit'; status: number } | null>;
}

/** Connects to a bridge (startBridge) at `url`; resolves once the connection is open. */
export function connectBridge(url: string, options?: BridgeOptions): Promise<BridgeConnection>;
