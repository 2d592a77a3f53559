'use strict';
// The bridge between the page and the main process: passes the page its end
// of the MessagePort, and nothing else of Node or Electron.
const { ipcRenderer } = require('electron');

ipcRenderer.on('murmurline-port', (event) => {
  // The port goes to the page's own world with window.postMessage's transfer.
  window.postMessage('murmurline-port', '*', event.ports);
});
window.addEventListener('DOMContentLoaded', () => ipcRenderer.send('murmurline-port'));
