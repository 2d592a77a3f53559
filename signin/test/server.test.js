'use strict';
// The server side against tokens signed by keys made here, and a key server and
// a token endpoint of the test's own on 127.0.0.1.
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const http = require('node:http');
const zlib = require('node:zlib');
const jose = require('jose');
const { verifyIdentityToken, createClientSecret, redeemAuthorizationCode, refreshAccessToken, revokeToken,
        TokenVerificationError, TokenEndpointError, CodeRedemptionError } = require('../lib/server');
const { kit } = require('./addons');
const { until } = require('../../tools/node/until');

const AUDIENCE = 'com.example.app';
const RAW_NONCE = 'raw-nonce-of-this-attempt';
const sha256 = (text) => crypto.createHash('sha256').update(text).digest('hex');
const NOW = Math.floor(Date.now() / 1000);

const keyPair = (type, options) => crypto.generateKeyPairSync(type, options);
const rsa = [keyPair('rsa', { modulusLength: 2048 }), keyPair('rsa', { modulusLength: 2048 })];
const ec = keyPair('ec', { namedCurve: 'P-256' });
const jwkOf = (pair, kid) => ({ ...pair.publicKey.export({ format: 'jwk' }), kid, alg: 'RS256', use: 'sig' });
const keySet = (...kids) => ({ keys: kids.map((kid) => jwkOf(rsa[Number(kid.slice(1)) - 1], kid)) });

const claims = (changes = {}) => ({
  iss: 'https://appleid.apple.com', aud: AUDIENCE, sub: '001234.abcd', iat: NOW, exp: NOW + 600,
  nonce: sha256(RAW_NONCE), nonce_supported: true, email: 'ada@example.com', email_verified: 'true',
  is_private_email: 'false', real_user_status: 2, auth_time: NOW, ...changes,
});

function sign(payload, { kid = 'k1', alg = 'RS256', key = rsa[0].privateKey } = {}) {
  return new jose.SignJWT(payload).setProtectedHeader({ alg, kid }).sign(key);
}

const base64url = (text) => Buffer.from(text).toString('base64url');

// A server on the loopback address; `handle(request, response, count)` answers each request.
async function startServer(handle) {
  const server = http.createServer((request, response) => {
    server.count += 1;
    let body = '';
    request.on('data', (chunk) => { body += chunk; });
    request.on('end', () => handle(request, response, server.count, body));
  });
  server.count = 0;
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  server.url = (path) => `http://127.0.0.1:${server.address().port}${path}`;
  return server;
}

const servers = [];
after(() => servers.forEach((server) => { server.closeAllConnections(); server.close(); }));

async function keyServer(handle) {
  const server = await startServer(handle);
  servers.push(server);
  return server;
}

const json = (response, status, value, headers = {}) => {
  response.writeHead(status, { 'content-type': 'application/json', ...headers });
  response.end(typeof value === 'string' ? value : JSON.stringify(value));
};

