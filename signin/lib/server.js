'use strict';
// The server's side of Sign in with Apple, in plain Node: verify an identity
// token by Apple's documented rules, and redeem an authorization code. The
// cryptography is jose's.
const crypto = require('node:crypto');
const jose = require('jose');
const { TokenVerificationError, TokenEndpointError, CodeRedemptionError } = require('./errors');

const APPLE_ISSUER = 'https://appleid.apple.com';
const APPLE_KEYS_URL = 'https://appleid.apple.com/auth/keys';
const APPLE_TOKEN_URL = 'https://appleid.apple.com/auth/token';
const APPLE_REVOKE_URL = 'https://appleid.apple.com/auth/revoke';

/** Answers of the key server and the token endpoint larger than this (decompressed) are refused. */
const DEFAULT_MAX_RESPONSE_BYTES = 1024 * 1024;
/** Identity tokens are a few kilobytes; a longer one is refused before it is parsed. */
const DEFAULT_MAX_TOKEN_BYTES = 16 * 1024;
/** How long past its expiry a cached key set still serves while fetching it again fails. */
const DEFAULT_KEYS_STALE_IF_ERROR_MS = 3600000;
/** Longest timer Node keeps: about 24.8 days. */
const MAX_TIMEOUT_MS = 2 ** 31 - 1;

/**
 * `value` as an option: a TypeError when it is not an integer, a RangeError
 * when it is out of [min, max]; `fallback` when it is undefined.
 */
function integerOption(value, name, { min, max, fallback }) {
  if (value === undefined) return fallback;
  if (typeof value !== 'number' || !Number.isInteger(value)) throw new TypeError(`${name} must be an integer, not ${String(value)}`);
  if (value < min || value > max) throw new RangeError(`${name} must be from ${min} to ${max}, not ${value}`);
  return value;
}

// Whoever answers a plain-http request could sign any token or read the client secret: https only,
// loopback aside (a test's own server).
function secureUrl(value, name) {
  let url;
  try {
    url = new URL(String(value));
  } catch {
    throw new TypeError(`${name} must be an https URL, not ${shown(value)}`);
  }
  const loopback = ['localhost', '[::1]'].includes(url.hostname) || /^127\.\d+\.\d+\.\d+$/.test(url.hostname);
  if (url.protocol !== 'https:' && !(url.protocol === 'http:' && loopback)) {
    throw new TypeError(`${name} must be an https URL (plain http only on loopback), not ${shown(url.href)}`);
  }
  return url.href;
}

/** A string from a token or an answer, for a message: quoted, escaped, and at most 64 characters of it. */
function shown(value) {
  const text = String(value);
  return JSON.stringify(text.length > 64 ? `${text.slice(0, 64)}…` : text);
}

/**
 * The body of `response` as text, read with `maxBytes` as a cap on what it
 * decompresses to; the fetch's signal bounds the time, reading included.
 */
async function cappedText(response, maxBytes) {
  if (!response.body) return '';
  const chunks = [];
  let size = 0;
  const reader = response.body.getReader();
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    size += value.length;
    if (size > maxBytes) {
      await reader.cancel();
      throw new Error(`the answer is larger than ${maxBytes} bytes`);
    }
    chunks.push(value);
  }
  return Buffer.concat(chunks).toString('utf8');
}

// How long a response may be kept, in milliseconds, from its Cache-Control (or Expires) header.
function maxAgeMs(headers, now, fallbackMs) {
  const control = headers.get('cache-control') || '';
  if (/(^|,)\s*(no-store|no-cache)\s*(,|$)/i.test(control)) return 0;
  const maxAge = /(?:^|,)\s*max-age\s*=\s*"?(\d+)"?/i.exec(control);
  if (maxAge) return Number(maxAge[1]) * 1000;
  const expires = Date.parse(headers.get('expires') || '');
  if (!Number.isNaN(expires)) return Math.max(0, expires - now);
  return fallbackMs;
}

