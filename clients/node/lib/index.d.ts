import { EventEmitter } from 'node:events';

/** murmurline's command-line options, one to one. */
export interface MurmurlineOptions {
  /** Path of the murmurline executable (default: "murmurline" on the PATH). */
  executable?: string;
  /** --model: path of the Whisper model file. */
  model: string;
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

export class Murmurline extends EventEmitter {
  /** Fulfilled on "ready"; rejected if the program ends first. */
  readonly ready: Promise<ReadyEvent>;
  /** Settles once the process ended and was reaped. */
  readonly exited: Promise<{ status: number | null; signal: NodeJS.Signals | null }>;
  readonly errors: string[];
  readonly diagnostics: string[];

  /** Writes one frame; resolves once the pipe took it (waits while it is full). */
  writeAudio(samples: Float32Array, timestampMs?: number): Promise<void>;
  /** Ends the input; resolves after "done" and a normal exit. */
  end(): Promise<{ status: number | null; signal: NodeJS.Signals | null }>;
  /** Stops the process and resolves once it was reaped. */
  kill(signal?: NodeJS.Signals): Promise<{ status: number | null; signal: NodeJS.Signals | null }>;

  on(event: 'ready', listener: (event: ReadyEvent) => void): this;
  on(event: 'segment', listener: (event: SegmentEvent) => void): this;
  on(event: 'done', listener: (event: DoneEvent) => void): this;
  on(event: 'errorEvent', listener: (event: ErrorEvent) => void): this;
  on(event: 'diagnostic', listener: (event: DiagnosticEvent) => void): this;
}

export function startMurmurline(options: MurmurlineOptions): Murmurline;

/** Committed text plus the provisional text of the latest partial event. */
export class Transcript {
  committed: string;
  provisional: string;
  readonly text: string;
  apply(event: OutputEvent): this;
}

export class LineSplitter {
  constructor(onLine: (line: string) => void);
  push(chunk: Buffer): void;
  end(): void;
}

export function parseOutputLine(line: string): OutputEvent | null;
export function parseErrorLine(line: string): ErrorEvent | DiagnosticEvent;
export function buildArguments(options: MurmurlineOptions): string[];
export const MAX_FRAME_SAMPLES: number;
