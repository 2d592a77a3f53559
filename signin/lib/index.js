'use strict';
// idbridge for Node: the native signInWithApple, unchanged, and signIn, a
// promise over it.
const path = require('node:path');
const { makeSignIn, SignInError } = require('./sign_in');

// Where the build puts the addon: the project's CMake build, or a build/Release
// folder beside this package.
const candidates = [
  path.join(__dirname, '..', '..', 'build', 'signin', 'idbridge.node'),
  path.join(__dirname, '..', 'build', 'Release', 'idbridge.node'),
];

function loadAddon() {
  const failures = [];
  for (const candidate of candidates) {
    try {
      return require(candidate);
    } catch (error) {
      if (error.code !== 'MODULE_NOT_FOUND') throw error;
      failures.push(candidate);
    }
  }
  throw new Error(`idbridge.node is not built; looked for: ${failures.join(', ')}`);
}

const addon = loadAddon();

const signIn = makeSignIn(addon);

module.exports = { signInWithApple: addon.signInWithApple, signIn, SignInError };
