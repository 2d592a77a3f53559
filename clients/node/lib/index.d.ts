import { EventEmitter } from 'node:events';

/** murmurline's command-line options, one to one. */
export interface MurmurlineOptions {
  /**
   * Path of the murmurline executable. Default: $MURMURLINE, then the installed
   * layout (PREFIX/bin/murmurline beside PREFIX/lib/node_modules/murmurline-client),
   * then the PATH; a failure to start lists where it looked.
   */
  executable?: string;
  /**
   * Host-clock time (ms) of the first sample. When given, frames are stamped from
   * sample counts (start time + samples written / 16); otherwise with the wall clock.
   */
  startTime?: number;
  /** Leave the library's log lines out of 'diagnostic' (they stay in `diagnostics`). */
  quiet?: boolean;
  /** Aborting kills the process and reaps it. */
  signal?: AbortSignal;
  /**
   * Run the program in a process group of its own, so that a terminal's Ctrl-C
   * reaches only the host, which then ends the input as it sees fit.
   */
  ownProcessGroup?: boolean;
  /** More command-line arguments, as typed, after those of the options above. */
  arguments?: string[];
  /** --model: path of the Whisper model file (or -m among `arguments`). */
  model?: string;
  /** --language: a language code, or "auto". */
  language?: string;
  /** --threads */
  threads?: number;
  /** --translate */
  translate?: boolean;
  /** --no-gpu */
  noGpu?: boolean;
  /** --flash-attn (true) or --no-flash-attn (false). */
  flashAttn?: boolean;
  /** --step, in milliseconds. */
  step?: number;
  /** --length, in milliseconds. */
  length?: number;
  /** --keep, in milliseconds. */
  keep?: number;
  /** --vad-model: enables voice-activity detection. */
  vadModel?: string;
  vadThreshold?: number;
  vadMinSpeechDurationMs?: number;
  vadMinSilenceDurationMs?: number;
  vadMaxSpeechDurationS?: number;
  vadSpeechPadMs?: number;
  vadSamplesOverlap?: number;
}

export interface ReadyEvent { type: 'ready' }
export interface DoneEvent { type: 'done' }
export interface SegmentEvent {
  type: 'segment';
  index: number;
  /** Hundredths of a second on the host's clock. */
  start: number;
  /** Hundredths of a second on the host's clock. */
  end: number;
  text: string;
  isPartial: boolean;
  /** Language code; empty when none is known. */
  lang: string;
}
export type OutputEvent = ReadyEvent | DoneEvent | SegmentEvent;
export interface ErrorEvent { type: 'error'; message: string }
export interface DiagnosticEvent { type: 'diagnostic'; text: string }
/** An event of the run as the async iterator gives it (error events as 'errorEvent'). */
export type RunEvent = OutputEvent | { type: 'errorEvent'; message: string } | DiagnosticEvent;
type ExitResult = { status: number | null; signal: NodeJS.Signals | null };

export class MurmurlineError extends Error {
  /** Exit status, or null when killed by a signal or never started. */
  status: number | null;
  signal: NodeJS.Signals | null;
  /** "command line or input", "model not loaded", "unknown language", ... */
  reason: string;
  /** Messages of the program's JSON error events. */
  errors: string[];
  /** Plain-text lines of standard error. */
  diagnostics: string[];
}

export interface MurmurlineEvents {
  ready: [event: ReadyEvent];
  segment: [event: SegmentEvent];
  done: [event: DoneEvent];
  errorEvent: [event: ErrorEvent];
  diagnostic: [event: DiagnosticEvent];
  /** Every line of standard output, unchanged. */
  line: [event: { type: 'line'; text: string }];
}

export class Murmurline extends EventEmitter {
  /** Fulfilled on "ready"; rejected if the program ends first. */
  readonly ready: Promise<ReadyEvent>;
  /** Settles once the process ended and was reaped. */
  readonly exited: Promise<ExitResult>;
  readonly errors: string[];
  readonly diagnostics: string[];

  /**
   * Writes one frame; resolves once the pipe took it (waits while it is full).
   * The timestamp defaults to the start time plus the samples written, or now.
   */
  writeAudio(samples: Float32Array, timestampMs?: number): Promise<void>;
  /**
   * Ends the input; resolves after "done" and a normal exit. `flush` first
   * completes the last step with silence, so the last words are recognised and committed.
   */
  end(options?: { flush?: boolean }): Promise<ExitResult>;
  /** Stops the process and resolves once it was reaped. */
  kill(signal?: NodeJS.Signals): Promise<ExitResult>;
  /** Every event in order until the process has ended. */
  [Symbol.asyncIterator](): AsyncIterator<RunEvent>;

  on<K extends keyof MurmurlineEvents>(event: K, listener: (...args: MurmurlineEvents[K]) => void): this;
  once<K extends keyof MurmurlineEvents>(event: K, listener: (...args: MurmurlineEvents[K]) => void): this;
  off<K extends keyof MurmurlineEvents>(event: K, listener: (...args: MurmurlineEvents[K]) => void): this;
}

export function startMurmurline(options: MurmurlineOptions): Murmurline;

/** Committed text plus the provisional text of the latest partial event. */
export class Transcript {
  committed: string;
  provisional: string;
  readonly text: string;
  /** A final commits its text; 'done' commits the provisional text. */
  apply(event: OutputEvent | RunEvent): this;
}

export function parseOutputLine(line: string): OutputEvent | null;
export function parseErrorLine(line: string): ErrorEvent | DiagnosticEvent;
export function buildArguments(options: MurmurlineOptions): string[];
export const MAX_FRAME_SAMPLES: number;
