'use strict';
// The server's side of Sign in with Apple, in plain Node: verify an identity
// token by Apple's documented rules, and redeem an authorization code. The
// cryptography is jose's.
const crypto = require('node:crypto');
const jose = require('jose');

const APPLE_ISSUER = 'https://appleid.apple.com';
const APPLE_KEYS_URL = 'https://appleid.apple.com/auth/keys';
const APPLE_TOKEN_URL = 'https://appleid.apple.com/auth/token';

/** An identity token that must not be trusted; `reason` says why. */
class TokenVerificationError extends Error {
  constructor(reason, message, options) {
    super(message, options);
    this.name = 'TokenVerificationError';
    /**
     * 'malformed', 'signature', 'unknownKey', 'algorithm', 'issuer', 'audience',
     * 'expired', 'notYetValid', 'nonce' or 'keysUnavailable'.
     */
    this.reason = reason;
  }
}

/** An authorization code that Apple did not redeem. */
class CodeRedemptionError extends Error {
  constructor(message, { status = null, error = null } = {}, options) {
    super(message, options);
    this.name = 'CodeRedemptionError';
    /** The HTTP status of Apple's answer; null when there was none. */
    this.status = status;
    /** Apple's error code ("invalid_grant", "invalid_client", ...); null when it gave none. */
    this.error = error;
  }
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
  if (!key) throw new TokenVerificationError('unknownKey', `no key with id "${kid}" in ${where}`);
  return key;
}

// Keys are kept this long when the key server's caching headers say nothing.
const DEFAULT_KEYS_MAX_AGE_MS = 600000;

/**
 * A key set fetched from a URL and kept as long as its HTTP caching headers
 * allow. A key id it does not hold makes it fetch again, but never sooner than
 * `minRefetchMs` after its last fetch (failed ones included), so a flood of
 * tokens with made-up key ids cannot make it hammer the key server.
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
  async keyFor(kid, { timeoutMs, minRefetchMs }) {
    const fresh = this.keys !== null && Date.now() < this.expiresAt;
    const cached = fresh ? this.keys.find((jwk) => jwk.kid === kid) : undefined;
    if (cached) return cached;
    if (this.fetching || Date.now() - this.lastFetchAt >= minRefetchMs) {
      await this.refresh(timeoutMs);
    } else if (this.keys === null) {
      throw new TokenVerificationError('keysUnavailable', `the key set at ${this.url} could not be fetched just now`);
    }
    return keyWithId(this.keys, kid, `the key set at ${this.url}`);
  }

  refresh(timeoutMs) {
    // Verifications that arrive together share one fetch.
    if (!this.fetching) {
      this.lastFetchAt = Date.now();
      this.fetching = this.download(timeoutMs).finally(() => { this.fetching = null; });
    }
    return this.fetching;
  }

  async download(timeoutMs) {
    let response;
    let body;
    try {
      response = await fetch(this.url, { signal: AbortSignal.timeout(timeoutMs), redirect: 'error' });
      body = await response.text();
    } catch (cause) {
      throw new TokenVerificationError('keysUnavailable', `fetching the key set at ${this.url} failed: ${cause.message}`,
        { cause });
    }
    if (response.status !== 200) {
      throw new TokenVerificationError('keysUnavailable', `the key set at ${this.url} answered ${response.status}`);
    }
    let set;
    try {
      set = JSON.parse(body);
    } catch (cause) {
      throw new TokenVerificationError('keysUnavailable', `the key set at ${this.url} is not JSON`, { cause });
    }
    if (!set || !Array.isArray(set.keys)) {
      throw new TokenVerificationError('keysUnavailable', `the key set at ${this.url} holds no "keys" list`);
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

// jose's errors in this module's reasons.
function reasonOf(error) {
  switch (error.code) {
    case 'ERR_JWS_SIGNATURE_VERIFICATION_FAILED': return 'signature';
    case 'ERR_JWT_EXPIRED': return 'expired';
    case 'ERR_JOSE_ALG_NOT_ALLOWED': return 'algorithm';
    case 'ERR_JWT_CLAIM_VALIDATION_FAILED':
      if (error.reason === 'missing') return 'malformed';
      return { iss: 'issuer', aud: 'audience', nbf: 'notYetValid', iat: 'notYetValid' }[error.claim] || 'malformed';
    default: return 'malformed';
  }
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
  if (!options || typeof options !== 'object') throw new TypeError('options with audience and nonce are required');
  const { audience, nonce, issuer = APPLE_ISSUER, keys = APPLE_KEYS_URL, clockToleranceSec = 60, now,
          nonceHashed = true, keysTimeoutMs = 5000, keysRefetchFloorMs = 60000 } = options;
  const audiences = Array.isArray(audience) ? audience : [audience];
  if (audiences.length === 0) throw new TypeError('audience must name at least one bundle or services identifier');
  audiences.forEach((value) => requireText(value, 'audience'));
  requireText(nonce, 'nonce');
  if (!Number.isFinite(clockToleranceSec) || clockToleranceSec < 0) {
    throw new TypeError('clockToleranceSec must be a finite number of seconds, 0 or more');
  }
  const currentDate = now === undefined ? new Date() : new Date(now);
  if (Number.isNaN(currentDate.getTime())) throw new TypeError('now must be a date or a number of milliseconds');

  if (idToken.split('.').length !== 3) throw new TokenVerificationError('malformed', 'the token is not a signed JWT');
  let header;
  try {
    header = jose.decodeProtectedHeader(idToken);
  } catch (cause) {
    throw new TokenVerificationError('malformed', 'the token\'s header is not readable', { cause });
  }
  if (header.alg !== 'RS256') {
    throw new TokenVerificationError('algorithm', `the token is signed with ${header.alg}, not RS256`);
  }
  if (typeof header.kid !== 'string') throw new TokenVerificationError('unknownKey', 'the token names no key');

  const jwk = typeof keys === 'string' || keys instanceof URL
    ? await remoteKeySet(keys).keyFor(header.kid, { timeoutMs: keysTimeoutMs, minRefetchMs: keysRefetchFloorMs })
    : keyWithId(keys.keys, header.kid, 'the given key set');
  let key;
  try {
    key = await jose.importJWK({ ...jwk, alg: 'RS256' }, 'RS256');
  } catch (cause) {
    throw new TokenVerificationError('unknownKey', `the key "${header.kid}" is not an RS256 key`, { cause });
  }

  let payload;
  try {
    ({ payload } = await jose.jwtVerify(idToken, key, {
      algorithms: ['RS256'], issuer, audience: audiences, clockTolerance: clockToleranceSec, currentDate,
      requiredClaims: ['iss', 'aud', 'exp', 'iat', 'sub'],
    }));
  } catch (cause) {
    throw new TokenVerificationError(reasonOf(cause), `the token is not valid: ${cause.message}`, { cause });
  }
  if (typeof payload.iat !== 'number' || payload.iat > currentDate.getTime() / 1000 + clockToleranceSec) {
    throw new TokenVerificationError('notYetValid', 'the token was issued in the future');
  }
  const expected = nonceHashed ? crypto.createHash('sha256').update(nonce).digest('hex') : nonce;
  if (typeof payload.nonce !== 'string' || !sameText(payload.nonce, expected)) {
    throw new TokenVerificationError('nonce', 'the token\'s nonce is not the one of this sign-in attempt');
  }
  // Apple sends some flags as the strings "true" and "false".
  const flag = (value) => (value === 'true' ? true : value === 'false' ? false : value);
  return {
    ...payload,
    ...('email_verified' in payload ? { email_verified: flag(payload.email_verified) } : {}),
    ...('is_private_email' in payload ? { is_private_email: flag(payload.is_private_email) } : {}),
  };
}

/**
 * The client secret Apple's token endpoint asks for: a JWT signed with ES256 by
 * the team's Sign in with Apple key (the .p8 file's PKCS #8 PEM, or a KeyObject).
 */
