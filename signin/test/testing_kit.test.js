'use strict';
// The test kit as a host's tests use it: every kind of answer, credential
// states and a revocation, through the package's own functions.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { kit, until } = require('./addons');
const { SignInError } = require('../lib/sign_in');

test('a host\'s tests script each answer of the system and see what the app asked', async () => {
  kit.reset();
  const handle = kit.createWindowHandle();
  kit.nextAnswer({ kind: 'success', user: 'u-1', idToken: 'token', code: 'code', email: 'ada@example.com',
    firstName: 'Ada', lastName: 'Lovelace', authorizedScopes: ['email'], realUserStatus: 'unknown' });
  assert.deepEqual(await kit.signIn(handle, { nonce: 'n', state: 's', scopes: ['fullName', 'email'] }), {
    user: 'u-1', idToken: 'token', code: 'code', email: 'ada@example.com', firstName: 'Ada', lastName: 'Lovelace',
    state: 's', authorizedScopes: ['email'], realUserStatus: 'unknown' });
  assert.deepEqual(kit.requests(), [{ scopes: ['fullName', 'email'], nonce: 'n', state: 's', onMainThread: true }]);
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
