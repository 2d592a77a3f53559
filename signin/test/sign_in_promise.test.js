'use strict';
// The package as Node users load it: its promises over the native exports, the
// reasons it rejects with, and what it does where Sign in with Apple does not exist.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { idbridge, platform, buildDir, runScript, until } = require('./addons');
const { bindAddon, SignInError } = require('../lib/sign_in');

// The stand-in platform, chosen on purpose.
const { signIn, getCredentialState } = bindAddon(idbridge);

// Runs `body` in a node process that loaded the package with `environment`.
function withPackage(body, environment = {}) {
  const env = { ...process.env, ...environment };
  if (!('IDBRIDGE_ADDON' in environment)) delete env.IDBRIDGE_ADDON;
  const script = `const pkg = require(${JSON.stringify(path.join(__dirname, '..'))}); ${body}`;
  return spawnSync(process.execPath, ['-e', script], { env, encoding: 'utf8', timeout: 60000 });
}

test('signIn resolves with the credential and what the request carried', async () => {
  const view = platform.makeView(true);
  platform.scriptNext({ kind: 'success', user: '001234.abcd', givenName: 'Ada', email: 'ada@example.com',
                        identityToken: 'tok', authorizationCode: 'code', delayMs: 5 });
  const credential = await signIn(view.handle, { nonce: 'n-1', state: 's-1' });
  assert.deepEqual(credential, { authorizedScopes: ['fullName', 'email'], code: 'code', email: 'ada@example.com',
                                 firstName: 'Ada', idToken: 'tok', realUserStatus: 'likelyReal', state: 's-1',
                                 user: '001234.abcd' });
  platform.releaseView(view.handle);
});

test('signIn gives the scopes the user granted, none included', async () => {
  const view = platform.makeView(true);
  for (const granted of [[], ['email'], ['fullName', 'email']]) {
    platform.scriptNext({ kind: 'success', user: 'u', identityToken: 't', authorizationCode: 'c',
                          authorizedScopes: granted.map((scope) => (scope === 'fullName' ? 'full_name' : scope)) });
    const credential = await signIn(view.handle, { scopes: ['fullName', 'email'] });
    assert.deepEqual(credential.authorizedScopes, granted);
  }
  platform.releaseView(view.handle);
});

test('signIn rejects with the framework\'s code, its reason and its domain', async () => {
  const view = platform.makeView(true);
  const cases = [[1000, 'unknown'], [1001, 'canceled'], [1002, 'invalidResponse'], [1003, 'notHandled'],
                 [1004, 'failed'], [1005, 'notInteractive'], [-25300, 'unknown']];
  for (const [code, reason] of cases) {
    platform.scriptNext({ kind: 'failure', errorCode: code, errorDescription: 'It did not work.' });
    await assert.rejects(signIn(view.handle), (error) => {
      assert.ok(error instanceof SignInError);
      assert.equal(error.systemCode, code);
      assert.equal(error.reason, reason);
      assert.equal(error.domain, 'com.apple.AuthenticationServices.AuthorizationError');
      assert.ok(error.message.length > 0);
      return true;
    });
  }
  platform.releaseView(view.handle);
});

test('signIn settles for every kind of refusal', async () => {
  platform.reset();
  const view = platform.makeView(true);
  await assert.rejects(signIn(Buffer.alloc(2)), TypeError);
  await assert.rejects(signIn(view.handle, { scopes: ['phone'] }), TypeError);
  await assert.rejects(signIn(view.handle, 'options'), TypeError);
  // What is not a handle at all is named as such, not as the system's "Invalid argument".
  for (const handle of [{}, undefined, 'handle', 7, [1, 2, 3, 4, 5, 6, 7, 8]]) {
    await assert.rejects(signIn(handle), { name: 'TypeError',
      message: 'windowHandle must be a Buffer holding the native view pointer (BrowserWindow.getNativeWindowHandle())' },
    String(handle));
  }
  assert.equal(platform.requests().length, 0);
  // Success without a credential: a failure, not a promise that never settles.
  platform.scriptNext({ kind: 'noCredential' });
  await assert.rejects(signIn(view.handle), (error) => error.reason === 'invalidResponse' && error.systemCode === 1002);
  // A credential a server cannot use (no identity token): the same.
  platform.scriptNext({ kind: 'success', user: 'u', authorizationCode: 'c' });
  await assert.rejects(signIn(view.handle), (error) =>
    error.reason === 'invalidResponse' && error.systemCode === 1002 && /identity token|idToken/.test(error.message));
  // Nor one without the authorization code a server redeems.
  platform.scriptNext({ kind: 'success', user: 'u', identityToken: 't' });
  await assert.rejects(signIn(view.handle), (error) =>
    error.reason === 'invalidResponse' && error.systemCode === 1002 && /lacks its code/.test(error.message));
  platform.releaseView(view.handle);
});

