'use strict';
// The package as Node users load it, and its promise over the native export.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { idbridge, platform } = require('./addons');
const { makeSignIn, SignInError } = require('../lib/sign_in');

const signIn = makeSignIn(idbridge);

test('the package loads the built addon and exposes its export unchanged', (t) => {
  let pkg;
  try {
    pkg = require('..');
  } catch (error) {
    if (/is not built/.test(error.message)) return t.skip('no addon in the default build folder');
    throw error;
  }
  assert.equal(typeof pkg.signInWithApple, 'function');
  assert.equal(typeof pkg.signIn, 'function');
});

test('signIn resolves with the credential fields', async () => {
  const view = platform.makeView(true);
  platform.scriptNext({ kind: 'success', givenName: 'Ada', email: 'ada@example.com', identityToken: 'tok',
                        authorizationCode: 'code', delayMs: 5 });
  const credential = await signIn(view.handle);
  assert.deepEqual(credential, { code: 'code', email: 'ada@example.com', firstName: 'Ada', idToken: 'tok' });
  platform.releaseView(view.handle);
});

test('signIn rejects with a SignInError carrying the numeric code', async () => {
  const view = platform.makeView(true);
  platform.scriptNext({ kind: 'failure', errorCode: -25300, errorDescription: 'The request failed.' });
  await assert.rejects(signIn(view.handle), (error) => {
    assert.ok(error instanceof SignInError);
    assert.equal(error.code, -25300);
    assert.equal(error.message, 'The request failed.');
    return true;
  });
  platform.releaseView(view.handle);
});

test('signIn rejects a bad window handle without starting anything', async () => {
  platform.reset();
  await assert.rejects(signIn(Buffer.alloc(2)), TypeError);
  assert.equal(platform.requests().length, 0);
});
