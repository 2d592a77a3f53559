'use strict';
// The test kit as a host's tests use it: every kind of answer, credential
// states and a revocation, through the package's own functions.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const http = require('node:http');
const { kit, until, runScript } = require('./addons');
const { SignInError } = require('../lib/sign_in');
const { verifyIdentityToken } = require('../lib/server');
const { within } = require('../../tools/node/until');

const sha256 = (text) => crypto.createHash('sha256').update(text).digest('hex');

test('a host\'s tests script each answer of the system and see what the app asked', async () => {
  kit.reset();
  const handle = kit.createWindowHandle();
  kit.nextAnswer({ kind: 'success', user: 'u-1', idToken: 'token', code: 'code', email: 'ada@example.com',
    firstName: 'Ada', lastName: 'Lovelace', authorizedScopes: ['email'], realUserStatus: 'unknown' });
  assert.deepEqual(await kit.signIn(handle, { nonce: 'n', state: 's', scopes: ['fullName', 'email'] }), {
    user: 'u-1', idToken: 'token', code: 'code', email: 'ada@example.com', firstName: 'Ada', lastName: 'Lovelace',
    state: 's', authorizedScopes: ['email'], realUserStatus: 'unknown' });
  assert.deepEqual(kit.requests(), [{ scopes: ['fullName', 'email'], nonce: 'n', state: 's', operation: 'implicit',
    user: undefined, onMainThread: true }]);
  // Any one part of a name is a name: a middle name alone comes back too.
  for (const part of ['firstName', 'middleName', 'lastName']) {
    kit.nextAnswer({ kind: 'success', user: 'u-1', idToken: 'token', code: 'code', [part]: 'Q' });
    const credential = await kit.signIn(handle, { scopes: ['fullName'] });
    assert.equal(credential[part], 'Q', part);
  }

  for (const [answer, reason] of [[{ kind: 'failure' }, 'canceled'], [{ kind: 'failure', code: 1004 }, 'failed'],
    [{ kind: 'noCredential' }, 'invalidResponse'], [{ kind: 'success', user: 'u' }, 'invalidResponse']]) {
    kit.nextAnswer(answer);
    await assert.rejects(kit.signIn(handle), (error) => error instanceof SignInError && error.reason === reason,
      JSON.stringify(answer));
  }
  assert.throws(() => kit.nextAnswer({ kind: 'maybe' }), TypeError);

  kit.setCredentialState('u-1', 'revoked');
  kit.setCredentialState('u-2', { code: 1004, message: 'offline' });
  assert.equal(await kit.getCredentialState('u-1'), 'revoked');
  await assert.rejects(kit.getCredentialState('u-2'), (error) => error.reason === 'failed');

  let revoked = 0;
  const stop = kit.onCredentialRevoked(() => { revoked += 1; });
  kit.postCredentialRevoked();
  await until(() => revoked > 0, 'the listener hearing the revocation');
  stop();
  assert.equal(revoked, 1);
  kit.releaseWindowHandle(handle);
});

test('the kit issues identity tokens that the server side accepts with the kit\'s keys, given or served', async () => {
  const token = await kit.issueIdentityToken({ sub: '000111.kit', nonce: sha256('raw'), audience: 'com.example.app',
    email: 'ada@example.com' });
  const served = await kit.serveKeys();
  try {
    for (const keys of [kit.keys, served.url]) {
      const claims = await verifyIdentityToken(token, { audience: 'com.example.app', nonce: 'raw', keys });
      assert.equal(claims.sub, '000111.kit');
      assert.equal(claims.email_verified, true);
      assert.equal(claims.is_private_email, false);
    }
    // What Apple would refuse, the server refuses: another app's token, or another attempt's nonce.
    await assert.rejects(verifyIdentityToken(token, { audience: 'com.other.app', nonce: 'raw', keys: kit.keys }),
      (error) => error.reason === 'audience');
    await assert.rejects(verifyIdentityToken(token, { audience: 'com.example.app', nonce: 'other', keys: served.url }),
      (error) => error.reason === 'nonce');
  } finally {
    await served.close();
  }
  await assert.rejects(kit.issueIdentityToken({ audience: 'com.example.app' }), TypeError);

  // A token of a short life, issued ten minutes ago, is refused as expired.
  const issuedAt = Math.floor(Date.now() / 1000) - 600;
  const old = await kit.issueIdentityToken({ sub: '000111.kit', nonce: sha256('raw'), audience: 'com.example.app', issuedAt,
    expiresInSec: 60 });
  await assert.rejects(verifyIdentityToken(old, { audience: 'com.example.app', nonce: 'raw', keys: kit.keys }),
    (error) => error.reason === 'expired');
});