// The JWK of `kid` in a key set's `keys`; `where` names the set in the error.
function keyWithId(keys, kid, where) {
  const key = Array.isArray(keys) ? keys.find((jwk) => jwk && jwk.kid === kid) : undefined;
  if (!key) throw new TokenVerificationError(`no key with id ${shown(kid)} in ${where}`, { reason: 'unknownKey' });
  return key;
}

// Keys are kept this long when the key server's caching headers say nothing.
const DEFAULT_KEYS_MAX_AGE_MS = 600000;

/**
 * A key set fetched from a URL and kept as long as its HTTP caching headers
 * allow. A key id it does not hold makes it fetch again, but never sooner than
 * `minRefetchMs` after its last fetch (failed ones included), so a flood of
 * tokens with made-up key ids cannot make it hammer the key server. While
 * fetching fails, an expired set still serves for `staleIfErrorMs`, so that an
 * outage of the key server does not refuse every user.
 */
class RemoteKeySet {
  constructor(url) {
    this.url = url;
    this.keys = null;
    this.expiresAt = 0;
    this.lastFetchAt = -Infinity;
    this.fetching = null;
  }

  /** The JWK of `kid`; fetches the set when it is stale or lacks the key and the floor allows. */
  async keyFor(kid, { timeoutMs, minRefetchMs, maxBytes, staleIfErrorMs }) {
    const where = `the key set at ${this.url}`;
    const find = () => this.keys.find((jwk) => jwk.kid === kid);
    if (this.keys !== null && Date.now() < this.expiresAt && find()) return find();
    let failure = null;
    if (this.fetching || Date.now() - this.lastFetchAt >= minRefetchMs) {
      try {
        await this.refresh(timeoutMs, maxBytes);
        return keyWithId(this.keys, kid, where);
      } catch (error) {
        if (error.reason !== 'keysUnavailable') throw error;
        failure = error;
      }
    } else if (this.keys !== null && Date.now() < this.expiresAt) {
      return keyWithId(this.keys, kid, where);
    }
    const stale = this.keys !== null && Date.now() < this.expiresAt + staleIfErrorMs ? find() : undefined;
    if (stale) return stale;
    throw failure || new TokenVerificationError(`${where} could not be fetched just now`,
      { reason: 'keysUnavailable' });
  }

  refresh(timeoutMs, maxBytes) {
    // Verifications that arrive together share one fetch.
    if (!this.fetching) {
      this.lastFetchAt = Date.now();
      this.fetching = this.download(timeoutMs, maxBytes).finally(() => { this.fetching = null; });
    }
    return this.fetching;
  }

  async download(timeoutMs, maxBytes) {
    let response;
    let body;
    try {
      response = await fetch(this.url, { signal: AbortSignal.timeout(timeoutMs), redirect: 'error' });
      body = await cappedText(response, maxBytes);
    } catch (cause) {
      throw new TokenVerificationError(`fetching the key set at ${this.url} failed: ${cause.message}`,
        { reason: 'keysUnavailable', cause });
    }
    if (response.status !== 200) {
      throw new TokenVerificationError(`the key set at ${this.url} answered ${response.status}`,
        { reason: 'keysUnavailable' });
    }
    let set;
    try {
      set = JSON.parse(body);
    } catch (cause) {
      throw new TokenVerificationError(`the key set at ${this.url} is not JSON`, { reason: 'keysUnavailable', cause });
    }
    if (!set || !Array.isArray(set.keys)) {
      throw new TokenVerificationError(`the key set at ${this.url} holds no "keys" list`,
        { reason: 'keysUnavailable' });
    }
    this.keys = set.keys.filter((jwk) => jwk && typeof jwk === 'object');
    this.expiresAt = Date.now() + maxAgeMs(response.headers, Date.now(), DEFAULT_KEYS_MAX_AGE_MS);
  }
}

// One cache per key set URL, shared by every verification in the process.
const remoteKeySets = new Map();

function remoteKeySet(url) {
  const key = String(url);
  if (!remoteKeySets.has(key)) remoteKeySets.set(key, new RemoteKeySet(key));
  return remoteKeySets.get(key);
}

