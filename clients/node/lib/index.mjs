// The package for ES modules: the same exports as require('murmurline-client'), named.
import client from './index.js';

export const {
  startMurmurline, Murmurline, MurmurlineError, AbortError, ERROR_CODES, Transcript, SubtitleWriter, parseOutputLine, parseErrorLine, buildArguments,
  MAX_FRAME_SAMPLES,
} = client;
export default client;
