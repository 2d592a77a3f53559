'use strict';
// The errors a run ends with.

/** murmurline ended other than normally, or could not be used; every field is always set. */
class MurmurlineError extends Error {
  constructor(message, { status = null, signal = null, reason = 'unexpected exit', errors = [], diagnostics = [] } = {}) {
    super(message);
    this.name = 'MurmurlineError';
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
    this.code = 'ABORT_ERR';
  }
}

module.exports = { MurmurlineError, AbortError };