// Tokens, each valid or wrong in one way (its `reason`), checked against the key set `keys`.
async function tokenCases(keys) {
  const hs256 = await new jose.SignJWT(claims()).setProtectedHeader({ alg: 'HS256', kid: 'k1' })
    .sign(Buffer.from(rsa[0].publicKey.export({ format: 'pem', type: 'spki' })));
  const validSignature = (await sign(claims())).split('.')[2];
  return [
    { name: 'valid', token: await sign(claims()) },
    { name: 'valid for one of several audiences', token: await sign(claims({ aud: 'com.example.web' })),
      options: { audience: [AUDIENCE, 'com.example.web'] } },
    { name: 'another issuer', token: await sign(claims({ iss: 'https://example.com' })), reason: 'issuer' },
    { name: 'another audience', token: await sign(claims({ aud: 'com.other.app' })), reason: 'audience' },
    { name: 'expired beyond the tolerance', token: await sign(claims({ exp: NOW - 61 })), reason: 'expired' },
    { name: 'expired within the tolerance', token: await sign(claims({ exp: NOW - 55 })) },
    { name: 'issued in the future beyond the tolerance', token: await sign(claims({ iat: NOW + 61 })),
      reason: 'notYetValid' },
    { name: 'issued in the future within the tolerance', token: await sign(claims({ iat: NOW + 55 })) },
    { name: 'not valid before a future time', token: await sign(claims({ nbf: NOW + 120 })), reason: 'notYetValid' },
    { name: 'the hash of another nonce', token: await sign(claims({ nonce: sha256('another') })), reason: 'nonce' },
    { name: 'the raw nonce where its hash is expected', token: await sign(claims({ nonce: RAW_NONCE })),
      reason: 'nonce' },
    { name: 'the raw nonce, as the app sent it', token: await sign(claims({ nonce: RAW_NONCE })),
      options: { nonceHashed: false } },
    { name: 'no nonce', token: await sign(claims({ nonce: undefined })), reason: 'nonce' },
    { name: 'a key the set lacks', token: await sign(claims(), { kid: 'k9' }), reason: 'unknownKey' },
    { name: 'signed by another key', token: await sign(claims(), { key: rsa[1].privateKey }), reason: 'signature' },
    { name: 'alg none', token: `${base64url('{"alg":"none","kid":"k1"}')}.${base64url(JSON.stringify(claims()))}.`,
      reason: 'algorithm' },
    { name: 'HS256 keyed with the public key', token: hs256, reason: 'algorithm' },
    { name: 'ES256', token: await sign(claims(), { alg: 'ES256', key: ec.privateKey }), reason: 'algorithm' },
    { name: 'a header that is not JSON', token: `${base64url('{alg')}.${base64url('{}')}.${validSignature}`,
      reason: 'malformed' },
    { name: 'a payload that is not JSON',
      token: await new jose.CompactSign(Buffer.from('not json')).setProtectedHeader({ alg: 'RS256', kid: 'k1' })
        .sign(rsa[0].privateKey), reason: 'malformed' },
    { name: 'two parts', token: `${base64url('{"alg":"RS256","kid":"k1"}')}.${base64url('{}')}`, reason: 'malformed' },
    { name: 'no subject', token: await sign(claims({ sub: undefined })), reason: 'malformed' },
    { name: 'a numeric subject', token: await sign(claims({ sub: 1234 })), reason: 'malformed' },
    { name: 'an empty subject', token: await sign(claims({ sub: '' })), reason: 'malformed' },
    { name: 'a string iat', token: await sign(claims({ iat: String(NOW) })), reason: 'malformed' },
    { name: 'a string exp', token: await sign(claims({ exp: String(NOW + 600) })), reason: 'malformed' },
    { name: 'a string nbf', token: await sign(claims({ nbf: String(NOW) })), reason: 'malformed' },
    { name: 'email_verified neither true nor false', token: await sign(claims({ email_verified: 'yes' })), reason: 'malformed' },
    { name: 'an email that is not a string', token: await sign(claims({ email: ['a@example.com'] })), reason: 'malformed' },
    { name: 'RS256 naming an EC key', token: await sign(claims(), { kid: 'ec1' }), reason: 'unknownKey',
      options: { keys: { keys: [...keys.keys, { ...ec.publicKey.export({ format: 'jwk' }), kid: 'ec1' }] } } },
    { name: 'longer than the cap', token: await sign(claims({ padding: 'x'.repeat(20000) })), reason: 'malformed',
      message: /longer than 16384 bytes/ },
    { name: 'a header of nested arrays far beyond the cap',
      token: `${base64url(`{"alg":"RS256","kid":"k1","x":${'['.repeat(100000)}${']'.repeat(100000)}}`)}.${base64url('{}')}.${validSignature}`,
      reason: 'malformed', message: /longer than 16384 bytes/ },
  ];
}

