'use strict';
// What the main process, the preload and the page agree on.

/** The IPC channel a page asks for its captions port on. */
const DEFAULT_CHANNEL = 'murmurline-captions';

module.exports = { DEFAULT_CHANNEL };