test('getCredentialState names each state, and rejects an error', async () => {
  const states = { authorized: 1, revoked: 0, transferred: 3 };
  for (const [name, value] of Object.entries(states)) platform.scriptCredentialState(`user-${name}`, { state: value });
  for (const name of Object.keys(states)) assert.equal(await getCredentialState(`user-${name}`), name);
  assert.equal(await getCredentialState('someone never seen'), 'notFound');
  platform.scriptCredentialState('broken', { errorCode: 1004, errorDescription: 'no network' });
  await assert.rejects(getCredentialState('broken'), (error) => error.reason === 'failed' && error.systemCode === 1004);
  await assert.rejects(getCredentialState(42), TypeError);
});

test('where Sign in with Apple does not exist, everything says so at once', () => {
  const result = withPackage(`
    console.log(pkg.isAvailable());
    Promise.allSettled([pkg.signIn(Buffer.alloc(8)), pkg.getCredentialState('u')]).then((outcomes) => {
      for (const o of outcomes) console.log(o.status, o.reason.name, o.reason.reason, o.reason.systemCode);
      try { pkg.signInWithApple(() => {}, Buffer.alloc(8)); } catch (e) { console.log('threw', e.reason); }
    });`);
  assert.equal(result.status, 0, result.stderr);
  assert.deepEqual(result.stdout.trim().split('\n'), [
    'false', 'rejected SignInError unsupported null', 'rejected SignInError unsupported null', 'threw unsupported']);
});

test('an addon chosen on purpose is loaded and used', () => {
  const result = withPackage(`
    console.log(pkg.isAvailable(), typeof pkg.signInWithApple, typeof pkg.signIn, typeof pkg.getCredentialState);`,
  { IDBRIDGE_ADDON: path.join(buildDir, 'idbridge.node') });
  assert.equal(result.status, 0, result.stderr);
  assert.equal(result.stdout.trim(), 'true function function function');
});

test('a revocation reaches each listener until it stops listening, and listening keeps nothing alive', async () => {
  const { onCredentialRevoked } = bindAddon(idbridge);
  const heard = [];
  const stopFirst = onCredentialRevoked(() => heard.push('first'));
  const stopSecond = onCredentialRevoked(() => heard.push('second'));
  // Listening does not keep the event loop alive: the waits below poll with a timer.
  platform.postCredentialRevoked();
  await until(() => heard.length === 2, 'both listeners hearing the revocation');
  assert.deepEqual([...heard].sort(), ['first', 'second']);
  stopFirst();
  stopFirst();
  platform.postCredentialRevoked();
  await until(() => heard.length === 3 && platform.answersInFlight() === 0,
    'the listener still listening hearing the second revocation');
  assert.deepEqual([...heard].sort(), ['first', 'second', 'second']);
  stopSecond();
  // Once the runtime has finalized the stopped listener's function (a later
  // turn of the event loop), stopping again must touch nothing it freed
  // (AddressSanitizer's run tells).
  for (let turn = 0; turn < 3; turn += 1) await new Promise((resolve) => setImmediate(resolve));
  stopSecond();
  stopFirst();
  assert.throws(() => onCredentialRevoked('not a function'), TypeError);

  // A process that listens, or listened, ends when its work is done.
  const result = runScript(`
    const { onCredentialRevoked } = require(${JSON.stringify(path.join(__dirname, '..', 'lib', 'sign_in.js'))}).bindAddon(idbridge);
    onCredentialRevoked(() => {});
    const stop = onCredentialRevoked(() => {});
    stop();
    console.log('done');`);
  assert.equal(result.status, 0, result.stderr);
  assert.equal(result.stdout.trim(), 'done');
});