function requireText(value, name) {
  if (typeof value !== 'string' || value.length === 0) throw new TypeError(`${name} must be a non-empty string`);
}

// jose's errors in this module's reasons: a claim of the wrong type or missing is
// malformed, whichever claim it is; only a value that fails its check has a reason of its own.
function reasonOf(error) {
  switch (error.code) {
    case 'ERR_JWS_SIGNATURE_VERIFICATION_FAILED': return 'signature';
    case 'ERR_JWT_EXPIRED': return 'expired';
    case 'ERR_JOSE_ALG_NOT_ALLOWED': return 'algorithm';
    case 'ERR_JWT_CLAIM_VALIDATION_FAILED':
      if (error.reason !== 'check_failed') return 'malformed';
      return { iss: 'issuer', aud: 'audience', nbf: 'notYetValid', iat: 'notYetValid' }[error.claim] || 'malformed';
    default: return 'malformed';
  }
}

// Apple sends its flags as the strings "true" and "false" (or as booleans).
function flagClaim(payload, name) {
  const value = payload[name];
  if (value === true || value === 'true') return true;
  if (value === false || value === 'false') return false;
  throw new TokenVerificationError(`the token's ${name} is neither true nor false`, { reason: 'malformed' });
}

/** Constant-time equality of two strings of any lengths. */
function sameText(a, b) {
  const digest = (text) => crypto.createHash('sha256').update(String(text)).digest();
  return crypto.timingSafeEqual(digest(a), digest(b));
}

/**
 * Verifies an identity token from Sign in with Apple and gives its claims.
 * Apple's rules: an RS256 signature by the key of the token's `kid` in Apple's
 * key set, `iss` https://appleid.apple.com, `aud` one of `audience`, `exp` in
 * the future and `iat` not in it (within `clockToleranceSec`), and `nonce`
 * equal to the SHA-256 (hex) of the raw nonce the app kept for this attempt
 * (`nonceHashed: false` when the app sent the nonce itself).
 */
async function verifyIdentityToken(idToken, options) {
  if (typeof idToken !== 'string') throw new TypeError('idToken must be a string');
  const settings = verificationSettings(options);
  const header = tokenHeader(idToken, settings.maxTokenBytes);
  const key = await verificationKey(header.kid, settings);
  let payload;
  try {
    ({ payload } = await jose.jwtVerify(idToken, key, {
      algorithms: ['RS256'], issuer: settings.issuer, audience: settings.audiences,
      clockTolerance: settings.clockToleranceSec, currentDate: settings.currentDate,
      requiredClaims: ['iss', 'aud', 'exp', 'iat', 'sub'],
    }));
  } catch (cause) {
    throw new TokenVerificationError(`the token is not valid: ${cause.message}`, { reason: reasonOf(cause), cause });
  }
  checkClaims(payload, settings);
  return {
    ...payload,
    ...('email_verified' in payload ? { email_verified: flagClaim(payload, 'email_verified') } : {}),
    ...('is_private_email' in payload ? { is_private_email: flagClaim(payload, 'is_private_email') } : {}),
  };
}

