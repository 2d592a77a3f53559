'use strict';
// Sign-ins outliving the script environment that started them.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { runScript } = require('./addons');


test('the process exiting while sign-ins are pending is an orderly exit', () => {
  const result = runScript(`
    const view = platform.makeView(true);
    for (let i = 0; i < 20; i += 1) {
      platform.scriptNext({ kind: i % 2 ? 'failure' : 'success', errorCode: 1, errorDescription: 'x', delayMs: i * 5 });
      idbridge.signInWithApple(() => {}, view.handle);
    }
    setTimeout(() => process.exit(0), 40);`);
  assert.equal(result.signal, null, result.stderr);
  assert.equal(result.status, 0, result.stderr);
});

test('a worker terminated while its sign-in is pending takes nothing down with it', () => {
  const result = runScript(`
    const { Worker } = require('node:worker_threads');
    const worker = new Worker(\`
      const { idbridge, platform } = require(\${JSON.stringify(require.resolve(${JSON.stringify(require.resolve('./addons'))}))});
      const view = platform.makeView(true);
      platform.scriptNext({ kind: 'success', email: 'late@example.com', delayMs: 300 });
      idbridge.signInWithApple(() => console.log('worker callback'), view.handle);
      require('node:worker_threads').parentPort.postMessage('pending');
    \`, { eval: true });
    worker.on('message', () => setTimeout(() => worker.terminate().then(() => {
      console.log('terminated');
      // Outlive the answer, which now has no environment to go to.
      setTimeout(() => console.log('alive'), 600);
    }), 20));`);
  assert.equal(result.signal, null, result.stderr);
  assert.equal(result.status, 0, result.stderr);
  assert.deepEqual(result.stdout.trim().split('\n'), ['terminated', 'alive']);
});

test('after many sign-ins nothing keeps the event loop alive', () => {
  // Every thread-safe function was released exactly once: one left
  // unreleased would keep the process from ending, one released twice would crash it.
  const result = runScript(`
    const view = platform.makeView(true);
    let delivered = 0;
    for (let i = 0; i < 500; i += 1) {
      platform.scriptNext(i % 3 ? { kind: 'success', email: 'e', delayMs: i % 4 }
                                : { kind: 'failure', errorCode: -i, errorDescription: 'x', delayMs: i % 4 });
      idbridge.signInWithApple(() => { delivered += 1; }, view.handle);
    }
    process.on('exit', () => console.log(delivered));`);
  assert.equal(result.signal, null, result.stderr);
  assert.equal(result.status, 0, result.stderr);
  assert.equal(result.stdout.trim(), '500');
});
