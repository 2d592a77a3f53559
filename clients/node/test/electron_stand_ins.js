'use strict';
// Electron cannot be installed here. These stand-ins take the place of its
// main-process and preload modules for the helpers' tests, built on Node's own
// MessageChannel, with the behaviour Electron documents, faults included:
// - ipcMain is an EventEmitter: a message sent before any listener is lost;
// - a MessagePortMain queues messages until start(), and gets 'close' when
//   either end closes; webContents.postMessage hands the page the other end;
// - an ArrayBuffer a page transfers to the main process arrives empty (an open
//   Electron issue): a transferred typed array arrives with no elements;
// - a window emits 'closed', its webContents 'did-navigate'; contextBridge puts
//   the exposed object on the page's window; the preload's window.postMessage
//   with ports reaches the page as a 'message' event carrying them.
const { EventEmitter } = require('node:events');
const { MessageChannel } = require('node:worker_threads');

// The renderer's end of a channel: Node's MessagePort, which is what a page's is
// (an EventTarget with onmessage and postMessage), with Electron's transfer fault.
function rendererPort(nodePort) {
  const post = nodePort.postMessage.bind(nodePort);
  nodePort.postMessage = (message, transfer = []) => {
    const buffers = transfer.filter((item) => item instanceof ArrayBuffer);
    if (buffers.length === 0) return post(message, transfer);
    // The page's buffers are gone (detached) and the main process gets empty ones.
    const moved = structuredClone(message, { transfer: buffers });
    const emptied = {};
    for (const [key, value] of Object.entries(moved)) {
      emptied[key] = ArrayBuffer.isView(value) ? new value.constructor(0)
        : value instanceof ArrayBuffer ? new ArrayBuffer(0) : value;
    }
    return post(emptied);
  };
  return nodePort;
}

class MessagePortMain extends EventEmitter {
  constructor(nodePort) {
    super();
    this.nodePort = nodePort;
    nodePort.on('close', () => this.emit('close'));
  }

  start() {
    this.nodePort.on('message', (data) => this.emit('message', { data, ports: [] }));
  }

  postMessage(message) {
    this.nodePort.postMessage(message);
  }

  close() {
    this.nodePort.close();
  }
}

class MessageChannelMain {
  constructor() {
    const { port1, port2 } = new MessageChannel();
    this.port1 = new MessagePortMain(port1);
    this.port2 = new MessagePortMain(port2);
  }
}

/** A main process: ipcMain and MessageChannelMain, and windows that each have a page and a preload. */
function standInElectron() {
  const ipcMain = new EventEmitter();
  const later = (work) => setImmediate(work);

  /** A BrowserWindow with its webContents, the preload's Electron, and the page's window. */
  function openWindow() {
    const rendererListeners = new EventEmitter();
    const webContents = new EventEmitter();
    webContents.postMessage = (channel, message, transfer = []) => {
      const ports = transfer.map((port) => rendererPort(port.nodePort));
      later(() => rendererListeners.emit(channel, { ports }, message));
    };
    const window = new EventEmitter();
    window.webContents = webContents;
    window.close = () => later(() => window.emit('closed'));

    const page = new EventTarget();
    page.postMessage = (data, _origin, ports = []) => later(() => page.dispatchEvent(new MessageEvent('message', { data, ports })));
    const preloadElectron = {
      contextBridge: { exposeInMainWorld: (name, api) => { page[name] = api; } },
      ipcRenderer: {
        on: (channel, listener) => rendererListeners.on(channel, listener),
        // Delivered as Electron delivers it: to whoever listens then, or to no one.
        send: (channel, ...args) => later(() => ipcMain.emit(channel, { sender: webContents, ports: [] }, ...args)),
      },
    };
    return { window, webContents, page, preloadElectron, navigate: () => later(() => webContents.emit('did-navigate')) };
  }

  return { electron: { ipcMain, MessageChannelMain }, openWindow };
}

module.exports = { standInElectron };
