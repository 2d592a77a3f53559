'use strict';
// The addon over the stand-in "system", in plain JavaScript: the kit's choice
// where no native stand-in is built (macOS, Windows, a Linux machine without
// CMake). It keeps the addon's contract: the same exports and argument checks,
// `true` at once, one callback per call, later, with the same objects of
// strings; and `control` scripts the system as the native stand-in's control
// addon does. A handle is one that control.makeView() made: any other is refused.
// What only the native addon shows (threads, the main queue, a Worker's
// environment ending) is the native stand-in's to test.

const ERROR_DOMAIN = 'com.apple.AuthenticationServices.AuthorizationError';
const NO_CREDENTIAL = 'The authorization returned no Apple ID credential.';
// The framework's scope for each of the package's names, and back.
const SCOPES = { fullName: 'full_name', email: 'email' };
const SCOPE_NAMES = Object.fromEntries(Object.entries(SCOPES).map(([name, scope]) => [scope, name]));
const ALL_SCOPES = Object.values(SCOPES);
const REAL_USER_STATUS_NAMES = { 2: 'likelyReal', 1: 'unknown' };
const CREDENTIAL_STATE_NAMES = { 1: 'authorized', 0: 'revoked', 3: 'transferred' };

// The system's state, one per process, as the native stand-in's library.
let observed = [];
let scripted = [];
let waiting = [];
let credentialStates = new Map();
const objects = new Map();  // address → 'view' | 'object'
let nextAddress = 0x10000n;
let inFlight = 0;
const revocationListeners = new Set();

// What the runtime says of a callback that is not a function, or a handle that is not a Buffer.
const invalidArgument = () => new Error('Invalid argument');

function checkArity(count, expected) {
  if (count !== expected) throw new Error('Wrong number of arguments');
}

function checkCallback(callback) {
  if (typeof callback !== 'function') throw invalidArgument();
}

// The address a handle holds, if it is a view (or a window) this system made.
function anchorOf(handle) {
  if (!Buffer.isBuffer(handle)) throw invalidArgument();
  if (handle.length < 8) throw new TypeError('The window handle must hold a pointer of 8 bytes');
  const address = handle.readBigUInt64LE(0);
  if (objects.get(address) !== 'view') throw new TypeError('The window handle must point to an NSView or an NSWindow');
  return address;
}

function optionalText(options, name) {
  const value = options[name];
  if (value !== undefined && typeof value !== 'string') throw new TypeError(`options.${name} must be a string`);
  return value;
}

const OPERATIONS = ['login', 'refresh', 'logout'];

function readOperation(options, user) {
  if (options.operation === undefined) return 'implicit';
  if (!OPERATIONS.includes(options.operation)) throw new TypeError('options.operation must be "login", "refresh" or "logout"');
  if (options.operation !== 'login' && user === undefined) {
    throw new TypeError('options.user must name the user a refresh or a logout is for');
  }
  return options.operation;
}

function readOptions(options) {
  if (options === null || (typeof options !== 'object' && typeof options !== 'function')) {
    throw new TypeError('The options must be an object');
  }
  const nonce = optionalText(options, 'nonce');
  const state = optionalText(options, 'state');
  const user = optionalText(options, 'user');
  const operation = readOperation(options, user);
  if (options.scopes === undefined) return { scopes: [...ALL_SCOPES], nonce, state, operation, user };
  const scopesError = 'options.scopes must be an array of "fullName" and "email"';
  if (!Array.isArray(options.scopes)) throw new TypeError(scopesError);
  const scopes = [];
  for (const entry of options.scopes) {
    const scope = Object.hasOwn(SCOPES, entry) ? SCOPES[entry] : null;
    if (!scope) throw new TypeError(scopesError);
    if (!scopes.includes(scope)) scopes.push(scope);
  }
  return { scopes, nonce, state, operation, user };
}

// An object of strings, its keys in order and without empty values, as the addon builds it.
function payload(fields) {
  const result = {};
  for (const key of Object.keys(fields).sort()) {
    if (fields[key] !== undefined && fields[key] !== '') result[key] = String(fields[key]);
  }
  return result;
}

function failurePayload(code, message, withDomain) {
  return payload({ is_error: 'true', code, message, ...(withDomain ? { domain: ERROR_DOMAIN } : {}) });
}

