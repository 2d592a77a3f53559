import type { EventEmitter } from 'node:events';

/** A window's page as the stand-ins give it: an EventTarget with postMessage and location.origin. */
export interface StandInPage extends EventTarget {
  location: { origin: string };
  postMessage(data: unknown, targetOrigin: string, ports?: unknown[]): void;
  [exposed: string]: unknown;
}

/** One window's renderer side and its controls. */
export interface StandInWindowParts {
  window: EventEmitter & { webContents: EventEmitter; close(): void };
  webContents: EventEmitter & { mainFrame: { origin: string; url: string; parent: unknown } };
  /** The main frame's page: hand it to exposeCaptionsPort({ window }) and openCaptionsPort({ target }). */
  page: StandInPage;
  /** What the window's preload gets as require('electron'): exposeCaptionsPort({ electron }). */
  preloadElectron: unknown;
  /** A subframe of `origin`, with its own page and preload. */
  subframe(origin: string): { page: StandInPage; preloadElectron: unknown };
  /** Loads another page (another origin gets a new main frame); the window hears 'did-navigate'. */
  navigate(origin?: string): { page: StandInPage; preloadElectron: unknown };
}

/**
 * Stand-ins of Electron's main-process and preload modules on Node's
 * MessageChannel, with Electron's documented faults: an IPC message sent
 * before anyone listens is lost, and a buffer a page transfers to the main
 * process arrives empty. Pass `electron` where the helpers take it
 * (serveCaptions(window, { electron })).
 */
export function standInElectron(): {
  electron: {
    ipcMain: EventEmitter;
    MessageChannelMain: new () => { port1: unknown; port2: unknown };
    app: EventEmitter & { isReady(): boolean; whenReady(): Promise<void>; quit(): void };
    BrowserWindow: new (options?: object) => EventEmitter & {
      webContents: EventEmitter;
      standIn: StandInWindowParts;
      loadFile(file: string): Promise<void>;
      loadURL(url: string): Promise<void>;
      close(): void;
      isDestroyed(): boolean;
    };
  };
  openWindow(options?: { origin?: string }): StandInWindowParts;
};
