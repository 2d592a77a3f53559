'use strict';
// Every error idbridge throws or rejects with, in one vocabulary: `code` a
// stable string per class (what a program tests), `reason` a camelCase token of
// what happened, `cause` through Error's own option, and no field name with two
// meanings (`systemCode` is the framework's number, `httpStatus` an HTTP status).

/** The `code` of each error class, and of the option checks' TypeErrors and RangeErrors. */
const ERROR_CODES = Object.freeze({
  SignInError: 'ERR_SIGN_IN',
  TokenVerificationError: 'ERR_TOKEN_VERIFICATION',
  TokenEndpointError: 'ERR_TOKEN_ENDPOINT',
  CodeRedemptionError: 'ERR_CODE_REDEMPTION',
});

/**
 * A sign-in or credential-state request that did not succeed. `reason`:
 * 'canceled', 'failed', 'invalidResponse', 'notHandled', 'notInteractive',
 * 'unknown', or 'unsupported'.
 */
class SignInError extends Error {
  constructor(message, { systemCode = null, reason, domain = null, cause } = {}) {
    super(message, { cause });
    this.name = 'SignInError';
    this.code = ERROR_CODES.SignInError;
    this.reason = reason;
    /** The framework's error code (1001: the user canceled); null when Sign in with Apple is unsupported. */
    this.systemCode = systemCode;
    /** The framework's error domain, when it gave one. */
    this.domain = domain;
  }
}

/**
 * An identity token that must not be trusted. `reason`: 'malformed',
 * 'signature', 'unknownKey', 'algorithm', 'issuer', 'audience', 'expired',
 * 'notYetValid', 'nonce' or 'keysUnavailable'.
 */
class TokenVerificationError extends Error {
  constructor(message, { reason, cause } = {}) {
    super(message, { cause });
    this.name = 'TokenVerificationError';
    this.code = ERROR_CODES.TokenVerificationError;
    this.reason = reason;
  }
}

/**
 * A request to Apple's token or revocation endpoint that did not succeed.
 * `reason`: 'unreachable' (no answer), 'refused' (an HTTP status other than
 * 200, in `httpStatus`) or 'invalidResponse' (a 200 without what was asked).
 */
class TokenEndpointError extends Error {
  constructor(message, { reason, httpStatus = null, error = null, operation = null, cause } = {}) {
    super(message, { cause });
    this.name = 'TokenEndpointError';
    this.code = ERROR_CODES.TokenEndpointError;
    this.reason = reason;
    /** The HTTP status of Apple's answer; null when there was none. */
    this.httpStatus = httpStatus;
    /** Apple's error code ("invalid_grant", "invalid_client", ...); null when it gave none. */
    this.error = error;
    /** What was asked: 'redeem', 'refresh' or 'revoke'. */
    this.operation = operation;
  }
}

/** An authorization code that Apple did not redeem. */
class CodeRedemptionError extends TokenEndpointError {
  constructor(message, details = {}) {
    super(message, { ...details, operation: 'redeem' });
    this.name = 'CodeRedemptionError';
    this.code = ERROR_CODES.CodeRedemptionError;
  }
}

module.exports = { ERROR_CODES, SignInError, TokenVerificationError, TokenEndpointError, CodeRedemptionError };
