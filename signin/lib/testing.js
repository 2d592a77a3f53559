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
const http = require('node:http');
const path = require('node:path');
const crypto = require('node:crypto');
const jose = require('jose');
const { bindAddon } = require('./sign_in');

const packageDir = path.join(__dirname, '..');
const scopeNames = { fullName: 'full_name', email: 'email' };
const namesOfScopes = Object.fromEntries(Object.entries(scopeNames).map(([name, scope]) => [scope, name]));
const realUserStatuses = { unsupported: 0, unknown: 1, likelyReal: 2 };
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

/** The key id of the kit's signing key, as Apple's key set names its keys. */
const KIT_KEY_ID = 'idbridge-testing';

/**
 * Apple's part on the server side, for a host's tests (the kit has it too; a
 * backend's tests need no addon nor stand-in for it): a signing key of the
 * kit's own, its key set, and identity tokens signed with it as Apple signs
 * them. The key pair is made when first needed.
 */
function createTokenIssuer() {
  let pair = null;
  const keyPair = () => {
    if (!pair) pair = crypto.generateKeyPairSync('rsa', { modulusLength: 2048 });
    return pair;
  };
  const keySet = () => ({ keys: [{ ...keyPair().publicKey.export({ format: 'jwk' }), kid: KIT_KEY_ID, alg: 'RS256', use: 'sig' }] });
  return {
    /** The kit's key set ({ keys: [JWK] }): pass it as verifyIdentityToken's `keys`. */
    get keys() {
      return keySet();
    },

    /**
     * An identity token as Apple issues it, signed with the kit's key:
     * { sub, audience, nonce (as the request carried it), email, emailVerified,
     * isPrivateEmail, realUserStatus, issuedAt, expiresInSec, issuer, ...more claims }.
     */
    async issueIdentityToken({ sub, nonce, audience, email, emailVerified = true, isPrivateEmail = false, realUserStatus = 2,
      issuedAt = Math.floor(Date.now() / 1000), expiresInSec = 600, issuer = 'https://appleid.apple.com', ...extra } = {}) {
      if (typeof sub !== 'string' || sub === '') throw new TypeError('sub must be a non-empty string: the user');
      if (typeof audience !== 'string' || audience === '') throw new TypeError('audience must be the app\'s bundle identifier');
      const claims = {
        ...extra, iss: issuer, aud: audience, sub, iat: issuedAt, exp: issuedAt + expiresInSec, auth_time: issuedAt,
        nonce_supported: true, real_user_status: realUserStatus,
        ...(nonce !== undefined ? { nonce } : {}),
        // Apple sends these flags as strings.
        ...(email !== undefined ? { email, email_verified: String(emailVerified), is_private_email: String(isPrivateEmail) } : {}),
      };
      return new jose.SignJWT(claims).setProtectedHeader({ alg: 'RS256', kid: KIT_KEY_ID }).sign(keyPair().privateKey);
    },
    /** Serves the kit's key set on 127.0.0.1 as Apple serves its own: resolves to { url, close() }. */
    async serveKeys() {
      const server = http.createServer((request, response) => {
        response.writeHead(200, { 'content-type': 'application/json', 'cache-control': 'max-age=600' });
        response.end(JSON.stringify(keySet()));
      });
      await new Promise((resolve, reject) => server.once('error', reject).listen(0, '127.0.0.1', resolve));
      return {
        url: `http://127.0.0.1:${server.address().port}/auth/keys`,
        close: () => new Promise((resolve) => {
          server.closeAllConnections();
          server.close(() => resolve());
        }),
      };
    },
  };
}

/** The stand-in's form of an answer the kit was given. */
function scriptOf(answer) {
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
  return spec;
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
 * Loads the stand-in platform from `folder` (by default the first of
 * IDBRIDGE_STAND_IN, this package's build/Release and its prebuild for this
 * platform that holds one; with none, or `folder` 'javascript', the JavaScript
 * stand-in) and gives the kit: the package's functions bound to the stand-in,
 * and the controls of what the "system" answers.
 */
function loadStandIn(folder) {
  const { addonPath, native, control } = standInAddon(folder);
  const addon = require(addonPath);
  const requestsOf = () => control.requests().map(({ scopes, nonce, state, operation, user, onMainThread }) => ({
    scopes: scopes.map((s) => namesOfScopes[s] || s), nonce, state, operation, user, onMainThread,
  }));

  // Answers in order. One given as a function of its request waits for that
  // request (the stand-in holds a request no answer was queued for), and so do
  // the answers after it; `handed` counts the answers the stand-in has had.
  let answers = [];
  let handed = 0;
  let watching = null;
  let busy = false;
  let generation = 0;
  const handOver = async () => {
    if (busy) return;  // the loop under way takes what was added
    busy = true;
    const mine = generation;
    try {
      while (answers.length > 0 && mine === generation) {
        const next = answers[0];
        if (typeof next !== 'function') {
          answers.shift();
          control.scriptNext(scriptOf(next));
          handed += 1;
          continue;
        }
        const request = requestsOf()[handed];
        if (!request) {
          // Looked at again shortly: the request comes from the host's code, in its own time.
          // The timer keeps nothing alive; a sign-in under way does.
          if (!watching) watching = setTimeout(() => { watching = null; handOver(); }, 10).unref();
          return;
        }
        answers.shift();
        let answer;
        try {
          answer = await next(request);
        } catch (error) {
          answer = { kind: 'failure', code: 1000, message: `the test's answer failed: ${error.message}` };
        }
        if (mine !== generation) return;
        control.scriptNext(scriptOf(answer));
        handed += 1;
      }
    } finally {
      busy = false;
      // Answers queued after a reset that came while this loop waited.
      if (mine !== generation && answers.length > 0) handOver();
    }
  };

  const kit = {
    /** The addon file: as IDBRIDGE_ADDON, it makes require('idbridge') use the stand-in. */
    addonPath,
    /** Whether the stand-in is a native build (else the JavaScript one). */
    native,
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
     * { kind: 'noCredential' } or { kind: 'never' }; or a function of the
     * request ({ scopes, nonce, state }) that gives one (or a promise of one),
     * called once the request comes. Answers are taken in order; a request
     * that comes before its answer waits for it.
     */
    nextAnswer(answer) {
      if (typeof answer !== 'function') scriptOf(answer);
      answers.push(answer);
      handOver();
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

    /**
     * The sign-in requests made so far, oldest first: { scopes, nonce, state,
     * operation ('implicit' unless asked: 'login', 'refresh', 'logout'), user, onMainThread }.
     */
    requests() {
      return requestsOf();
    },

    /** Forgets the requests made and the answers not yet taken; a sign-in still waiting never gets one. */
    reset() {
      generation += 1;
      answers = [];
      handed = 0;
      clearTimeout(watching);
      watching = null;
      control.reset();
    },
  };
  // And Apple's part on the server side: keys, issueIdentityToken(), serveKeys().
  return Object.defineProperties(kit, Object.getOwnPropertyDescriptors(createTokenIssuer()));
}

module.exports = { loadStandIn, createTokenIssuer };
