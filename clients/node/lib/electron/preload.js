'use strict';
// Electron's preload: one narrow function for the page, nothing else of Node
// or Electron.
const { DEFAULT_CHANNEL, DEFAULT_EXPOSED_NAME } = require('./protocol');

/**
 * Exposes `window[name].requestPort()` to the page (contextBridge): it asks the
 * main process (serveCaptions) for a captions port, which arrives in the page
 * as a window 'message' whose data is the channel's name and whose ports hold
 * it (openCaptionsPort waits for it).
 */
function exposeCaptionsPort({ name = DEFAULT_EXPOSED_NAME, channel = DEFAULT_CHANNEL, electron, window = globalThis.window } = {}) {
  const { contextBridge, ipcRenderer } = electron || require('electron');
  // A port cannot cross the context bridge; window.postMessage carries it to the page's world.
  ipcRenderer.on(channel, (event) => window.postMessage(channel, '*', event.ports));
  contextBridge.exposeInMainWorld(name, { requestPort: () => ipcRenderer.send(channel) });
}

module.exports = { exposeCaptionsPort };
