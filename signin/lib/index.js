'use strict';
// idbridge for Node: Sign in with Apple on macOS 11 and later. Elsewhere every
// call says it is unsupported at once. IDBRIDGE_ADDON names an addon to load
// instead of the built one (the tests choose the stand-in platform this way).
const os = require('node:os');
const path = require('node:path');
const { bindAddon, SignInError } = require('./sign_in');

// Where the build puts the addon: the project's CMake build, or a build/Release
// folder beside this package.
const candidates = [
  path.join(__dirname, '..', '..', 'build', 'signin', 'idbridge.node'),
  path.join(__dirname, '..', 'build', 'Release', 'idbridge.node'),
];

function loadBuiltAddon() {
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

// macOS 11 is Darwin 20.
const onSupportedMacOS = process.platform === 'darwin' && Number(os.release().split('.')[0]) >= 20;

function loadAddon() {
  if (process.env.IDBRIDGE_ADDON) return require(path.resolve(process.env.IDBRIDGE_ADDON));
  return onSupportedMacOS ? loadBuiltAddon() : null;
}

const addon = loadAddon();
const { signIn, getCredentialState, signInWithApple } = bindAddon(addon);

/** Whether Sign in with Apple can run here: macOS 11 or later (or a chosen addon). */
function isAvailable() {
  return addon !== null;
}

module.exports = { signIn, getCredentialState, isAvailable, signInWithApple, SignInError };