test('each token is accepted or refused for its one reason', async () => {
  const keys = keySet('k1');
  const verify = (token, options = {}) =>
    verifyIdentityToken(token, { audience: AUDIENCE, nonce: RAW_NONCE, keys, now: NOW * 1000, ...options });
  const cases = await tokenCases(keys);
  for (const c of cases) {
    const verifying = verify(c.token, c.options);
    if (!c.reason) {
      const verified = await verifying;
      assert.equal(verified.sub, '001234.abcd', c.name);
      assert.equal(verified.email_verified, true, c.name);
      assert.equal(verified.is_private_email, false, c.name);
      continue;
    }
    await assert.rejects(verifying, (error) => {
      assert.ok(error instanceof TokenVerificationError, `${c.name}: ${error}`);
      assert.equal(error.reason, c.reason, `${c.name}: ${error.message}`);
      if (c.message) assert.match(error.message, c.message, c.name);
      return true;
    }, c.name);
  }
  // Booleans where Apple sends strings are read the same.
  const booleans = await verify(await sign(claims({ email_verified: true, is_private_email: false })));
  assert.equal(booleans.email_verified, true);
  assert.equal(booleans.is_private_email, false);
});

test('what a token says goes into messages escaped and short', async () => {
  const keys = keySet('k1');
  const cases = [
    { name: 'a key id with a line break', token: await sign(claims(), { kid: 'x\r\nINJECTED: 1' }), reason: 'unknownKey' },
    { name: 'a long key id', token: await sign(claims(), { kid: 'k'.repeat(5000) }), reason: 'unknownKey' },
    { name: 'an algorithm with a line break',
      token: `${base64url('{"alg":"RS\\r\\nINJECTED: 1","kid":"k1"}')}.${base64url('{}')}.x`, reason: 'algorithm' },
  ];
  for (const c of cases) {
    await assert.rejects(verifyIdentityToken(c.token, { audience: AUDIENCE, nonce: RAW_NONCE, keys }), (error) => {
      assert.equal(error.reason, c.reason, c.name);
      assert.doesNotMatch(error.message, /[\r\n]/, c.name);
      assert.ok(error.message.length < 200, `${c.name}: ${error.message.length} characters`);
      return true;
    });
  }
});

test('options of the wrong type or out of range are refused as such', async () => {
  const token = await sign(claims());
  const base = { audience: AUDIENCE, nonce: RAW_NONCE, keys: keySet('k1') };
  const cases = [
    [{ keysTimeoutMs: -1 }, RangeError], [{ keysTimeoutMs: Infinity }, TypeError], [{ keysTimeoutMs: '5000' }, TypeError],
    [{ keysRefetchFloorMs: -5 }, RangeError], [{ maxResponseBytes: 0 }, RangeError], [{ maxTokenBytes: 1.5 }, TypeError],
    [{ keysStaleIfErrorMs: -1 }, RangeError], [{ clockToleranceSec: Infinity }, RangeError], [{ clockToleranceSec: '60' }, TypeError],
    [{ now: 'yesterday' }, TypeError],
  ];
  for (const [options, type] of cases) {
    await assert.rejects(verifyIdentityToken(token, { ...base, ...options }), type, JSON.stringify(options));
  }
  const redeem = { clientId: AUDIENCE, clientSecret: 's', tokenUrl: 'http://127.0.0.1:1/auth/token' };
  for (const [options, type] of [[{ timeoutMs: -1 }, RangeError], [{ timeoutMs: Infinity }, TypeError],
    [{ maxResponseBytes: -1 }, RangeError], [{ fetch: 'fetch' }, TypeError]]) {
    await assert.rejects(redeemAuthorizationCode('c', { ...redeem, ...options }), type, JSON.stringify(options));
  }
});

