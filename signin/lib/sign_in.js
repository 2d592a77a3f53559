'use strict';

/** A sign-in that the operating system reported as failed. */
class SignInError extends Error {
  constructor(result) {
    super(result.message);
    this.name = 'SignInError';
    /** The framework's error code, as a number (1001: the user canceled). */
    this.code = Number(result.code);
  }
}

/** signIn over a loaded addon's signInWithApple. */
function makeSignIn({ signInWithApple }) {
  /**
   * Signs in over the window whose native handle is `windowHandle` (a Buffer,
   * such as Electron's getNativeWindowHandle()). Resolves with the credential
   * fields; rejects with a SignInError.
   */
  return function signIn(windowHandle) {
    return new Promise((resolve, reject) => {
      signInWithApple((result) => {
        if (result.is_error === 'true') {
          reject(new SignInError(result));
        } else {
          const { is_error: _, ...credential } = result;
          resolve(credential);
        }
      }, windowHandle);
    });
  };
}

module.exports = { makeSignIn, SignInError };
