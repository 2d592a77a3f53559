'use strict';
// A test kit for host apps: the stand-in platform that takes the place of
// AuthenticationServices and AppKit off macOS, so that a host's own tests can
// run its sign-in flow on a Linux machine. It answers as the system would, as
// the test scripts it.
//
// The stand-in is a build of this package off macOS: `npm install idbridge
// --build-from-source` (CMake, clang and GNUstep's Foundation), or a prebuild
// that carries it. IDBRIDGE_STAND_IN names a folder of one on purpose.
const fs = require('node:fs');
const path = require('node:path');
const { bindAddon } = require('./sign_in');

const packageDir = path.join(__dirname, '..');
const scopeNames = { fullName: 'full_name', email: 'email' };
const realUserStatuses = { unsupported: 0, unknown: 1, likelyReal: 2 };
const credentialStates = { revoked: 0, authorized: 1, notFound: 2, transferred: 3 };

// The folders where a stand-in build may be, in order.
function candidateFolders() {
  const folders = [];
  if (process.env.IDBRIDGE_STAND_IN) folders.push(path.resolve(process.env.IDBRIDGE_STAND_IN));
  folders.push(path.join(packageDir, 'build', 'Release'));
  folders.push(path.join(packageDir, 'prebuilds', `${process.platform}-${process.arch}`));
  return folders;
}

function addonIn(folder) {
  for (const name of ['idbridge.node', 'idbridge.napi.node']) {
    const file = path.join(folder, name);
    if (fs.existsSync(file) && fs.existsSync(path.join(folder, 'stand_in_control.node'))) return file;
  }
  return null;
}

/**
 * Loads the stand-in platform from `folder` (by default the first of
 * IDBRIDGE_STAND_IN, this package's build/Release and its prebuild for this
 * platform that holds one) and gives the kit: the package's functions bound to
 * the stand-in, and the controls of what the "system" answers.
 */
function loadStandIn(folder) {
  const folders = folder === undefined ? candidateFolders() : [path.resolve(folder)];
  const addonPath = folders.map(addonIn).find(Boolean);
  if (!addonPath) {
    throw new Error(`no stand-in build of idbridge in ${folders.join(', ')}: ` +
      'install the package with --build-from-source on Linux, or name a build with IDBRIDGE_STAND_IN');
  }
  const addon = require(addonPath);
  const control = require(path.join(path.dirname(addonPath), 'stand_in_control.node'));
  return {
    /** The addon file: as IDBRIDGE_ADDON, it makes require('idbridge') use the stand-in. */
    addonPath,
    /** The raw control addon. */
    control,
    ...bindAddon(addon),

    /** A window handle as Electron's getNativeWindowHandle() gives it: an NSView in a window. */
    createWindowHandle() {
      return control.makeView(true).handle;
    },
    releaseWindowHandle(handle) {
      control.releaseView(handle);
    },

    /**
     * The answer to the next sign-in: { kind: 'success', user, idToken, code,
     * email, firstName, middleName, lastName, authorizedScopes, realUserStatus,
     * state, delayMs }, { kind: 'failure', code, message, delayMs },
     * { kind: 'noCredential' } or { kind: 'never' }. Answers are taken in order.
     */
    nextAnswer(answer) {
      const kinds = ['success', 'failure', 'noCredential', 'never'];
      if (!answer || !kinds.includes(answer.kind)) throw new TypeError(`answer.kind must be one of ${kinds.join(', ')}`);
      const spec = { kind: answer.kind, delayMs: answer.delayMs };
      if (answer.kind === 'failure') {
        spec.errorCode = answer.code === undefined ? 1001 : answer.code;
        spec.errorDescription = answer.message === undefined ? 'The operation couldn\u2019t be completed.' : answer.message;
      }
      if (answer.kind === 'success') {
        Object.assign(spec, {
          user: answer.user, identityToken: answer.idToken, authorizationCode: answer.code, email: answer.email,
          givenName: answer.firstName, middleName: answer.middleName, familyName: answer.lastName,
          returnedState: answer.state, noFullName: !(answer.firstName || answer.middleName || answer.lastName),
        });
        if (answer.authorizedScopes) spec.authorizedScopes = answer.authorizedScopes.map((s) => scopeNames[s] || s);
        if (answer.realUserStatus) spec.realUserStatus = realUserStatuses[answer.realUserStatus];
      }
      control.scriptNext(spec);
    },

    /** What getCredentialState(user) answers: a state's name, or { code, message } for a failure. */
    setCredentialState(user, state) {
      if (typeof state === 'string') {
        if (!(state in credentialStates)) throw new TypeError(`unknown credential state: ${state}`);
        control.scriptCredentialState(user, { state: credentialStates[state] });
      } else {
        control.scriptCredentialState(user, { errorCode: state.code, errorDescription: state.message || '' });
      }
    },

    /** Posts the system's notification that the user revoked the app's Sign in with Apple. */
    postCredentialRevoked() {
      control.postCredentialRevoked();
    },

    /** The sign-in requests made so far, oldest first: { scopes, nonce, state, onMainThread }. */
    requests() {
      return control.requests().map(({ scopes, nonce, state, onMainThread }) => ({
        scopes: scopes.map((s) => (s === 'full_name' ? 'fullName' : s)), nonce, state, onMainThread,
      }));
    },

    /** Forgets the requests made and the answers not yet taken. */
    reset() {
      control.reset();
    },
  };
}

module.exports = { loadStandIn };
