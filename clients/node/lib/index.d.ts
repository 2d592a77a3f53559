import { EventEmitter } from 'node:events';
import { Writable } from 'node:stream';

/** murmurline's command-line options, one to one. */
export interface MurmurlineOptions {
  /**
   * Path of the murmurline executable. Default: $MURMURLINE, then this machine's
   * binary package (@murmurline/<os>-<cpu>, in app.asar.unpacked inside a packaged
   * app), then the installed layout (PREFIX/bin/murmurline beside
   * PREFIX/lib/node_modules/murmurline-client), then the PATH; a failure to start
   * lists where it looked. An incomplete binary package throws a MurmurlineError
   * ("not started") naming the missing files.
   */
  executable?: string;
  /**
   * Host-clock time (ms) of the first sample. Frames without a timestamp are
   * stamped start time + samples written / 16; without a start time, the wall
   * clock at the first write less that audio's length is the start time.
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
  /** --threads: an integer, 1 to 512. */
  threads?: number;
  /** --translate */
  translate?: boolean;
  /** --no-gpu */
  noGpu?: boolean;
  /** --flash-attn (true) or --no-flash-attn (false). */
  flashAttn?: boolean;
  /** --step: whole milliseconds, 1 to 3,600,000. Default 3000. */
  step?: number;
  /** --length: whole milliseconds, 0 to 3,600,000. */
  length?: number;
  /** --keep: whole milliseconds, 0 to 3,600,000. */
  keep?: number;
  /**
   * --commit: when words become final. 'window': every few steps, what the
   * whole window heard; 'agreement': once two passes agree on them, at a pause
   * and at the end.
   */
  commit?: 'window' | 'agreement';
  /** --vad-model: enables voice-activity detection. */
  vadModel?: string;
  /** 0 to 1. */
  vadThreshold?: number;
  /** Whole milliseconds, 0 to 60,000. */
  vadMinSpeechDurationMs?: number;
  /** Whole milliseconds, 0 to 60,000. */
  vadMinSilenceDurationMs?: number;
  /** Seconds, any finite float; 0 or less for no limit. */
  vadMaxSpeechDurationS?: number;
  /** Whole milliseconds, 0 to 60,000. */
  vadSpeechPadMs?: number;
  /** 0 to 3600. */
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
/** Audio waited longer than one step for the program to take it: it is slower than real time. */
export interface FallingBehindEvent { type: 'fallingBehind'; waitedMs: number; stepMs: number }
/** An event of the run as the async iterator gives it (error events as 'errorEvent'). */
export type RunEvent = OutputEvent | { type: 'errorEvent'; message: string } | DiagnosticEvent | FallingBehindEvent;
type ExitResult = { status: number | null; signal: NodeJS.Signals | null };

/** What a MurmurlineError says happened (a failed run's page event says it too). */
export type MurmurlineErrorReason =
  | 'badInput' | 'modelNotLoaded' | 'unknownLanguage' | 'killed' | 'unexpectedExit' | 'notStarted'
  | 'endedBeforeReady' | 'inputClosed' | 'modelUnavailable' | 'stopped';

/** The `code` of each of the package's errors, and of its option and frame checks' TypeErrors and RangeErrors. */
export const ERROR_CODES: Readonly<{
  MurmurlineError: 'ERR_MURMURLINE_RUN'; AbortError: 'ABORT_ERR'; ModelDownloadError: 'ERR_MODEL_DOWNLOAD';
  ModelDigestError: 'ERR_MODEL_DIGEST'; ModelStorageError: 'ERR_MODEL_STORAGE'; ModelConversionError: 'ERR_MODEL_CONVERSION';
  BridgeClosedError: 'ERR_BRIDGE_CLOSED'; invalidOption: 'ERR_INVALID_OPTION'; invalidFrame: 'ERR_INVALID_FRAME';
}>;

/** Every field is always set. */
export class MurmurlineError extends Error {
  code: 'ERR_MURMURLINE_RUN';
  /** Exit status, or null when killed by a signal, never started, or still running. */
  status: number | null;
  signal: NodeJS.Signals | null;
  /** 'badInput' (exit status 1), 'modelNotLoaded' (2), 'unknownLanguage' (3), 'killed' (by `signal`), ... */
  reason: MurmurlineErrorReason;
  /** Messages of the program's JSON error events (the latest 200). */
  errors: string[];
  /** Plain-text lines of standard error (the latest 200). */
  diagnostics: string[];
}

/** The run was stopped through its abort signal; `cause` is the signal's reason. */
export class AbortError extends Error {
  name: 'AbortError';
  code: 'ABORT_ERR';
}

export interface MurmurlineEvents {
  ready: [event: ReadyEvent];
  segment: [event: SegmentEvent];
  done: [event: DoneEvent];
  errorEvent: [event: ErrorEvent];
  diagnostic: [event: DiagnosticEvent];
  fallingBehind: [event: FallingBehindEvent];
  /** Every line of standard output, unchanged. */
  line: [event: { type: 'line'; text: string }];
}

export class Murmurline extends EventEmitter {
  /** Fulfilled on "ready"; rejected if the program ends first. */
  readonly ready: Promise<ReadyEvent>;
  /**
   * Settles once the process ended and was reaped: fulfilled for a normal end or
   * after kill(); rejected with an AbortError after an abort, else a MurmurlineError.
   */
  readonly exited: Promise<ExitResult>;
  /** The latest 200 error events' messages. */
  readonly errors: string[];
  /** The latest 200 lines of standard error. */
  readonly diagnostics: string[];
  /**
   * Frames (Float32Array, or { samples, timestampMs }) in object mode, for
   * pipeline(source, run.audio) with back-pressure; ending it ends the input with
   * a flush and finishes after a normal exit; destroying it with an error kills the run.
   */
  readonly audio: Writable;

