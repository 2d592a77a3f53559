'use strict';
const { test, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const { idbridge, platform, runScript } = require('./addons');

const { signInWithApple } = idbridge;

beforeEach(() => platform.reset());

// Starts one sign-in and resolves with everything its callback saw.
function signIn(view) {
  return new Promise((resolve) => {
    const returned = signInWithApple(function (...args) {
      resolve({ self: this, args, returned });
    }, view.handle);
  });
}


test('the module exports its nameless functions', () => {
  assert.deepEqual(Object.keys(idbridge),
    ['signInWithApple', 'signInWithAppleOptions', 'getCredentialState', 'onCredentialRevoked']);
  for (const name of Object.keys(idbridge)) {
    assert.equal(typeof idbridge[name], 'function');
    assert.equal(idbridge[name].name, '');
  }
});

test('argument errors throw and start nothing', () => {
  const view = platform.makeView(true);
  const plainObject = platform.makePlainObject();
  const cases = [
    { args: [], error: Error, message: 'Wrong number of arguments' },
    { args: [() => {}], error: Error, message: 'Wrong number of arguments' },
    { args: [() => {}, view.handle, 1], error: Error, message: 'Wrong number of arguments' },
    { args: ['not a function', view.handle], error: Error, message: 'Invalid argument' },
    { args: [() => {}, 'not a buffer'], error: Error, message: 'Invalid argument' },
    { args: [() => {}, Buffer.alloc(4)], error: TypeError },
    { args: [() => {}, Buffer.alloc(8)], error: TypeError, message: 'The window handle must point to an NSView or an NSWindow' },
    { args: [() => {}, plainObject], error: TypeError, message: 'The window handle must point to an NSView or an NSWindow' },
  ];
  for (const c of cases) {
    platform.scriptNext({ kind: 'success', identityToken: 't', authorizationCode: 'c' });
    assert.throws(() => signInWithApple(...c.args), (e) => {
      assert.equal(e.constructor, c.error);
      if (c.message) assert.equal(e.message, c.message);
      return true;
    });
    platform.reset();
  }
  assert.equal(platform.requests().length, 0);
  platform.releaseView(view.handle);
  platform.releaseView(plainObject);
});

test('a failed call leaves nothing that keeps the process alive', () => {
  const result = runScript(`
    const view = platform.makeView(true);
    for (const args of [[() => {}, 'x'], [() => {}, Buffer.alloc(7)], [() => {}], [1, view.handle]]) {
      try { signInWithApple(...args); } catch (e) { console.log(e.constructor.name); }
    }`);
  assert.equal(result.status, 0, result.stderr);
  assert.deepEqual(result.stdout.trim().split('\n'), ['Error', 'TypeError', 'Error', 'Error']);
});

test('success payloads hold the credential fields that are not empty', async (t) => {
  const view = platform.makeView(true);
  const invalidUtf8 = Buffer.from([0xff, 0xfe, 0x41]);
  const cases = [
    {
      name: 'full',
      credential: { givenName: 'Ada', middleName: 'King', familyName: 'Lovelace', email: 'ada@example.com',
                    identityToken: 'eyJ.token', authorizationCode: 'c0de' },
      expected: { code: 'c0de', email: 'ada@example.com', firstName: 'Ada', idToken: 'eyJ.token',
                  is_error: 'false', lastName: 'Lovelace', middleName: 'King' },
    },
    {
      name: 'partial',
      credential: { givenName: 'Ada', email: 'ada@example.com', identityToken: 'tok' },
      expected: { email: 'ada@example.com', firstName: 'Ada', idToken: 'tok', is_error: 'false' },
    },
    {
      name: 'no names and no e-mail',
      credential: { noFullName: true, identityToken: 'tok', authorizationCode: 'code' },
      expected: { code: 'code', idToken: 'tok', is_error: 'false' },
    },
    {
      name: 'empty middle name',
      credential: { givenName: 'Ada', middleName: '', familyName: 'Lovelace', identityToken: 't', authorizationCode: 'c' },
      expected: { code: 'c', firstName: 'Ada', idToken: 't', is_error: 'false', lastName: 'Lovelace' },
    },
    {
      name: 'non-ASCII names',
      credential: { givenName: 'Zoë', familyName: '山田', email: 'zoë@例え.jp', identityToken: 't', authorizationCode: 'c' },
      expected: { code: 'c', email: 'zoë@例え.jp', firstName: 'Zoë', idToken: 't', is_error: 'false', lastName: '山田' },
    },
    {
      name: 'a token that is not UTF-8',
      credential: { identityToken: invalidUtf8, authorizationCode: 'c' },
      expected: { code: 'c', is_error: 'false' },
    },
    {
      name: 'NUL bytes are kept, and a lone NUL is no empty value',
      credential: { givenName: '\0', email: 'a\0b@example.com', identityToken: 't\0t', authorizationCode: 'c' },
      expected: { code: 'c', email: 'a\0b@example.com', firstName: '\0', idToken: 't\0t', is_error: 'false' },
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      platform.scriptNext({ kind: 'success', delayMs: 5, ...c.credential });
      const { args } = await signIn(view);
      assert.equal(args.length, 1);
      assert.deepEqual(Object.keys(args[0]), Object.keys(c.expected), 'properties in key order');
      assert.deepEqual(args[0], c.expected);
    });
  }
  platform.releaseView(view.handle);
});