async function createClientSecret({ teamId, clientId, keyId, privateKey, ttlSec = 3600, now } = {}) {
  requireText(teamId, 'teamId');
  requireText(clientId, 'clientId');
  requireText(keyId, 'keyId');
  // Apple accepts at most six months.
  if (!Number.isInteger(ttlSec) || ttlSec < 1 || ttlSec > 15777000) {
    throw new TypeError('ttlSec must be a whole number of seconds from 1 to 15777000 (six months)');
  }
  const key = typeof privateKey === 'string' ? await jose.importPKCS8(privateKey, 'ES256') : privateKey;
  if (!key) throw new TypeError('privateKey must be a PEM string or a KeyObject');
  const issuedAt = Math.floor((now === undefined ? Date.now() : Number(now)) / 1000);
  return new jose.SignJWT({})
    .setProtectedHeader({ alg: 'ES256', kid: keyId })
    .setIssuer(teamId)
    .setSubject(clientId)
    .setAudience(APPLE_ISSUER)
    .setIssuedAt(issuedAt)
    .setExpirationTime(issuedAt + ttlSec)
    .sign(key);
}

/**
 * Redeems an authorization code at Apple's token endpoint; gives Apple's answer
 * (access_token, token_type, expires_in, refresh_token, id_token).
 */
async function redeemAuthorizationCode(code, { clientId, clientSecret, redirectUri, fetch = globalThis.fetch,
  tokenUrl = APPLE_TOKEN_URL, timeoutMs = 10000 } = {}) {
  requireText(code, 'code');
  requireText(clientId, 'clientId');
  requireText(clientSecret, 'clientSecret');
  const form = new URLSearchParams({ client_id: clientId, client_secret: clientSecret, code,
    grant_type: 'authorization_code' });
  if (redirectUri !== undefined) form.set('redirect_uri', redirectUri);
  let response;
  let body;
  try {
    response = await fetch(tokenUrl, {
      method: 'POST', body: form, redirect: 'error', signal: AbortSignal.timeout(timeoutMs),
      headers: { 'content-type': 'application/x-www-form-urlencoded', accept: 'application/json' },
    });
    body = await response.text();
  } catch (cause) {
    throw new CodeRedemptionError(`the token endpoint could not be reached: ${cause.message}`, {}, { cause });
  }
  let answer = null;
  try {
    answer = JSON.parse(body);
  } catch {
    // said below
  }
  if (response.status !== 200) {
    const error = answer && typeof answer.error === 'string' ? answer.error : null;
    throw new CodeRedemptionError(`the token endpoint refused the code (${response.status}${error ? `, ${error}` : ''})`,
      { status: response.status, error });
  }
  if (!answer || typeof answer !== 'object') {
    throw new CodeRedemptionError('the token endpoint\'s answer is not JSON', { status: response.status });
  }
  return answer;
}

module.exports = {
  verifyIdentityToken, createClientSecret, redeemAuthorizationCode, TokenVerificationError, CodeRedemptionError,
  APPLE_KEYS_URL,
};
