'use strict';
// The JavaScript stand-in of the addon keeps the native one's contract: the
// same refusals, `true` at once, one callback per call, later, with the same
// objects; and the kit's own tests pass on it.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { loadStandIn } = require('../lib/testing');
const { buildDir } = require('./addons');
const { within } = require('../../tools/node/until');

const stand = { native: loadStandIn(buildDir), javascript: loadStandIn('javascript') };
const DEADLINE_MS = 20000;

// What one call gives on a kit's stand-in: what it returned or threw, and what its callback heard, in order.
async function outcomeOf(kit, call) {
  const addon = require(kit.addonPath);
  const heard = [];
  let returned;
  let thrown = null;
  try {
    returned = call(addon, kit, (result) => heard.push(result));
  } catch (error) {
    thrown = { type: error.constructor.name, message: error.message };
  }
  if (thrown) return { thrown, heard };
  const synchronous = heard.length;
  await within(new Promise((resolve) => {
    const poll = setInterval(() => {
      if (heard.length > 0) {
        clearInterval(poll);
        resolve();
      }
    }, 5);
  }), DEADLINE_MS, 'the callback');
  // A second callback of one call would come within moments.
  await new Promise((resolve) => setTimeout(resolve, 50));
  return { returned, synchronous, heard };
}

test('the JavaScript stand-in answers every call as the native one does', async () => {
  const answers = [
    { kind: 'success', user: '001.abc', idToken: 'tok', code: 'c', email: 'ada@example.com', firstName: 'Ada',
      lastName: 'L', state: 'back', authorizedScopes: ['email', 'fullName'], realUserStatus: 'unknown' },
    { kind: 'success', user: '001.abc', idToken: 'tok', code: 'c', middleName: 'Q' },
    { kind: 'success', idToken: 'tok', code: 'c', realUserStatus: 'unsupported' },
    { kind: 'failure' },
    { kind: 'failure', code: 1004, message: 'the sheet failed' },
    { kind: 'noCredential' },
  ];
  const options = [undefined, { nonce: 'n', state: 's', scopes: ['email', 'email'] }, {}, { scopes: [] },
    { operation: 'refresh', user: '001.abc' }, { operation: 'logout', user: '001.abc', scopes: [] }, { operation: 'login' }];
  for (const answer of answers) {
    for (const given of options) {
      const outcomes = {};
      for (const [name, kit] of Object.entries(stand)) {
        kit.reset();
        kit.nextAnswer(answer);
        const handle = kit.createWindowHandle();
        outcomes[name] = await outcomeOf(kit, (addon, _, callback) => (given === undefined
          ? addon.signInWithApple(callback, handle) : addon.signInWithAppleOptions(callback, handle, given)));
        outcomes[name].requests = kit.requests();
      }
      assert.deepEqual(outcomes.javascript, outcomes.native, `${JSON.stringify(answer)} with ${JSON.stringify(given)}`);
      assert.equal(outcomes.native.returned, true);
      assert.equal(outcomes.native.synchronous, 0, 'answered later, never in the call');
      assert.equal(outcomes.native.heard.length, 1);
    }
  }

  const states = ['authorized', 'revoked', 'notFound', 'transferred', { code: 1000, message: 'no provider' }, null];
  for (const state of states) {
    const outcomes = {};
    for (const [name, kit] of Object.entries(stand)) {
      kit.reset();
      if (state !== null) kit.setCredentialState('001.abc', state);
      outcomes[name] = await outcomeOf(kit, (addon, _, callback) => addon.getCredentialState('001.abc', callback));
    }
    assert.deepEqual(outcomes.javascript, outcomes.native, JSON.stringify(state));
  }
});

test('the JavaScript stand-in refuses what the native one refuses, in its words', async () => {
  const view = (kit) => kit.createWindowHandle();
  const calls = {
    'too few arguments': (addon, kit) => addon.signInWithApple(() => {}),
    'too many arguments': (addon, kit) => addon.signInWithApple(() => {}, view(kit), {}),
    'a callback that is no function': (addon, kit) => addon.signInWithApple('callback', view(kit)),
    'a handle that is no Buffer': (addon) => addon.signInWithApple(() => {}, 'handle'),
    'a short handle': (addon) => addon.signInWithApple(() => {}, Buffer.alloc(4)),
    'a handle to another object': (addon, kit) => addon.signInWithApple(() => {}, kit.control.makePlainObject()),
    'options that are null': (addon, kit) => addon.signInWithAppleOptions(() => {}, view(kit), null),
    'options that are text': (addon, kit) => addon.signInWithAppleOptions(() => {}, view(kit), 'nonce'),
    'a nonce that is a number': (addon, kit) => addon.signInWithAppleOptions(() => {}, view(kit), { nonce: 1 }),
    'a state that is null': (addon, kit) => addon.signInWithAppleOptions(() => {}, view(kit), { state: null }),
    'an unknown scope': (addon, kit) => addon.signInWithAppleOptions(() => {}, view(kit), { scopes: ['phone'] }),
    'scopes as text': (addon, kit) => addon.signInWithAppleOptions(() => {}, view(kit), { scopes: 'email' }),
    'an unknown operation': (addon, kit) => addon.signInWithAppleOptions(() => {}, view(kit), { operation: 'signup' }),
    'a refresh without its user': (addon, kit) => addon.signInWithAppleOptions(() => {}, view(kit), { operation: 'refresh' }),
    'a user that is a number': (addon, kit) => addon.signInWithAppleOptions(() => {}, view(kit), { user: 5 }),
    'a credential state user that is a number': (addon) => addon.getCredentialState(1, () => {}),
    'a state request without its callback': (addon) => addon.getCredentialState('u'),
    'a state callback that is no function': (addon) => addon.getCredentialState('u', 5),
    'a listener missing': (addon) => addon.onCredentialRevoked(),
    'a listener that is no function': (addon) => addon.onCredentialRevoked(5),
  };
  for (const [name, call] of Object.entries(calls)) {
    const outcomes = {};
    for (const [kitName, kit] of Object.entries(stand)) {
      const addon = require(kit.addonPath);
      try {
        call(addon, kit);
        outcomes[kitName] = 'accepted';
      } catch (error) {
        outcomes[kitName] = `${error.constructor.name}: ${error.message}`;
      }
    }
    assert.notEqual(outcomes.native, 'accepted', name);
    assert.equal(outcomes.javascript, outcomes.native, name);
  }
});

test('the kit\'s own tests pass on the JavaScript stand-in', () => {
  const env = { ...process.env, IDBRIDGE_KIT: 'javascript' };
  delete env.NODE_TEST_CONTEXT;
  const ran = spawnSync(process.execPath, ['--test', '--test-reporter=tap', path.join(__dirname, 'testing_kit.test.js')],
    { encoding: 'utf8', timeout: 120000, env });
  assert.equal(ran.status, 0, ran.stdout + ran.stderr);
  assert.match(ran.stdout, /# fail 0\b/);
});
