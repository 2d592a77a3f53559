'use strict';
// signInWithAppleOptions(callback, windowHandle, options): the caller's nonce,
// state and scopes reach the request, and the credential's user, state,
// granted scopes and real-user status come back.
const { test, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const { idbridge, platform } = require('./addons');

const { signInWithAppleOptions } = idbridge;

beforeEach(() => platform.reset());

function signIn(view, options) {
  return new Promise((resolve) => {
    signInWithAppleOptions((result) => resolve(result), view.handle, options);
  });
}

test('what the request carries, and what comes back', async (t) => {
  const cases = [
    {
      name: 'nonce, state and both scopes',
      options: { nonce: 'nonce-1', state: 'state-1', scopes: ['fullName', 'email'] },
      answer: { user: '000123.abc', givenName: 'Ada', email: 'ada@example.com', identityToken: 'tok', authorizationCode: 'c' },
      request: { nonce: 'nonce-1', state: 'state-1', scopes: ['full_name', 'email'] },
      result: { authorizedScopes: 'fullName,email', code: 'c', email: 'ada@example.com', firstName: 'Ada',
                idToken: 'tok', is_error: 'false', realUserStatus: 'likelyReal', state: 'state-1', user: '000123.abc' },
    },
    {
      name: 'defaults: both scopes, no nonce, no state',
      options: {},
      answer: { user: 'u', identityToken: 't', realUserStatus: 1 },
      request: { nonce: undefined, state: undefined, scopes: ['full_name', 'email'] },
      result: { authorizedScopes: 'fullName,email', idToken: 't', is_error: 'false', realUserStatus: 'unknown', user: 'u' },
    },
    {
      name: 'no scopes',
      options: { scopes: [] },
      answer: { user: 'u', identityToken: 't', realUserStatus: 0 },
      request: { nonce: undefined, state: undefined, scopes: [] },
      result: { idToken: 't', is_error: 'false', realUserStatus: 'unsupported', user: 'u' },
    },
    {
      name: 'e-mail only, asked twice',
      options: { scopes: ['email', 'email'], state: '' },
      answer: { user: 'u', email: 'e@example.com' },
      request: { nonce: undefined, state: '', scopes: ['email'] },
      result: { authorizedScopes: 'email', email: 'e@example.com', is_error: 'false', realUserStatus: 'likelyReal', user: 'u' },
    },
    {
      name: 'the user grants less than asked, and the state comes back as the framework says',
      options: { nonce: 'n', state: 'sent', scopes: ['fullName', 'email'] },
      answer: { user: 'u', authorizedScopes: ['full_name'], returnedState: 'returned' },
      request: { nonce: 'n', state: 'sent', scopes: ['full_name', 'email'] },
      result: { authorizedScopes: 'fullName', is_error: 'false', realUserStatus: 'likelyReal', state: 'returned', user: 'u' },
    },
  ];
  const view = platform.makeView(true);
  for (const c of cases) {
    await t.test(c.name, async () => {
      platform.reset();
      platform.scriptNext({ kind: 'success', ...c.answer });
      const result = await signIn(view, c.options);
      const [request] = platform.requests();
      assert.deepEqual({ nonce: request.nonce, state: request.state, scopes: request.scopes }, c.request);
      assert.deepEqual(Object.keys(result), Object.keys(c.result), 'properties in key order');
      assert.deepEqual(result, c.result);
    });
  }
  platform.releaseView(view.handle);
});

test('the operation and its user reach the request: a sign-in, a refresh of a user\'s credential, a sign-out', async () => {
  const view = platform.makeView(true);
  const cases = [
    [{}, { operation: 'implicit', user: undefined }],
    [{ operation: 'login' }, { operation: 'login', user: undefined }],
    [{ operation: 'refresh', user: '000123.abc' }, { operation: 'refresh', user: '000123.abc' }],
    [{ operation: 'logout', user: '000123.abc' }, { operation: 'logout', user: '000123.abc' }],
  ];
  for (const [options, expected] of cases) {
    platform.reset();
    platform.scriptNext({ kind: 'success', user: '000123.abc', identityToken: 't', authorizationCode: 'c' });
    const result = await signIn(view, options);
    const [request] = platform.requests();
    assert.deepEqual({ operation: request.operation, user: request.user }, expected, JSON.stringify(options));
    assert.equal(result.user, '000123.abc');
  }
  platform.releaseView(view.handle);
});

test('a failure also names its domain', async () => {
  const view = platform.makeView(true);
  platform.scriptNext({ kind: 'failure', errorCode: 1001, errorDescription: 'canceled' });
  const result = await signIn(view, { nonce: 'n' });
  assert.deepEqual(Object.keys(result), ['code', 'domain', 'is_error', 'message']);
  assert.equal(result.code, '1001');
  assert.equal(result.domain, 'com.apple.AuthenticationServices.AuthorizationError');
  platform.releaseView(view.handle);
});

test('bad options throw a TypeError and start nothing', () => {
  const view = platform.makeView(true);
  const cases = [
    { options: undefined, message: 'The options must be an object' },
    { options: 'nonce', message: 'The options must be an object' },
    { options: { nonce: 5 }, message: 'options.nonce must be a string' },
    { options: { state: null }, message: 'options.state must be a string' },
    { options: { scopes: 'email' }, message: 'options.scopes must be an array of "fullName" and "email"' },
    { options: { scopes: ['email', 'phone'] }, message: 'options.scopes must be an array of "fullName" and "email"' },
    { options: { operation: 'signup' }, message: 'options.operation must be "login", "refresh" or "logout"' },
    { options: { operation: 2 }, message: 'options.operation must be "login", "refresh" or "logout"' },
    { options: { operation: 'refresh' }, message: 'options.user must name the user a refresh or a logout is for' },
    { options: { operation: 'logout', user: 7 }, message: 'options.user must be a string' },
  ];
  for (const c of cases) {
    assert.throws(() => signInWithAppleOptions(() => {}, view.handle, c.options), { name: 'TypeError', message: c.message });
  }
  assert.throws(() => signInWithAppleOptions(() => {}, view.handle), { message: 'Wrong number of arguments' });
  assert.equal(platform.requests().length, 0);
  platform.releaseView(view.handle);
});

test('getCredentialState reports each state through the provider', async () => {
  const states = [['revoked', 0], ['authorized', 1], ['notFound', 2], ['transferred', 3]];
  for (const [, value] of states) platform.scriptCredentialState(`user-${value}`, { state: value });
  for (const [name, value] of states) {
    const result = await new Promise((resolve) => idbridge.getCredentialState(`user-${value}`, resolve));
    assert.deepEqual(result, { is_error: 'false', state: name });
  }
  platform.scriptCredentialState('broken', { errorCode: 1004, errorDescription: 'offline' });
  const failed = await new Promise((resolve) => idbridge.getCredentialState('broken', resolve));
  assert.deepEqual(Object.keys(failed), ['code', 'domain', 'is_error', 'message']);
  assert.equal(failed.code, '1004');
  assert.throws(() => idbridge.getCredentialState(7, () => {}), TypeError);
  assert.throws(() => idbridge.getCredentialState('u'), { message: 'Wrong number of arguments' });
});
