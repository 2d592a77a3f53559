'use strict';
// Electron's main process: one murmurline per window, fed from the window's
// capture over a MessagePort, captions sent back over the same port.
// (An example to copy from: Electron is not a dependency of this package.)
const path = require('node:path');
const { app, BrowserWindow, MessageChannelMain, ipcMain } = require('electron');
const { startMurmurline } = require('murmurline-client');
const { ensureModel } = require('murmurline-client/models');

async function openCaptionsWindow() {
  const window = new BrowserWindow({
    webPreferences: { preload: path.join(__dirname, 'preload.js'), contextIsolation: true, sandbox: true },
  });
  await window.loadFile(path.join(__dirname, 'index.html'));

  // The model is fetched once into the user's cache and verified before use.
  const model = await ensureModel('base.en');
  const run = startMurmurline({ model, quiet: true });
  const { port1: toWindow, port2: forWindow } = new MessageChannelMain();

  // Frames in order; the port is not read further while the pipe is full.
  let writing = Promise.resolve();
  toWindow.on('message', ({ data }) => {
    if (data.type === 'frame') {
      // The frame's buffer arrived by one transfer; the samples are a view of it.
      const samples = new Float32Array(data.buffer, data.byteOffset, data.length);
      writing = writing.then(() => run.writeAudio(samples, data.timestampMs));
    } else if (data.type === 'end') {
      writing = writing.then(() => run.end({ flush: true }));
    }
    writing.catch(() => {});
  });
  for (const name of ['ready', 'segment', 'done', 'fallingBehind']) run.on(name, (event) => toWindow.postMessage(event));
  run.exited.catch((error) => toWindow.postMessage({ type: 'failed', message: error.message }));
  toWindow.start();

  // The window's preload asks for its end of the port once the page is ready for it.
  ipcMain.once('murmurline-port', (event) => {
    if (event.sender === window.webContents) event.sender.postMessage('murmurline-port', null, [forWindow]);
  });
  // A closed window stops its run; kill() resolves once the program is reaped.
  window.on('closed', () => run.kill());
}

app.whenReady().then(openCaptionsWindow);
app.on('window-all-closed', () => app.quit());
