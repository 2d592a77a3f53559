'use strict';
// Promises over the addon's exports, and the errors they reject with.
const { SignInError } = require('./errors');

/** Names of the framework's error codes (ASAuthorizationError). */
const reasons = {
  1000: 'unknown',
  1001: 'canceled',
  1002: 'invalidResponse',
  1003: 'notHandled',
  1004: 'failed',
  1005: 'notInteractive',
};

function failureOf(result) {
  const code = Number(result.code);
  return new SignInError(result.message, { systemCode: code, reason: reasons[code] || 'unknown', domain: result.domain || null });
}

function unsupported() {
  return new SignInError('Sign in with Apple is not available on this platform', { reason: 'unsupported' });
}

/** The credential of a success payload, as the package hands it out. */
function credentialOf(result) {
  const { is_error: _, authorizedScopes, ...credential } = result;
  return { state: '', ...credential, authorizedScopes: authorizedScopes ? authorizedScopes.split(',') : [] };
}

// A success payload without what a server needs is an invalid response.
function incompleteCredential(result) {
  const missing = ['user', 'idToken', 'code'].filter((field) => !result[field]);
  if (missing.length === 0) return null;
  return new SignInError(`the credential lacks its ${missing.join(', ')}`, { systemCode: 1002, reason: 'invalidResponse' });
}

/**
 * The package's functions over a loaded addon (null: Sign in with Apple does not
 * exist here). Every promise settles: synchronous refusals of the addon (a bad
 * handle or option) become rejections.
 */
function bindAddon(addon) {
  function signIn(windowHandle, options = {}) {
    // The addon would say only "Invalid argument" of what is not a Buffer.
    if (!Buffer.isBuffer(windowHandle)) {
      return Promise.reject(new TypeError(
        'windowHandle must be a Buffer holding the native view pointer (BrowserWindow.getNativeWindowHandle())'));
    }
    if (!addon) return Promise.reject(unsupported());
    return new Promise((resolve, reject) => {
      addon.signInWithAppleOptions((result) => {
        const failure = result.is_error === 'true' ? failureOf(result) : incompleteCredential(result);
        if (failure) reject(failure);
        else resolve(credentialOf(result));
      }, windowHandle, options);
    });
  }

  function getCredentialState(user) {
    if (!addon) return Promise.reject(unsupported());
    return new Promise((resolve, reject) => {
      addon.getCredentialState(user, (result) => {
        if (result.is_error === 'true') reject(failureOf(result));
        else resolve(result.state);
      });
    });
  }

  function signInWithApple(callback, windowHandle) {
    if (!addon) throw unsupported();
    return addon.signInWithApple(callback, windowHandle);
  }

  // Where Sign in with Apple does not exist, nothing is ever revoked.
  function onCredentialRevoked(listener) {
    if (typeof listener !== 'function') throw new TypeError('the listener must be a function');
    if (!addon) return () => {};
    // The addon's stop function may be called any number of times.
    return addon.onCredentialRevoked(listener);
  }

  return { signIn, getCredentialState, signInWithApple, onCredentialRevoked };
}

module.exports = { bindAddon, SignInError, reasons };