// In a process of its own: the sign-in abandoned at the reset waits for ever.
test('an answer still being made at reset() never reaches a sign-in after it', () => {
  const result = runScript(`
    const { kit } = require(${JSON.stringify(require.resolve('./addons'))});
    (async () => {
      const handle = kit.createWindowHandle();
      let finish;
      const made = new Promise((resolve) => { finish = resolve; });
      let asked = false;
      kit.nextAnswer(async () => {
        asked = true;
        await made;
        return { kind: 'success', user: 'before-the-reset', idToken: 't', code: 'c' };
      });
      kit.signIn(handle).catch(() => {});  // a sign-in of the test before: it never gets an answer
      while (!asked) await new Promise((resolve) => setTimeout(resolve, 10));
      kit.reset();
      finish();
      kit.nextAnswer({ kind: 'success', user: 'after-the-reset', idToken: 't', code: 'c' });
      console.log((await kit.signIn(handle)).user);
      process.exit(0);
    })();`, 20000);
  assert.equal(result.status, 0, `${result.error || ''} ${result.stderr}`);
  assert.equal(result.stdout.trim(), 'after-the-reset');
});

test('an answer may be made from its request, and one queued while a sign-in waits reaches it', async () => {
  kit.reset();
  const handle = kit.createWindowHandle();
  // As the system does: the token carries the nonce of the request it answers.
  kit.nextAnswer(async (request) => ({
    kind: 'success', user: '000222.from-request', code: 'c', state: `echo ${request.state}`,
    idToken: await kit.issueIdentityToken({ sub: '000222.from-request', nonce: request.nonce, audience: 'com.example.app' }),
  }));
  const credential = await within(kit.signIn(handle, { nonce: sha256('raw-2'), state: 's-2' }), 10000,
    'the sign-in answered from its request');
  assert.equal(credential.state, 'echo s-2');
  const claims = await verifyIdentityToken(credential.idToken, { audience: 'com.example.app', nonce: 'raw-2', keys: kit.keys });
  assert.equal(claims.sub, '000222.from-request');

  // No answer queued: the sign-in waits; the answer queued meanwhile is its own.
  const waiting = kit.signIn(handle, { state: 'late' });
  await until(() => kit.requests().length === 2, 'the second request to reach the stand-in', 10000);
  kit.nextAnswer({ kind: 'failure', code: 1001 });
  await assert.rejects(within(waiting, 10000, 'the waiting sign-in to get the answer queued later'),
    (error) => error.reason === 'canceled');
  kit.releaseWindowHandle(handle);
});

test('a host\'s end-to-end test: sign in through the stand-in, post to the host\'s server, verify there', async () => {
  kit.reset();
  const appleKeys = await kit.serveKeys();
  // The host's server: it verifies what its app posts, with the kit's key set in place of Apple's.
  const server = http.createServer((request, response) => {
    let body = '';
    request.on('data', (chunk) => { body += chunk; });
    request.on('end', async () => {
      const { idToken, rawNonce } = JSON.parse(body);
      try {
        const claims = await verifyIdentityToken(idToken, { audience: 'com.example.app', nonce: rawNonce, keys: appleKeys.url });
        response.writeHead(200).end(JSON.stringify({ user: claims.sub }));
      } catch (error) {
        response.writeHead(401).end(JSON.stringify({ refused: error.reason }));
      }
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const post = async (payload) => {
    const answer = await fetch(`http://127.0.0.1:${server.address().port}/session`, { method: 'POST', body: JSON.stringify(payload) });
    return { status: answer.status, body: await answer.json() };
  };
  try {
    kit.nextAnswer(async (request) => ({
      kind: 'success', user: '001.abc', code: 'c',
      idToken: await kit.issueIdentityToken({ sub: '001.abc', nonce: request.nonce, audience: 'com.example.app' }),
    }));
    const rawNonce = crypto.randomBytes(16).toString('hex');
    const handle = kit.createWindowHandle();
    const credential = await within(kit.signIn(handle, { nonce: sha256(rawNonce) }), 10000, 'the sign-in');
    kit.releaseWindowHandle(handle);
    assert.deepEqual(await post({ idToken: credential.idToken, rawNonce }), { status: 200, body: { user: '001.abc' } });
    assert.deepEqual(await post({ idToken: credential.idToken, rawNonce: 'replayed' }), { status: 401, body: { refused: 'nonce' } });
  } finally {
    server.closeAllConnections();
    server.close();
    await appleKeys.close();
  }
});