test('a key set or a token endpoint is fetched only over https, plain http only on loopback', async () => {
  const token = await sign(claims());
  const fetched = [];
  const realFetch = globalThis.fetch;
  // Whoever answers a plain-http request would serve a key of its own: the forged token must never get that far.
  globalThis.fetch = async (url) => {
    fetched.push(String(url));
    return new Response(JSON.stringify(keySet('k1')), { headers: { 'content-type': 'application/json' } });
  };
  try {
    for (const url of ['http://keys.example/auth/keys', 'http://10.0.0.1/auth/keys', 'http://127.example/keys',
      'file:///etc/keys.json', 'ftp://keys.example/keys', 'not a url', new URL('http://[::2]/keys')]) {
      await assert.rejects(verifyIdentityToken(token, { audience: AUDIENCE, nonce: RAW_NONCE, keys: url }), (error) => {
        assert.ok(error instanceof TypeError, `${url}: ${error}`);
        assert.match(error.message, /^keys must be an https URL/);
        assert.ok(error.message.includes(JSON.stringify(String(url)).slice(1, 12)), `${url} named in: ${error.message}`);
        return true;
      });
      await assert.rejects(redeemAuthorizationCode('c', { clientId: AUDIENCE, clientSecret: 'secret', tokenUrl: url,
        fetch: globalThis.fetch }), /^TypeError: tokenUrl must be an https URL/);
    }
    assert.deepEqual(fetched, []);
    for (const url of ['https://keys.example/auth/keys', 'http://127.0.0.2/auth/keys', 'http://localhost/keys', 'http://[::1]/keys']) {
      const verified = await verifyIdentityToken(token, { audience: AUDIENCE, nonce: RAW_NONCE, keys: url });
      assert.equal(verified.sub, '001234.abcd', url);
    }
    assert.deepEqual(fetched, ['https://keys.example/auth/keys', 'http://127.0.0.2/auth/keys', 'http://localhost/keys',
      'http://[::1]/keys']);
  } finally {
    globalThis.fetch = realFetch;
  }
});

test('the audience and the nonce are required', async () => {
  const token = await sign(claims());
  for (const options of [undefined, {}, { nonce: RAW_NONCE }, { audience: AUDIENCE }, { audience: [], nonce: RAW_NONCE },
    { audience: AUDIENCE, nonce: '' }]) {
    await assert.rejects(verifyIdentityToken(token, options), TypeError, JSON.stringify(options));
  }
});

test('the key set is fetched once while its caching headers allow, and again for a new key', async () => {
  let served = keySet('k1');
  const server = await keyServer((request, response) => json(response, 200, served, { 'cache-control': 'max-age=600' }));
  const options = { audience: AUDIENCE, nonce: RAW_NONCE, keys: server.url('/rotating'), keysRefetchFloorMs: 100 };
  await verifyIdentityToken(await sign(claims()), options);
  await verifyIdentityToken(await sign(claims()), options);
  assert.equal(server.count, 1, 'cached');
  // Apple rotates its keys: a token of the new key fetches the set again, once.
  served = keySet('k1', 'k2');
  await new Promise((resolve) => setTimeout(resolve, 150));
  const rotated = await verifyIdentityToken(await sign(claims(), { kid: 'k2', key: rsa[1].privateKey }), options);
  assert.equal(rotated.sub, '001234.abcd');
  assert.equal(server.count, 2);
});

test('unknown key ids one after another fetch the set no more than the floor allows, whatever the server answers', async () => {
  for (const status of [200, 500]) {
    const server = await keyServer((request, response) => json(response, status, keySet('k1')));
    const options = { audience: AUDIENCE, nonce: RAW_NONCE, keys: server.url(`/one-by-one-${status}`) };
    for (let i = 0; i < 6; i += 1) {
      await assert.rejects(verifyIdentityToken(await sign(claims(), { kid: `made-up-${i}` }), options),
        (error) => ['unknownKey', 'keysUnavailable'].includes(error.reason), `token ${i}`);
    }
    assert.equal(server.count, 1, `${status}: one fetch for six tokens awaited one by one`);
  }
});

