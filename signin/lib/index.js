'use strict';
// idbridge for Node: Sign in with Apple on macOS 11 and later. Elsewhere every
// call says it is unsupported at once.
//
// The addon is found by node-gyp-build's rules: build/Release (a build from
// source), then prebuilds/<platform>-<arch>/ in this package. Two variables
// choose an addon on purpose, on any platform (the tests load the stand-in
// platform's build this way): IDBRIDGE_PREBUILD names a folder searched by
// the same rules, IDBRIDGE_ADDON one addon file.
const os = require('node:os');
const path = require('node:path');
const nodeGypBuild = require('node-gyp-build');
const { bindAddon } = require('./sign_in');
const { SignInError, ERROR_CODES } = require('./errors');
const { formatFullName } = require('./full_name');

// macOS 11 is Darwin 20.
const onSupportedMacOS = process.platform === 'darwin' && Number(os.release().split('.')[0]) >= 20;

// What builds the addon where no prebuilt binary fits. npm 11 skips (or, in
// a strict project, refuses) a dependency's install script until the project
// approves it, so the build that `npm install` would have run may never have happened.
const BUILD_FROM_SOURCE = 'Build it from source in your project (CMake and Xcode\'s command line tools on macOS):\n' +
  '  npm 10:  npm rebuild idbridge --build-from-source\n' +
  '  npm 11:  npm install-scripts approve idbridge && npm rebuild idbridge --build-from-source';

function loadAddon() {
  if (process.env.IDBRIDGE_ADDON) return require(path.resolve(process.env.IDBRIDGE_ADDON));
  if (!onSupportedMacOS && !process.env.IDBRIDGE_PREBUILD) return null;
  try {
    return nodeGypBuild(path.join(__dirname, '..'));
  } catch (error) {
    throw new Error(`idbridge: ${error.message}\n${BUILD_FROM_SOURCE}`, { cause: error });
  }
}

const addon = loadAddon();
const { signIn, getCredentialState, signInWithApple, onCredentialRevoked } = bindAddon(addon);

/** Whether Sign in with Apple can run here: macOS 11 or later (or a chosen addon). */
function isAvailable() {
  return addon !== null;
}

module.exports = { signIn, getCredentialState, onCredentialRevoked, isAvailable, signInWithApple, SignInError, ERROR_CODES, formatFullName };
