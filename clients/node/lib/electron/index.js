'use strict';
// murmurline-client/electron: the main process's and the preload's halves of
// live captions in an Electron window (the page's half is openCaptionsPort in
// murmurline-client/browser).
const { serveCaptions } = require('./main');
const { exposeCaptionsPort } = require('./preload');
const { DEFAULT_CHANNEL } = require('./protocol');

module.exports = { serveCaptions, exposeCaptionsPort, DEFAULT_CHANNEL };