test('the key set is kept exactly as long as its caching headers say, in seconds', async () => {
  const headers = { '/max-age-1': { 'cache-control': 'max-age=1' }, '/no-store': { 'cache-control': 'no-store' },
    '/no-cache': { 'cache-control': 'public, no-cache' } };
  let served = keySet('k1', 'k2');
  const server = await keyServer((request, response) => json(response, 200, served, headers[request.url]));
  const options = (path) => ({ audience: AUDIENCE, nonce: RAW_NONCE, keys: server.url(path), keysRefetchFloorMs: 0 });
  const k2 = () => sign(claims(), { kid: 'k2', key: rsa[1].privateKey });

  await verifyIdentityToken(await sign(claims()), options('/max-age-1'));
  await new Promise((resolve) => setTimeout(resolve, 200));
  await verifyIdentityToken(await k2(), options('/max-age-1'));
  assert.equal(server.count, 1, 'max-age=1 keeps the set for a second, not a millisecond');
  // Apple withdraws k2: once the second has passed, the set is fetched again and k2 is refused.
  served = keySet('k1');
  await until(async () => {
    const before = server.count;
    const result = await verifyIdentityToken(await k2(), options('/max-age-1')).then(() => 'accepted', (e) => e.reason);
    if (server.count === before) return false;
    assert.equal(result, 'unknownKey', 'a withdrawn key is refused once the set expired');
    return true;
  }, 'the set to expire', 10000);

  served = keySet('k1');
  for (const path of ['/no-store', '/no-cache']) {
    const before = server.count;
    await verifyIdentityToken(await sign(claims()), options(path));
    await verifyIdentityToken(await sign(claims()), options(path));
    assert.equal(server.count - before, 2, `${path}: fetched for every verification`);
  }
});

test('a flood of unknown key ids fetches the set no more than its floor allows', async () => {
  const server = await keyServer((request, response) => json(response, 200, keySet('k1')));
  const options = { audience: AUDIENCE, nonce: RAW_NONCE, keys: server.url('/flood') };
  const tokens = await Promise.all(Array.from({ length: 50 }, (_, i) => sign(claims(), { kid: `made-up-${i}` })));
  const results = await Promise.allSettled(tokens.map((token) => verifyIdentityToken(token, options)));
  assert.ok(results.every((r) => r.status === 'rejected' && r.reason.reason === 'unknownKey'));
  assert.equal(server.count, 1);
});

test('answers too large, once decompressed, or too slow are cut off within the deadline', async () => {
  const bomb = zlib.gzipSync(Buffer.alloc(64 * 1024 * 1024, ' '));  // 64 MiB of spaces in about 64 kB
  const handle = (request, response) => {
    if (request.url.startsWith('/bomb')) {
      response.writeHead(200, { 'content-type': 'application/json', 'content-encoding': 'gzip' });
      response.end(bomb);
    } else if (request.url.startsWith('/large')) {
      json(response, 200, { keys: [], padding: 'x'.repeat(2 * 1024 * 1024) });
    } else {
      // '/trickle': a byte every 100 ms, never idle for long, never done.
      response.writeHead(200, { 'content-type': 'application/json' });
      const timer = setInterval(() => response.write(' '), 100);
      response.on('close', () => clearInterval(timer));
    }
  };
  const server = await keyServer(handle);
  const cases = [
    { path: '/bomb', message: /larger than 1048576 bytes/ },
    { path: '/large', message: /larger than 1048576 bytes/ },
    { path: '/trickle', message: /due to timeout/, options: { keysTimeoutMs: 500 } },
  ];
  for (const c of cases) {
    await assert.rejects(verifyIdentityToken(await sign(claims()),
      { audience: AUDIENCE, nonce: RAW_NONCE, keys: server.url(`${c.path}-keys`), ...c.options }), (error) => {
      assert.equal(error.reason, 'keysUnavailable', c.path);
      assert.match(error.message, c.message, c.path);
      return true;
    });
    await assert.rejects(redeemAuthorizationCode('c', { clientId: AUDIENCE, clientSecret: 's', tokenUrl: server.url(c.path),
      timeoutMs: c.options ? 500 : undefined }), (error) => {
      assert.ok(error instanceof CodeRedemptionError, c.path);
      assert.match(error.message, c.message, c.path);
      return true;
    });
  }
  // A smaller cap of the caller's own.
  await assert.rejects(verifyIdentityToken(await sign(claims()), { audience: AUDIENCE, nonce: RAW_NONCE,
    keys: server.url('/large-keys-2'), maxResponseBytes: 1000 }), /larger than 1000 bytes/);
});