// verifyIdentityToken's options, checked, with their defaults.
function verificationSettings(options) {
  if (!options || typeof options !== 'object') throw new TypeError('options with audience and nonce are required');
  const { audience, nonce, issuer = APPLE_ISSUER, keys = APPLE_KEYS_URL, clockToleranceSec = 60, now,
          nonceHashed = true } = options;
  const keySetUrl = typeof keys === 'string' || keys instanceof URL ? secureUrl(keys, 'keys') : null;
  const audiences = Array.isArray(audience) ? audience : [audience];
  if (audiences.length === 0) throw new TypeError('audience must name at least one bundle or services identifier');
  audiences.forEach((value) => requireText(value, 'audience'));
  requireText(nonce, 'nonce');
  if (typeof clockToleranceSec !== 'number' || Number.isNaN(clockToleranceSec)) {
    throw new TypeError('clockToleranceSec must be a number of seconds');
  }
  if (!Number.isFinite(clockToleranceSec) || clockToleranceSec < 0 || clockToleranceSec > 86400) {
    throw new RangeError('clockToleranceSec must be from 0 to 86400 seconds');
  }
  const fetching = {
    timeoutMs: integerOption(options.keysTimeoutMs, 'keysTimeoutMs', { min: 1, max: MAX_TIMEOUT_MS, fallback: 5000 }),
    minRefetchMs: integerOption(options.keysRefetchFloorMs, 'keysRefetchFloorMs',
      { min: 0, max: MAX_TIMEOUT_MS, fallback: 60000 }),
    maxBytes: integerOption(options.maxResponseBytes, 'maxResponseBytes',
      { min: 1, max: 2 ** 30, fallback: DEFAULT_MAX_RESPONSE_BYTES }),
    staleIfErrorMs: integerOption(options.keysStaleIfErrorMs, 'keysStaleIfErrorMs',
      { min: 0, max: 7 * 86400000, fallback: DEFAULT_KEYS_STALE_IF_ERROR_MS }),
  };
  const maxTokenBytes = integerOption(options.maxTokenBytes, 'maxTokenBytes',
    { min: 1, max: 2 ** 30, fallback: DEFAULT_MAX_TOKEN_BYTES });
  const currentDate = now === undefined ? new Date() : new Date(now);
  if ((typeof now !== 'number' && !(now instanceof Date) && now !== undefined) || Number.isNaN(currentDate.getTime())) {
    throw new TypeError('now must be a date or a number of milliseconds');
  }
  return { audiences, nonce, nonceHashed, issuer, keys, keySetUrl, clockToleranceSec, currentDate, fetching, maxTokenBytes };
}

// The token's protected header, read within the token's byte cap: an RS256 one that names its key.
function tokenHeader(idToken, maxTokenBytes) {
  // Before any parsing: a token's size bounds the work it can cause.
  if (Buffer.byteLength(idToken) > maxTokenBytes) {
    throw new TokenVerificationError(`the token is longer than ${maxTokenBytes} bytes`, { reason: 'malformed' });
  }
  if (idToken.split('.').length !== 3) throw new TokenVerificationError('the token is not a signed JWT',
    { reason: 'malformed' });
  let header;
  try {
    header = jose.decodeProtectedHeader(idToken);
  } catch (cause) {
    throw new TokenVerificationError('the token\'s header is not readable', { reason: 'malformed', cause });
  }
  if (header.alg !== 'RS256') {
    throw new TokenVerificationError(`the token is signed with ${shown(header.alg)}, not RS256`,
      { reason: 'algorithm' });
  }
  if (typeof header.kid !== 'string') throw new TokenVerificationError('the token names no key',
    { reason: 'unknownKey' });
  return header;
}

// The RSA key of id `kid`, from the key set given or fetched.
async function verificationKey(kid, { keys, keySetUrl, fetching }) {
  const jwk = keySetUrl !== null
    ? await remoteKeySet(keySetUrl).keyFor(kid, fetching)
    : keyWithId(keys.keys, kid, 'the given key set');
  // An RS256 token is verified by an RSA key alone: a key of another type under that id is no key for it.
  if (jwk.kty !== 'RSA') {
    throw new TokenVerificationError(`the key ${shown(kid)} is not an RSA key`, { reason: 'unknownKey' });
  }
  try {
    return await jose.importJWK({ ...jwk, alg: 'RS256' }, 'RS256');
  } catch (cause) {
    throw new TokenVerificationError(`the key ${shown(kid)} is not an RS256 key`, { reason: 'unknownKey', cause });
  }
}

