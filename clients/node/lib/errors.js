'use strict';
// Every error the package throws or rejects with, in one vocabulary: `code` a
// stable string per class (what a program tests), `reason` a camelCase token of
// what happened where a class covers several things, `cause` through Error's
// own option, and no field name with two meanings (`status` is always an exit
// status, `httpStatus` an HTTP one, `systemCode` the system's errno).

/** The `code` of each error class, and of the option and frame checks' TypeErrors and RangeErrors. */
const ERROR_CODES = Object.freeze({
  MurmurlineError: 'ERR_MURMURLINE_RUN',
  AbortError: 'ABORT_ERR',
  ModelDownloadError: 'ERR_MODEL_DOWNLOAD',
  ModelDigestError: 'ERR_MODEL_DIGEST',
  ModelStorageError: 'ERR_MODEL_STORAGE',
  ModelConversionError: 'ERR_MODEL_CONVERSION',
  // The page's (murmurline-client/browser) error when the bridge closes its connection.
  BridgeClosedError: 'ERR_BRIDGE_CLOSED',
  invalidOption: 'ERR_INVALID_OPTION',
  invalidFrame: 'ERR_INVALID_FRAME',
});

// What each reason of a failed run reads as in a message.
const REASON_WORDS = Object.freeze({
  badInput: 'command line or input', modelNotLoaded: 'model not loaded', unknownLanguage: 'unknown language',
  unexpectedExit: 'unexpected exit', notStarted: 'not started', endedBeforeReady: 'ended before ready',
  inputClosed: 'input closed', modelUnavailable: 'model unavailable', stopped: 'stopped',
});

/** A failed run in words: "murmurline failed (model not loaded, exit status 2)", "(killed by SIGSEGV)". */
function failureSummary(reason, signal = null, status = null) {
  const words = reason === 'killed' ? (signal ? `killed by ${signal}` : 'killed') : REASON_WORDS[reason] || reason;
  return `murmurline failed (${words}${typeof status === 'number' ? `, exit status ${status}` : ''})`;
}

/**
 * murmurline ended other than normally, or could not be used; every field is
 * always set. `reason`: 'badInput' (exit status 1), 'modelNotLoaded' (2),
 * 'unknownLanguage' (3), 'killed' (by `signal`), 'unexpectedExit',
 * 'notStarted', 'endedBeforeReady' or 'inputClosed'.
 */
class MurmurlineError extends Error {
  constructor(message, { status = null, signal = null, reason = 'unexpectedExit', errors = [], diagnostics = [], cause } = {}) {
    super(message, { cause });
    this.name = 'MurmurlineError';
    this.code = ERROR_CODES.MurmurlineError;
    this.status = status;
    this.signal = signal;
    this.reason = reason;
    this.errors = errors;
    this.diagnostics = diagnostics;
  }
}

/** A run stopped through its abort signal; `cause` is the signal's reason. */
class AbortError extends Error {
  constructor(message, options) {
    super(message, options);
    this.name = 'AbortError';
    this.code = ERROR_CODES.AbortError;
  }
}

/**
 * A model could not be downloaded. `reason`: 'refused' (an HTTP status other
 * than the file, in `httpStatus`), 'redirect' (too many, or to a place not
 * allowed), 'interrupted' (the connection ended early) or 'unreachable' (the
 * hub did not answer; the message says what to do offline).
 */
class ModelDownloadError extends Error {
  constructor(message, { url, reason = 'unreachable', httpStatus = null, cause } = {}) {
    super(message, { cause });
    this.name = 'ModelDownloadError';
    this.code = ERROR_CODES.ModelDownloadError;
    this.reason = reason;
    this.url = url;
    this.httpStatus = httpStatus;
  }
}

/** What was downloaded is not the model asked for (`reason`, the check: 'sha256', 'sha1' or 'size'). */
class ModelDigestError extends Error {
  constructor(message, { check, expected, actual, cause }) {
    super(message, { cause });
    this.name = 'ModelDigestError';
    this.code = ERROR_CODES.ModelDigestError;
    this.check = check;
    this.expected = expected;
    this.actual = actual;
  }

  get reason() {
    return this.check;
  }
}

/**
 * A model or its folder cannot be used safely, or written. `reason`: 'unsafe'
 * (a link, not a regular file, or another user's), 'changed' (while it was
 * verified or put in place), 'noSpace' (the disk is full: `systemCode`
 * 'ENOSPC' or 'EDQUOT') or 'missingPackage' (the model's package is not
 * installed). Never retried.
 */
class ModelStorageError extends Error {
  constructor(message, { path: file = null, reason, systemCode = null, cause } = {}) {
    super(message, { cause });
    this.name = 'ModelStorageError';
    this.code = ERROR_CODES.ModelStorageError;
    this.reason = reason;
    this.path = file;
    this.systemCode = systemCode;
  }
}

/** The transformers files are not a Whisper model the library can load; the message says what is wrong. */
class ModelConversionError extends Error {
  constructor(message, { file = null, cause } = {}) {
    super(file ? `${file}: ${message}` : message, { cause });
    this.name = 'ModelConversionError';
    this.code = ERROR_CODES.ModelConversionError;
    this.file = file;
  }
}

/** A TypeError or RangeError of an option a caller gave: its words name the option and are safe to show. */
function invalidOption(ErrorClass, message) {
  return Object.assign(new ErrorClass(message), { code: ERROR_CODES.invalidOption });
}

/** A TypeError or RangeError of a frame a caller gave: its words name the frame and are safe to show. */
function invalidFrame(ErrorClass, message) {
  return Object.assign(new ErrorClass(message), { code: ERROR_CODES.invalidFrame });
}

module.exports = {
  ERROR_CODES, MurmurlineError, AbortError, ModelDownloadError, ModelDigestError, ModelStorageError, ModelConversionError,
  invalidOption, invalidFrame, failureSummary,
};