test('failure payloads carry the code and the description', async () => {
  const view = platform.makeView(true);
  for (const code of [1001, -7, 0]) {
    platform.scriptNext({ kind: 'failure', errorCode: code, errorDescription: 'The user canceled the "sheet".' });
    const { args } = await signIn(view);
    assert.deepEqual(Object.keys(args[0]), ['code', 'is_error', 'message']);
    assert.equal(args[0].code, String(code));
    assert.equal(args[0].is_error, 'true');
    // The description's wording is the system's own (it differs between them).
    assert.equal(typeof args[0].message, 'string');
    assert.ok(args[0].message.length > 0);
  }
  platform.releaseView(view.handle);
});

test('returns true at once and calls back on the script thread with this undefined', async () => {
  const view = platform.makeView(true);
  platform.scriptNext({ kind: 'success', identityToken: 't', authorizationCode: 'c', delayMs: 50 });
  let calledBack = false;
  const done = new Promise((resolve) => {
    const returned = signInWithApple(function (...args) {
      calledBack = true;
      resolve({ self: this, args });
    }, view.handle);
    assert.equal(returned, true);
    assert.equal(calledBack, false);
  });
  const { self, args } = await done;
  assert.equal(self, undefined);
  assert.equal(args.length, 1);
  platform.releaseView(view.handle);
});

test('a second sign-in after the first was delivered behaves like the first', async () => {
  const view = platform.makeView(true);
  for (const email of ['first@example.com', 'second@example.com']) {
    platform.scriptNext({ kind: 'success', email, identityToken: 't', authorizationCode: 'c' });
    const { args } = await signIn(view);
    assert.equal(args[0].email, email);
  }
  platform.releaseView(view.handle);
});

test('overlapping sign-ins each reach their own callback', async () => {
  const view = platform.makeView(true);
  platform.scriptNext({ kind: 'success', email: 'slow@example.com', delayMs: 150 });
  platform.scriptNext({ kind: 'failure', errorCode: 1001, errorDescription: 'fast', delayMs: 5 });
  // Which answer lands first is the scheduler's business; what matters is that
  // each callback gets its own payload, once.
  const calls = [0, 0];
  const started = [0, 1].map((i) => new Promise((resolve) => {
    signInWithApple((result) => { calls[i] += 1; resolve(result); }, view.handle);
  }));
  const [slow, fast] = await Promise.all(started);
  assert.equal(slow.email, 'slow@example.com');
  assert.equal(fast.message, 'fast');
  await new Promise((resolve) => setTimeout(resolve, 200));
  assert.deepEqual(calls, [1, 1]);
  platform.releaseView(view.handle);
});