// What the signature check leaves to Apple's rules: the issue time, the user, the e-mail and the nonce.
function checkClaims(payload, { currentDate, clockToleranceSec, nonce, nonceHashed }) {
  if (typeof payload.iat !== 'number') throw new TokenVerificationError('the token\'s iat is not a number',
    { reason: 'malformed' });
  if (payload.iat > currentDate.getTime() / 1000 + clockToleranceSec) {
    throw new TokenVerificationError('the token was issued in the future', { reason: 'notYetValid' });
  }
  if (typeof payload.sub !== 'string' || payload.sub.length === 0) {
    throw new TokenVerificationError('the token\'s sub is not a non-empty string', { reason: 'malformed' });
  }
  if ('email' in payload && typeof payload.email !== 'string') {
    throw new TokenVerificationError('the token\'s email is not a string', { reason: 'malformed' });
  }
  const expected = nonceHashed ? crypto.createHash('sha256').update(nonce).digest('hex') : nonce;
  if (typeof payload.nonce !== 'string' || !sameText(payload.nonce, expected)) {
    throw new TokenVerificationError('the token\'s nonce is not the one of this sign-in attempt', { reason: 'nonce' });
  }
}

/**
 * The client secret Apple's token endpoint asks for: a JWT signed with ES256 by
 * the team's Sign in with Apple key (the .p8 file's PKCS #8 PEM, or a KeyObject).
 */
async function createClientSecret({ teamId, clientId, keyId, privateKey, ttlSec = 3600, now } = {}) {
  // Apple's team and key identifiers are ten letters and digits.
  for (const [name, value] of [['teamId', teamId], ['keyId', keyId]]) {
    if (typeof value !== 'string' || !/^[A-Z0-9]{10}$/.test(value)) {
      throw new TypeError(`${name} must be Apple's ten-character identifier (capital letters and digits)`);
    }
  }
  requireText(clientId, 'clientId');
  if (/[\s\u0000-\u001f\u007f]/.test(clientId)) throw new TypeError('clientId must hold no white space or control characters');
  // Apple accepts at most six months.
  const ttl = integerOption(ttlSec, 'ttlSec', { min: 1, max: 15777000, fallback: 3600 });
  let nowMs = Date.now();
  if (now !== undefined) {
    nowMs = now instanceof Date ? now.getTime() : now;
    if (typeof nowMs !== 'number' || !Number.isFinite(nowMs)) throw new TypeError('now must be a date or a finite number of milliseconds');
  }
  const key = typeof privateKey === 'string' ? await jose.importPKCS8(privateKey, 'ES256') : privateKey;
  if (!key) throw new TypeError('privateKey must be a PEM string or a KeyObject');
  const issuedAt = Math.floor(nowMs / 1000);
  return new jose.SignJWT({})
    .setProtectedHeader({ alg: 'ES256', kid: keyId })
    .setIssuer(teamId)
    .setSubject(clientId)
    .setAudience(APPLE_ISSUER)
    .setIssuedAt(issuedAt)
    .setExpirationTime(issuedAt + ttl)
    .sign(key);
}

// What each operation is called in its messages, and the error it throws.
const OPERATIONS = {
  redeem: { endpoint: 'the token endpoint', what: 'the code', Failure: CodeRedemptionError },
  refresh: { endpoint: 'the token endpoint', what: 'the refresh token', Failure: TokenEndpointError },
  revoke: { endpoint: 'the revocation endpoint', what: 'the token', Failure: TokenEndpointError },
};

/**
 * Posts `fields` with the app's client credentials to `url` for `operation`,
 * with one deadline for the whole exchange and a cap on the answer; gives
 * Apple's answer (parsed, or null when it is not JSON) once the status is 200.
 */
