'use strict';
// What the main process, the preload and the page agree on (the page's module,
// lib/browser/electron_port.mjs, holds the same defaults: a page cannot load this file).

/** The IPC channel a page asks for its captions port on. */
const DEFAULT_CHANNEL = 'murmurline-captions';
/** The name under which the preload exposes requestPort() to the page. */
const DEFAULT_EXPOSED_NAME = 'murmurlineCaptions';

module.exports = { DEFAULT_CHANNEL, DEFAULT_EXPOSED_NAME };