test('an expired key set still serves, for a bounded time, while fetching it again fails', async () => {
  let up = true;
  const server = await keyServer((request, response) => {
    if (up) json(response, 200, keySet('k1'), { 'cache-control': 'max-age=0' });
    else json(response, 503, { error: 'down' });
  });
  const options = { audience: AUDIENCE, nonce: RAW_NONCE, keys: server.url('/stale'), keysRefetchFloorMs: 0 };
  await verifyIdentityToken(await sign(claims()), options);
  up = false;
  const verified = await verifyIdentityToken(await sign(claims()), options);
  assert.equal(verified.sub, '001234.abcd', 'the stale set serves while the key server is down');
  assert.equal(server.count, 2, 'it did try to fetch again');
  await assert.rejects(verifyIdentityToken(await sign(claims(), { kid: 'k2', key: rsa[1].privateKey }), options),
    (error) => error.reason === 'keysUnavailable', 'a key the stale set lacks');
  await assert.rejects(verifyIdentityToken(await sign(claims()), { ...options, keysStaleIfErrorMs: 0 }),
    (error) => error.reason === 'keysUnavailable', 'past the bound');
});

test('a key server that fails makes every verification fail as keysUnavailable', async () => {
  const server = await keyServer((request, response) => {
    if (request.url === '/error') json(response, 500, { error: 'down' });
    else if (request.url === '/not-json') json(response, 200, '<html>');
    else if (request.url === '/no-keys') json(response, 200, { something: [] });
    // '/silent' never answers.
  });
  for (const path of ['/error', '/not-json', '/no-keys', '/silent']) {
    await assert.rejects(
      verifyIdentityToken(await sign(claims()), { audience: AUDIENCE, nonce: RAW_NONCE, keys: server.url(path),
        keysTimeoutMs: 300 }),
      (error) => error instanceof TokenVerificationError && error.reason === 'keysUnavailable', path);
  }
});

test('from the app\'s sign-in to a verified user on the server, through the test kit', async () => {
  const handle = kit.createWindowHandle();
  // The nonce the app keeps, and its hash, which the request carries and Apple puts in the token.
  const rawNonce = crypto.randomBytes(32).toString('base64url');
  const idToken = await sign(claims({ nonce: sha256(rawNonce), sub: '000999.flow' }));
  kit.nextAnswer({ kind: 'success', user: '000999.flow', idToken, code: 'c-1' });
  const credential = await kit.signIn(handle, { nonce: sha256(rawNonce), state: 'attempt-7' });
  kit.releaseWindowHandle(handle);
  assert.equal(kit.requests().at(-1).nonce, sha256(rawNonce));
  assert.equal(credential.state, 'attempt-7');
  const verified = await verifyIdentityToken(credential.idToken, { audience: AUDIENCE, nonce: rawNonce, keys: keySet('k1') });
  assert.equal(verified.sub, credential.user);
});

