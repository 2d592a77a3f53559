'use strict';
// A test kit for host apps: the stand-in platform that takes the place of
// AuthenticationServices and AppKit off macOS, so that a host's own tests can
// run its sign-in flow on a Linux machine. It answers as the system would, as
// the test scripts it.
//
// The stand-in is a build of this package off macOS: `npm rebuild idbridge
// --build-from-source` (CMake, clang and GNUstep's Foundation), or a prebuild
// that carries it. IDBRIDGE_STAND_IN names a folder of one on purpose. Where
// none is built (macOS, Windows, a plain install), the kit runs on the
// JavaScript stand-in of the addon (stand_in_binding.js), as IDBRIDGE_STAND_IN=javascript
// asks on purpose.
const fs = require('node:fs');
const path = require('node:path');
const { bindAddon } = require('./sign_in');
const { createTokenIssuer } = require('./token_issuer');
const { ScriptedAnswers, standInRequests } = require('./scripted_answers');

const packageDir = path.join(__dirname, '..');
const credentialStates = { revoked: 0, authorized: 1, notFound: 2, transferred: 3 };

const JAVASCRIPT_STAND_IN = 'javascript';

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

// The stand-in's addon file and its control: a native build's, or the JavaScript one.
function standInAddon(folder) {
  const chosen = folder ?? process.env.IDBRIDGE_STAND_IN;
  if (chosen !== JAVASCRIPT_STAND_IN) {
    const folders = folder === undefined ? candidateFolders() : [path.resolve(folder)];
    const addonPath = folders.map(addonIn).find(Boolean);
    if (addonPath) return { addonPath, native: true, control: require(path.join(path.dirname(addonPath), 'stand_in_control.node')) };
    // A folder named on purpose must hold a build.
    if (chosen) {
      throw new Error(`no stand-in build of idbridge in ${folders[0]}: build it with \`npm rebuild idbridge ` +
        `--build-from-source\` on Linux, or leave IDBRIDGE_STAND_IN unset (or "${JAVASCRIPT_STAND_IN}") for the JavaScript stand-in`);
    }
  }
  const addonPath = require.resolve('./stand_in_binding');
  return { addonPath, native: false, control: require(addonPath).control };
}

/**
 * The kit: the package's functions bound to the stand-in (signIn,
 * getCredentialState, onCredentialRevoked, ...), the controls of what the
 * "system" answers, and Apple's part on the server side (keys,
 * issueIdentityToken(), serveKeys()).
 */
class StandInKit {
  #answers;
  #issuer;

  constructor({ addonPath, native, control }) {
    /** The addon file: as IDBRIDGE_ADDON, it makes require('idbridge') use the stand-in. */
    this.addonPath = addonPath;
    /** Whether the stand-in is a native build (else the JavaScript one). */
    this.native = native;
    /** The raw control addon. */
    this.control = control;
    Object.assign(this, bindAddon(require(addonPath)));
    this.#answers = new ScriptedAnswers(control);
    this.#issuer = createTokenIssuer();
  }

  /** A window handle as Electron's getNativeWindowHandle() gives it: an NSView in a window. */
  createWindowHandle() {
    return this.control.makeView(true).handle;
  }

  releaseWindowHandle(handle) {
    this.control.releaseView(handle);
  }

  /**
   * The answer to the next sign-in: { kind: 'success', user, idToken, code,
   * email, firstName, middleName, lastName, authorizedScopes, realUserStatus,
   * state, delayMs }, { kind: 'failure', code, message, delayMs },
   * { kind: 'noCredential' } or { kind: 'never' }; or a function of the
   * request ({ scopes, nonce, state }) that gives one (or a promise of one),
   * called once the request comes. Answers are taken in order; a request
   * that comes before its answer waits for it.
   */
  nextAnswer(answer) {
    this.#answers.add(answer);
  }

  /** What getCredentialState(user) answers: a state's name, or { code, message } for a failure. */
  setCredentialState(user, state) {
    if (typeof state === 'string') {
      if (!(state in credentialStates)) throw new TypeError(`unknown credential state: ${state}`);
      this.control.scriptCredentialState(user, { state: credentialStates[state] });
    } else {
      this.control.scriptCredentialState(user, { errorCode: state.code, errorDescription: state.message || '' });
    }
  }

  /** Posts the system's notification that the user revoked the app's Sign in with Apple. */
  postCredentialRevoked() {
    this.control.postCredentialRevoked();
  }

  /**
   * The sign-in requests made so far, oldest first: { scopes, nonce, state,
   * operation ('implicit' unless asked: 'login', 'refresh', 'logout'), user, onMainThread }.
   */
  requests() {
    return standInRequests(this.control);
  }

  /** Forgets the requests made and the answers not yet taken; a sign-in still waiting never gets one. */
  reset() {
    this.#answers.reset();
  }

  /** The kit's key set ({ keys: [JWK] }): pass it as verifyIdentityToken's `keys`. */
  get keys() {
    return this.#issuer.keys;
  }

  /** An identity token as Apple issues it, signed with the kit's key (see createTokenIssuer). */
  issueIdentityToken(claims) {
    return this.#issuer.issueIdentityToken(claims);
  }

  /** Serves the kit's key set on 127.0.0.1 as Apple serves its own: resolves to { url, close() }. */
  serveKeys() {
    return this.#issuer.serveKeys();
  }
}

/**
 * Loads the stand-in platform from `folder` (by default the first of
 * IDBRIDGE_STAND_IN, this package's build/Release and its prebuild for this
 * platform that holds one; with none, or `folder` 'javascript', the JavaScript
 * stand-in) and gives the kit: the package's functions bound to the stand-in,
 * and the controls of what the "system" answers.
 */
function loadStandIn(folder) {
  return new StandInKit(standInAddon(folder));
}

module.exports = { loadStandIn, createTokenIssuer };
