'use strict';
const { startMurmurline, Murmurline, MurmurlineError, buildArguments, MAX_FRAME_SAMPLES } = require('./murmurline');
const { Transcript } = require('./transcript');
const { LineSplitter } = require('./line_splitter');
const { parseOutputLine, parseErrorLine } = require('./events');

module.exports = {
  startMurmurline,
  Murmurline,
  MurmurlineError,
  Transcript,
  LineSplitter,
  parseOutputLine,
  parseErrorLine,
  buildArguments,
  MAX_FRAME_SAMPLES,
};