test('a client secret is an ES256 JWT Apple accepts; a code is redeemed or refused in Apple\'s words', async () => {
  const privateKey = ec.privateKey.export({ format: 'pem', type: 'pkcs8' });
  const secret = await createClientSecret({ teamId: 'TEAM123456', clientId: AUDIENCE, keyId: 'KEY1234567', privateKey,
    ttlSec: 300 });
  const { payload, protectedHeader } = await jose.jwtVerify(secret, ec.publicKey, { algorithms: ['ES256'] });
  assert.deepEqual(protectedHeader, { alg: 'ES256', kid: 'KEY1234567' });
  assert.equal(payload.iss, 'TEAM123456');
  assert.equal(payload.sub, AUDIENCE);
  assert.equal(payload.aud, 'https://appleid.apple.com');
  assert.equal(payload.exp - payload.iat, 300);
  const secretCases = [
    [{ ttlSec: 15777001 }, RangeError], [{ ttlSec: 0 }, RangeError], [{ ttlSec: 1.5 }, TypeError],
    [{ now: null }, TypeError], [{ now: 'today' }, TypeError], [{ now: NaN }, TypeError],
    [{ teamId: ' ' }, TypeError], [{ teamId: 'TEAM12345\n' }, TypeError], [{ teamId: 'T' }, TypeError],
    [{ keyId: 'key1234567' }, TypeError], [{ clientId: 'com.example app' }, TypeError],
  ];
  for (const [change, type] of secretCases) {
    await assert.rejects(createClientSecret({ teamId: 'TEAM123456', clientId: AUDIENCE, keyId: 'KEY1234567', privateKey,
      ...change }), type, JSON.stringify(change));
  }
  const dated = await createClientSecret({ teamId: 'TEAM123456', clientId: AUDIENCE, keyId: 'KEY1234567', privateKey,
    now: new Date(NOW * 1000) });
  assert.equal(jose.decodeJwt(dated).iat, NOW);

  const received = [];
  const endpoint = await keyServer((request, response, count, body) => {
    const form = new URLSearchParams(body);
    received.push(Object.fromEntries(form));
    const code = form.get('code');
    if (code === 'good') json(response, 200, { access_token: 'a', token_type: 'Bearer', id_token: 'i' });
    else if (code === 'array') json(response, 200, [1, 2]);
    else if (code === 'error-200') json(response, 200, { error: 'invalid_grant' });
    else if (code === 'empty') json(response, 200, {});
    else if (code === 'null') json(response, 200, 'null');
    else json(response, 400, { error: 'invalid_grant' });
  });
  const options = { clientId: AUDIENCE, clientSecret: secret, redirectUri: 'https://example.com/cb',
    tokenUrl: endpoint.url('/auth/token') };
  assert.deepEqual(await redeemAuthorizationCode('good', options), { access_token: 'a', token_type: 'Bearer', id_token: 'i' });
  assert.deepEqual(received[0], { client_id: AUDIENCE, client_secret: secret, code: 'good',
    grant_type: 'authorization_code', redirect_uri: 'https://example.com/cb' });
  await assert.rejects(redeemAuthorizationCode('used', options), (error) =>
    error instanceof CodeRedemptionError && error.httpStatus === 400 && error.error === 'invalid_grant');
  // A 200 is no redemption without a token in it.
  for (const [code, error, message] of [['array', null, /is not a JSON object/], ['null', null, /is not a JSON object/],
    ['error-200', 'invalid_grant', /is an error \("invalid_grant"\)/], ['empty', null, /holds no token/]]) {
    await assert.rejects(redeemAuthorizationCode(code, options), (e) => {
      assert.ok(e instanceof CodeRedemptionError, code);
      assert.equal(e.httpStatus, 200, code);
      assert.equal(e.error, error, code);
      assert.match(e.message, message, code);
      return true;
    });
  }
  await assert.rejects(redeemAuthorizationCode('good', { ...options, tokenUrl: 'http://127.0.0.1:1/auth/token' }),
    (error) => error instanceof CodeRedemptionError && error.httpStatus === null);
});

// Apple's token and revocation endpoints as the refresh and revocation tests need them; each request's
// path and form go to `received`.
function appleTokenEndpoints(received) {
  return (request, response, count, body) => {
    const form = Object.fromEntries(new URLSearchParams(body));
    received.push({ path: request.url, ...form });
    if (request.url === '/auth/token') {
      if (form.refresh_token === 'good') json(response, 200, { access_token: 'a2', token_type: 'Bearer', expires_in: 3600, id_token: 'i2' });
      else if (form.refresh_token === 'empty') json(response, 200, {});
      else json(response, 400, { error: 'invalid_grant' });
    } else if (request.url === '/auth/revoke') {
      if (form.token === 'slow') setTimeout(() => response.end(), 2000);
      else if (form.token === 'huge') json(response, 200, { padding: 'x'.repeat(4096) });
      else if (form.client_secret !== 'secret') json(response, 400, { error: 'invalid_client' });
      else response.writeHead(200).end();
    } else json(response, 404, {});
  };
}

