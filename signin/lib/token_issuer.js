'use strict';
// Apple's part on the server side, for a host's tests: plain JavaScript that
// needs neither the addon nor a stand-in, so a backend's tests use it alone.
const http = require('node:http');
const crypto = require('node:crypto');
const jose = require('jose');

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

module.exports = { createTokenIssuer };
