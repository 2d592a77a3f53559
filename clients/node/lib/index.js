'use strict';
const { startMurmurline, Murmurline, MurmurlineError, buildArguments, MAX_FRAME_SAMPLES } = require('./murmurline');
const { Transcript } = require('./transcript');
const { parseOutputLine, parseErrorLine } = require('./events');

module.exports = {
  startMurmurline,
  Murmurline,
  MurmurlineError,
  Transcript,
  parseOutputLine,
  parseErrorLine,
  buildArguments,
  MAX_FRAME_SAMPLES,
};