test('a refresh token gives a new access token, and a revoked token is gone, in Apple\'s words', async () => {
  const received = [];
  const endpoint = await keyServer(appleTokenEndpoints(received));
  const credentials = { clientId: AUDIENCE, clientSecret: 'secret' };
  const tokenUrl = endpoint.url('/auth/token');
  const revokeUrl = endpoint.url('/auth/revoke');

  assert.deepEqual(await refreshAccessToken('good', { ...credentials, tokenUrl }),
    { access_token: 'a2', token_type: 'Bearer', expires_in: 3600, id_token: 'i2' });
  assert.deepEqual(received.at(-1), { path: '/auth/token', client_id: AUDIENCE, client_secret: 'secret',
    refresh_token: 'good', grant_type: 'refresh_token' });
  for (const [token, status, error, message] of [['expired', 400, 'invalid_grant', /refused the refresh token \(400, "invalid_grant"\)/],
    ['empty', 200, null, /holds no token/]]) {
    await assert.rejects(refreshAccessToken(token, { ...credentials, tokenUrl }), (e) => {
      assert.ok(e instanceof TokenEndpointError && !(e instanceof CodeRedemptionError), token);
      assert.deepEqual([e.httpStatus, e.error, e.operation], [status, error, 'refresh'], token);
      assert.match(e.message, message, token);
      return true;
    });
  }

  assert.equal(await revokeToken('r1', { ...credentials, revokeUrl }), undefined);
  assert.deepEqual(received.at(-1), { path: '/auth/revoke', client_id: AUDIENCE, client_secret: 'secret', token: 'r1',
    token_type_hint: 'refresh_token' });
  await revokeToken('a1', { ...credentials, revokeUrl, tokenTypeHint: 'access_token' });
  assert.equal(received.at(-1).token_type_hint, 'access_token');
  const refusals = [
    ['r1', { clientSecret: 'wrong' }, (e) => e.httpStatus === 400 && e.error === 'invalid_client' && /refused the token/.test(e.message)],
    ['slow', { timeoutMs: 200 }, (e) => e.httpStatus === null && /could not be reached/.test(e.message)],
    ['huge', { maxResponseBytes: 1000 }, (e) => e.httpStatus === null && /could not be reached/.test(e.message)],
    ['r1', { revokeUrl: 'http://127.0.0.1:1/auth/revoke' }, (e) => e.httpStatus === null],
  ];
  for (const [token, change, check] of refusals) {
    await assert.rejects(revokeToken(token, { ...credentials, revokeUrl, ...change }), (e) => {
      assert.ok(e instanceof TokenEndpointError && e.operation === 'revoke', `${token}: ${e}`);
      assert.ok(check(e), `${token} ${JSON.stringify(change)}: ${e.message}`);
      return true;
    });
  }
  // Options are checked as the code's redemption checks them, before any request.
  const before = received.length;
  const wrong = [
    [() => revokeToken('', { ...credentials, revokeUrl }), TypeError],
    [() => revokeToken('r1', { clientId: AUDIENCE, revokeUrl }), TypeError],
    [() => revokeToken('r1', { ...credentials, revokeUrl, tokenTypeHint: 'id_token' }), TypeError],
    [() => revokeToken('r1', { ...credentials, revokeUrl: 'http://apple.example/auth/revoke' }), TypeError],
    [() => revokeToken('r1', { ...credentials, revokeUrl, timeoutMs: 0 }), RangeError],
    [() => refreshAccessToken(undefined, { ...credentials, tokenUrl }), TypeError],
    [() => refreshAccessToken('good', { ...credentials, tokenUrl, maxResponseBytes: 1.5 }), TypeError],
    [() => refreshAccessToken('good', { ...credentials, tokenUrl, fetch: 'fetch' }), TypeError],
  ];
  for (const [call, type] of wrong) await assert.rejects(call(), type);
  assert.equal(received.length, before, 'a refused option made a request');
});
