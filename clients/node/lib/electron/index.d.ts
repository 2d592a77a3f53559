import type { MurmurlineOptions } from '../index';

/** The IPC channel a page asks for its captions port on, unless told otherwise. */
export const DEFAULT_CHANNEL: 'murmurline-captions';

export interface ServeCaptionsOptions {
  /** Every run's options (executable, step, language, ...). */
  murmurline?: MurmurlineOptions | Omit<MurmurlineOptions, 'model'>;
  /**
   * The model: a path, or a function that resolves to one (({ onProgress }) => ensureModel('base.en', { onProgress })):
   * what it hands onProgress reaches the page as { type: 'model', stage, received, total }; its failure is told to the page.
   */
  model?: string | ((context: { onProgress: (progress: { stage?: string; file?: string; received: number; total: number | null }) => void })
    => string | Promise<string>);
  /** The IPC channel, as given to exposeCaptionsPort. */
  channel?: string;
  /**
   * The origins (as senderFrame.origin gives them: 'app://bundle') whose frames of the window are answered;
   * by default only the main frame is, whatever its origin.
   */
  origins?: string[];
  /** Frames a page may have sent that the program has not taken; past it the session ends ('overrun'). Default 16. */
  maxWaitingFrames?: number;
  /** The bytes of those frames; past it the session ends ('overrun'). Default 8 MiB. */
  maxWaitingBytes?: number;
  /** Electron's main-process module; default require('electron'). */
  electron?: unknown;
}

/** A BrowserWindow, as far as serveCaptions uses it. */
export interface CaptionsWindow {
  webContents: {
    on(event: 'did-navigate' | 'render-process-gone', listener: () => void): unknown;
    removeListener(event: string, listener: () => void): unknown;
  };
  once(event: 'closed', listener: () => void): unknown;
}

/**
 * Serves a window's live captions: call it before the window loads. Each
 * request of the window's page (openCaptionsPort; only its main frame's, or
 * those of `origins`: any other frame's is ignored) starts a run over a
 * MessagePort of its own, ending the one before; frames arrive as copies, in
 * order, with back-pressure; every failure reaches the page; a navigation, a
 * crashed page or the closed window ends the run.
 */
export function serveCaptions(window: CaptionsWindow, options: ServeCaptionsOptions): {
  /** Stops serving the window and ends its run (the page hears { type: 'failed', reason: 'stopped' }). */
  close(): void;
};

/**
 * In the window's preload: exposes window[name].requestPort() to the page (default
 * name 'murmurlineCaptions') and hands the page the port the main process sends.
 */
export function exposeCaptionsPort(options?: { name?: string; channel?: string; electron?: unknown; window?: unknown }): void;
