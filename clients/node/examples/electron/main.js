'use strict';
// Electron's main process: a window with live captions of its microphone.
// (An example to copy from: Electron is not a dependency of this package.)
const path = require('node:path');
const { app, BrowserWindow } = require('electron');
const { serveCaptions } = require('murmurline-client/electron');
const { ensureModel } = require('murmurline-client/models');

app.whenReady().then(() => {
  const window = new BrowserWindow({
    // The preload requires this package: with sandbox: true, bundle it first (a sandboxed preload
    // can require only 'electron').
    webPreferences: { preload: path.join(__dirname, 'preload.js'), contextIsolation: true, sandbox: false },
  });
  // Before the window loads: the page asks for its port when it is ready. The
  // model is fetched once into the user's cache and verified; its progress and
  // a failure reach the page.
  serveCaptions(window, { model: ({ onProgress }) => ensureModel('base.en', { onProgress }) });
  window.loadFile(path.join(__dirname, 'index.html'));
});
app.on('window-all-closed', () => app.quit());
