'use strict';
// Stand-ins of Electron's main-process and preload modules, for tests of a
// host's captions wiring where Electron does not run (and for this package's
// own), built on Node's own MessageChannel, with the behaviour Electron
// documents, faults included:
// - ipcMain is an EventEmitter: a message sent before any listener is lost;
// - a MessagePortMain queues messages until start(), and gets 'close' when
//   either end closes; webContents.postMessage hands the page the other end;
// - an ArrayBuffer a page transfers to the main process arrives empty (an open
//   Electron issue): a transferred typed array arrives with no elements;
// - a window emits 'closed', its webContents 'did-navigate'; contextBridge puts
//   the exposed object on the page's window; the preload's window.postMessage
//   with ports reaches the page as a 'message' event carrying them, whose
//   source is that window and whose origin is the page's;
// - each frame of a window is a WebFrameMain (origin, parent: null for the main
//   frame, postMessage to that frame); an IPC message carries its senderFrame,
//   and a navigation to another origin gives the window a new main frame;
// - `app` is ready at once (whenReady), and quit() emits 'before-quit',
//   'will-quit' and 'quit'; `BrowserWindow` makes such a window, whose
//   loadFile() and loadURL() load a page of that file's or URL's origin.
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

const later = (work) => setImmediate(work);

// One frame: its WebFrameMain in the main process, and its renderer (page and preload).
function openFrame(ipcMain, webContents, frameOrigin, parent) {
  const listeners = new EventEmitter();
  const page = new EventTarget();
  page.location = { origin: frameOrigin };
  page.postMessage = (data, _targetOrigin, ports = []) => later(() => {
    const event = new Event('message');
    Object.defineProperties(event, { data: { value: data }, ports: { value: ports }, source: { value: page },
      origin: { value: page.location.origin } });
    page.dispatchEvent(event);
  });
  const frame = {
    origin: frameOrigin, url: `${frameOrigin}/`, parent,
    postMessage: (channel, message, transfer = []) => {
      const ports = transfer.map((port) => rendererPort(port.nodePort));
      later(() => listeners.emit(channel, { ports }, message));
    },
  };
  const preloadElectron = {
    contextBridge: { exposeInMainWorld: (name, api) => { page[name] = api; } },
    ipcRenderer: {
      on: (channel, listener) => listeners.on(channel, listener),
      // Delivered as Electron delivers it: to whoever listens then, or to no one.
      send: (channel, ...args) => later(() => ipcMain.emit(channel, { sender: webContents, senderFrame: frame, ports: [] },
        ...args)),
    },
  };
  return { frame, page, preloadElectron };
}

/**
 * A BrowserWindow with its webContents, and its main frame's renderer: the
 * page's window and the preload's Electron. `subframe(origin)` adds a frame
 * with a renderer of its own; `navigate(origin)` loads another page.
 */
function openWindow(ipcMain, { origin = 'app://local' } = {}) {
  const webContents = new EventEmitter();
  const window = new EventEmitter();
  window.webContents = webContents;
  window.close = () => later(() => window.emit('closed'));

  const main = openFrame(ipcMain, webContents, origin, null);
  webContents.mainFrame = main.frame;
  webContents.postMessage = (channel, message, transfer) => webContents.mainFrame.postMessage(channel, message, transfer);
  return {
    window, webContents, page: main.page, preloadElectron: main.preloadElectron,
    subframe: (frameOrigin) => openFrame(ipcMain, webContents, frameOrigin, webContents.mainFrame),
    // Another origin gets a new main frame (a new renderer); the same origin keeps this one.
    navigate: (to = origin) => {
      const next = to === origin ? main : openFrame(ipcMain, webContents, to, null);
      webContents.mainFrame = next.frame;
      later(() => webContents.emit('did-navigate'));
      return next;
    },
  };
}

function standInApp() {
  const app = new EventEmitter();
  app.isReady = () => true;
  app.whenReady = () => Promise.resolve();
  app.quit = () => {
    for (const name of ['before-quit', 'will-quit', 'quit']) app.emit(name);
  };
  return app;
}

// BrowserWindow for a main process whose windows openWindow() makes.
function browserWindowClass(openWindow) {
  /**
   * new BrowserWindow(options): a window as openWindow() makes one, whose
   * `standIn` holds its page, preloadElectron (what its preload gets as
   * Electron), subframe() and navigate().
   */
  return class BrowserWindow extends EventEmitter {
    constructor(options = {}) {
      super();
      const opened = openWindow();
      this.options = options;
      this.webContents = opened.webContents;
      this.standIn = opened;
      this.destroyed = false;
      // The window's events reach this object: serveCaptions listens on it.
      opened.window.on('closed', () => {
        this.destroyed = true;
        this.emit('closed');
      });
    }

    // A page of the file's origin (file://) or the URL's; a load after the first is a navigation.
    load(origin) {
      if (this.loaded) {
        this.standIn = { ...this.standIn, ...this.standIn.navigate(origin) };
      } else {
        this.standIn.page.location.origin = origin;
        this.webContents.mainFrame.origin = origin;
      }
      this.loaded = true;
      return Promise.resolve();
    }

    loadFile() {
      return this.load('file://');
    }

    loadURL(url) {
      return this.load(new URL(url).origin);
    }

    close() {
      this.standIn.window.close();
    }

    isDestroyed() {
      return this.destroyed;
    }
  };
}

/** A main process: ipcMain and MessageChannelMain, and windows that each have a page and a preload. */
function standInElectron() {
  const ipcMain = new EventEmitter();
  const open = (options) => openWindow(ipcMain, options);
  return { electron: { ipcMain, MessageChannelMain, app: standInApp(), BrowserWindow: browserWindowClass(open) }, openWindow: open };
}

module.exports = { standInElectron };