// The callback's object for `outcome` to `request`.
function resultOf(outcome, request) {
  if (outcome.kind === 'failure') return failurePayload(outcome.errorCode, outcome.errorDescription, request.withDetails);
  if (outcome.kind === 'noCredential') return failurePayload(1002, NO_CREDENTIAL, request.withDetails);
  const names = outcome.noFullName ? {} : { firstName: outcome.givenName, middleName: outcome.middleName, lastName: outcome.familyName };
  const fields = { is_error: 'false', ...names, email: outcome.email, idToken: outcome.identityToken, code: outcome.authorizationCode };
  if (request.withDetails) {
    const scopes = outcome.authorizedScopes || request.scopes;
    Object.assign(fields, {
      user: outcome.user,
      state: outcome.returnedState !== undefined ? outcome.returnedState : request.state,
      authorizedScopes: scopes.map((scope) => SCOPE_NAMES[scope]).filter(Boolean).join(','),
      realUserStatus: REAL_USER_STATUS_NAMES[outcome.realUserStatus ?? 2] || 'unsupported',
    });
  }
  return payload(fields);
}

// Like the framework, answers later, never in the call that asked.
function deliver(outcome, request) {
  if (outcome.kind === 'never') return;
  inFlight += 1;
  setTimeout(() => {
    inFlight -= 1;
    request.callback(resultOf(outcome, request));
  }, outcome.delayMs || 0);
}

function startSignIn(callback, handle, options) {
  checkCallback(callback);
  anchorOf(handle);
  const read = options === undefined ? { scopes: [...ALL_SCOPES], operation: 'implicit' } : readOptions(options);
  const request = { ...read, callback, withDetails: options !== undefined };
  observed.push({ scopes: [...read.scopes], nonce: read.nonce, state: read.state, operation: read.operation, user: read.user,
    onMainThread: true });
  if (scripted.length === 0) waiting.push(request);
  else deliver(scripted.shift(), request);
  return true;
}

function signInWithApple(...args) {
  checkArity(args.length, 2);
  return startSignIn(args[0], args[1], undefined);
}

function signInWithAppleOptions(...args) {
  checkArity(args.length, 3);
  return startSignIn(args[0], args[1], args[2]);
}

function getCredentialState(...args) {
  checkArity(args.length, 2);
  const [user, callback] = args;
  if (typeof user !== 'string') throw new TypeError('The user must be a string');
  checkCallback(callback);
  const answer = credentialStates.get(user) || { state: 2 };
  inFlight += 1;
  setTimeout(() => {
    inFlight -= 1;
    callback(answer.errorCode !== undefined
      ? failurePayload(answer.errorCode, answer.errorDescription, true)
      : payload({ is_error: 'false', state: CREDENTIAL_STATE_NAMES[answer.state] || 'notFound' }));
  }, 0);
  return true;
}

// Listening keeps no process alive, as the addon's listener does not.
function onCredentialRevoked(...args) {
  if (args.length !== 1 || typeof args[0] !== 'function') throw new TypeError('The listener must be a function');
  const entry = { listener: args[0] };
  revocationListeners.add(entry);
  return function stopListening() {
    revocationListeners.delete(entry);
  };
}

// The address of a new object of `kind`, as 8 bytes.
function newObject(kind) {
  nextAddress += 16n;
  objects.set(nextAddress, kind);
  const handle = Buffer.alloc(8);
  handle.writeBigUInt64LE(nextAddress, 0);
  return { handle, address: nextAddress };
}

/** What the kit scripts and sees, as the native stand-in's control addon gives it. */
const control = {
  scriptNext(spec) {
    const pending = waiting.shift();
    if (pending) deliver(spec, pending);
    else scripted.push(spec);
  },
  requests() {
    return observed.map((request) => ({ ...request, scopes: [...request.scopes] }));
  },
  reset() {
    observed = [];
    scripted = [];
    credentialStates = new Map();
    // Requests still waiting are given up, as a sheet closed without an answer.
    waiting = [];
  },
  makeView(inWindow) {
    const { handle, address } = newObject('view');
    return { handle, window: inWindow ? address + 8n : 0n };
  },
  releaseView(handle) {
    objects.delete(handle.readBigUInt64LE(0));
  },
  makePlainObject() {
    return newObject('object').handle;
  },
  scriptCredentialState(user, spec) {
    credentialStates.set(user, spec.errorCode !== undefined
      ? { errorCode: spec.errorCode, errorDescription: spec.errorDescription } : { state: spec.state ?? 2 });
  },
  liveObjects() {
    return objects.size;
  },
  answersInFlight() {
    return inFlight;
  },
  postCredentialRevoked() {
    // Like the system, later, on its own.
    setTimeout(() => {
      for (const { listener } of [...revocationListeners]) listener();
    }, 0).unref();
  },
};

module.exports = { signInWithApple, signInWithAppleOptions, getCredentialState, onCredentialRevoked, control };