// A handle holding the window's own address, as a host that mixes the two up passes.
function windowHandleOf(view) {
  const handle = Buffer.alloc(8);
  handle.writeBigUInt64LE(view.window);
  return { handle, window: view.window };
}

test('the request asks for full name then e-mail, anchored to the view\'s window', async () => {
  const cases = [
    { name: 'a view in a window', make: () => platform.makeView(true) },
    { name: 'a view in no window', make: () => platform.makeView(false) },
    { name: 'the window itself', make: () => platform.makeView(true), asWindow: true },
  ];
  for (const c of cases) {
    platform.reset();
    const view = c.make();
    platform.scriptNext({ kind: 'success', identityToken: 't', authorizationCode: 'c' });
    await signIn(c.asWindow ? windowHandleOf(view) : view);
    const [request] = platform.requests();
    assert.deepEqual(request.scopes, ['full_name', 'email'], c.name);
    assert.equal(request.delegateSet, true);
    assert.equal(request.presentationProviderSet, true);
    assert.equal(request.anchor, view.window, c.name);
    assert.equal(request.onMainThread, true, c.name);
    platform.releaseView(view.handle);
  }
});

test('a sign-in started from a worker thread starts its request on the main thread', () => {
  const result = runScript(`
    const { Worker } = require('node:worker_threads');
    const worker = new Worker(\`
      const { idbridge, platform } = require(\${JSON.stringify(require.resolve(${JSON.stringify(require.resolve('./addons'))}))});
      const view = platform.makeView(true);
      platform.scriptNext({ kind: 'success', email: 'worker@example.com' });
      idbridge.signInWithApple((r) => {
        const [request] = platform.requests();
        console.log(r.email, request.onMainThread);
      }, view.handle);
    \`, { eval: true });`);
  assert.equal(result.status, 0, result.stderr);
  assert.equal(result.stdout.trim(), 'worker@example.com true');
});

test('a pending sign-in keeps the event loop alive until it is delivered', () => {
  const result = runScript(`
    const view = platform.makeView(true);
    platform.scriptNext({ kind: 'success', email: 'late@example.com', delayMs: 300 });
    signInWithApple((r) => console.log(r.email), view.handle);`);
  assert.equal(result.status, 0, result.stderr);
  assert.equal(result.stdout.trim(), 'late@example.com');
});

test('a sign-in that never completes keeps the process alive; one without credential fails', () => {
  const never = runScript(`
    const view = platform.makeView(true);
    platform.scriptNext({ kind: 'never' });
    signInWithApple(() => console.log('called'), view.handle);`, 1500);
  assert.equal(never.signal, 'SIGTERM', 'still running when the time ran out');
  assert.equal(never.stdout, '');

  // The framework reported success but carried no Apple ID credential: the
  // callback gets a failure, and nothing is left keeping the process alive.
  const noCredential = runScript(`
    const view = platform.makeView(true);
    platform.scriptNext({ kind: 'noCredential' });
    signInWithApple((r) => console.log(JSON.stringify(Object.keys(r)), r.is_error, r.code, r.message.length > 0),
                    view.handle);`);
  assert.equal(noCredential.status, 0, noCredential.stderr);
  assert.equal(noCredential.stdout.trim(), '["code","is_error","message"] true 1002 true');
});

test('nothing of a credential reaches standard output or error', () => {
  const result = runScript(`
    const view = platform.makeView(true);
    platform.scriptNext({ kind: 'success', givenName: 'Secretname', email: 'secret@example.com',
                          identityToken: 'SECRET-TOKEN', authorizationCode: 'SECRET-CODE' });
    signInWithApple(() => {}, view.handle);`);
  assert.equal(result.status, 0, result.stderr);
  assert.doesNotMatch(result.stdout + result.stderr, /SECRET|Secretname|secret@/);
});
