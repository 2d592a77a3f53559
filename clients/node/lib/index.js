'use strict';
const { startMurmurline, Murmurline, MAX_FRAME_SAMPLES } = require('./murmurline');
const { MurmurlineError, AbortError, ERROR_CODES } = require('./errors');
const { buildArguments } = require('./options');
const { Transcript } = require('./transcript');
const { SubtitleWriter } = require('./subtitles');
const { parseOutputLine, parseErrorLine } = require('./events');

module.exports = {
  startMurmurline,
  Murmurline,
  MurmurlineError,
  AbortError,
  ERROR_CODES,
  Transcript,
  SubtitleWriter,
  parseOutputLine,
  parseErrorLine,
  buildArguments,
  MAX_FRAME_SAMPLES,
};