async function postToApple(operation, url, fields, { clientId, clientSecret, fetch = globalThis.fetch, timeoutMs,
  maxResponseBytes }, urlName) {
  requireText(clientId, 'clientId');
  requireText(clientSecret, 'clientSecret');
  if (typeof fetch !== 'function') throw new TypeError('fetch must be a function');
  const endpoint = secureUrl(url, urlName);
  const timeout = integerOption(timeoutMs, 'timeoutMs', { min: 1, max: MAX_TIMEOUT_MS, fallback: 10000 });
  const maxBytes = integerOption(maxResponseBytes, 'maxResponseBytes',
    { min: 1, max: 2 ** 30, fallback: DEFAULT_MAX_RESPONSE_BYTES });
  const { endpoint: named, what, Failure } = OPERATIONS[operation];
  const fail = (message, details = {}) => new Failure(message, { ...details, operation });
  const form = new URLSearchParams({ client_id: clientId, client_secret: clientSecret, ...fields });
  let response;
  let body;
  try {
    response = await fetch(endpoint, {
      method: 'POST', body: form, redirect: 'error', signal: AbortSignal.timeout(timeout),
      headers: { 'content-type': 'application/x-www-form-urlencoded', accept: 'application/json' },
    });
    body = await cappedText(response, maxBytes);
  } catch (cause) {
    throw fail(`${named} could not be reached: ${cause.message}`, { reason: 'unreachable', cause });
  }
  let answer = null;
  try {
    answer = JSON.parse(body);
  } catch {
    // not JSON: null
  }
  const isObject = answer !== null && typeof answer === 'object' && !Array.isArray(answer);
  const error = isObject && typeof answer.error === 'string' ? answer.error.slice(0, 64) : null;
  if (response.status !== 200) {
    throw fail(`${named} refused ${what} (${response.status}${error ? `, ${shown(error)}` : ''})`,
      { reason: 'refused', httpStatus: response.status, error });
  }
  return { answer, isObject, error, fail };
}

// A 200 of the token endpoint is a success only when it carries a token.
function tokenAnswer({ answer, isObject, error, fail }) {
  if (!isObject || error !== null
      || (typeof answer.access_token !== 'string' && typeof answer.id_token !== 'string')) {
    const what = !isObject ? 'is not a JSON object' : error !== null ? `is an error (${shown(error)})` : 'holds no token';
    throw fail(`the token endpoint's answer ${what}`, { reason: 'invalidResponse', httpStatus: 200, error });
  }
  return answer;
}

/**
 * Redeems an authorization code at Apple's token endpoint; gives Apple's answer
 * (access_token, token_type, expires_in, refresh_token, id_token).
 */
async function redeemAuthorizationCode(code, options = {}) {
  requireText(code, 'code');
  const fields = { code, grant_type: 'authorization_code' };
  if (options.redirectUri !== undefined) fields.redirect_uri = options.redirectUri;
  return tokenAnswer(await postToApple('redeem', options.tokenUrl ?? APPLE_TOKEN_URL, fields, options, 'tokenUrl'));
}

/**
 * Asks Apple's token endpoint for a new access token (and identity token) with
 * a refresh token that redeemAuthorizationCode gave: the check that the user
 * still has an account with Apple. Gives Apple's answer (access_token,
 * token_type, expires_in, id_token).
 */
async function refreshAccessToken(refreshToken, options = {}) {
  requireText(refreshToken, 'refreshToken');
  return tokenAnswer(await postToApple('refresh', options.tokenUrl ?? APPLE_TOKEN_URL,
    { refresh_token: refreshToken, grant_type: 'refresh_token' }, options, 'tokenUrl'));
}

/**
 * Revokes a user's refresh or access token at Apple's revocation endpoint (an
 * app that lets users make an account must let them delete it, and revoke
 * its tokens then). `tokenTypeHint` is 'refresh_token' (default) or
 * 'access_token'. Resolves once Apple answered 200.
 */
async function revokeToken(token, options = {}) {
  requireText(token, 'token');
  const hint = options.tokenTypeHint ?? 'refresh_token';
  if (hint !== 'refresh_token' && hint !== 'access_token') {
    throw new TypeError(`tokenTypeHint must be 'refresh_token' or 'access_token', not ${shown(hint)}`);
  }
  await postToApple('revoke', options.revokeUrl ?? APPLE_REVOKE_URL, { token, token_type_hint: hint }, options, 'revokeUrl');
}

module.exports = {
  verifyIdentityToken, createClientSecret, redeemAuthorizationCode, refreshAccessToken, revokeToken,
  TokenVerificationError, TokenEndpointError, CodeRedemptionError, APPLE_KEYS_URL,
};