  /**
   * Writes one frame; resolves once the pipe took it (waits while it is full).
   * The timestamp (just after the last sample) defaults to the start time plus
   * the samples written; it is rounded to whole milliseconds, and the frame's
   * audio must lie from the clock's zero to Number.MAX_SAFE_INTEGER. A frame with a sample that is not finite (NaN, an infinity) or a
   * timestamp out of range is refused whole with a RangeError naming the frame
   * (counted from 1) and the sample's index; nothing of it is counted.
   */
  writeAudio(samples: Float32Array, timestampMs?: number): Promise<void>;
  /**
   * Ends the input; resolves after "done" and a normal exit. `flush` first
   * completes the last step with silence, so the last words are recognised and committed.
   */
  end(options?: { flush?: boolean }): Promise<ExitResult>;
  /** Stops the process; resolves once it was reaped, however it ended (never rejects). */
  kill(signal?: NodeJS.Signals): Promise<ExitResult>;
  /** Every event in order until the process has ended; then throws the run's failure, if any. */
  [Symbol.asyncIterator](): AsyncIterator<RunEvent>;

  on<K extends keyof MurmurlineEvents>(event: K, listener: (...args: MurmurlineEvents[K]) => void): this;
  once<K extends keyof MurmurlineEvents>(event: K, listener: (...args: MurmurlineEvents[K]) => void): this;
  off<K extends keyof MurmurlineEvents>(event: K, listener: (...args: MurmurlineEvents[K]) => void): this;
}

/**
 * Starts murmurline. Throws TypeError/RangeError for an option of the wrong type or
 * out of the program's range, and MurmurlineError for an incomplete binary package.
 */
export function startMurmurline(options: MurmurlineOptions): Murmurline;

/** Committed text plus the provisional text of the latest partial event. */
export class Transcript {
  committed: string;
  provisional: string;
  readonly text: string;
  /** A final commits its text; 'done' commits the provisional text. */
  apply(event: OutputEvent | RunEvent): this;
}

/** Subtitles from a run's events: each final (and at "done" the last partial) becomes a cue as it commits. */
export class SubtitleWriter {
  /** `originHundredths`: host-clock time of the start of the audio; cue times are relative to it. */
  constructor(out: NodeJS.WritableStream, options: { format: 'srt' | 'vtt'; originHundredths?: number });
  originHundredths: number;
  apply(event: OutputEvent | RunEvent): this;
  /** Ends `out`; resolves once it has finished. */
  close(): Promise<void>;
}

export function parseOutputLine(line: string): OutputEvent | null;
export function parseErrorLine(line: string): ErrorEvent | DiagnosticEvent;
export function buildArguments(options: MurmurlineOptions): string[];
export const MAX_FRAME_SAMPLES: number;
