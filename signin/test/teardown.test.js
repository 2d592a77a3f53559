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

// Loads the addons in a worker thread of a script run by runScript.
const inWorker = `const { idbridge, platform } = require(${JSON.stringify(require.resolve('./addons'))});`;

test('an answer that reaches a stopping environment never takes the process down', () => {
  const cases = [
    {
      name: 'a worker whose callback ends it with process.exit()',
      script: `
        const { Worker } = require('node:worker_threads');
        const worker = new Worker(${JSON.stringify(`${inWorker}
          const view = platform.makeView(true);
          for (let i = 0; i < 4; i += 1) {
            platform.scriptNext({ kind: i % 2 ? 'failure' : 'success', errorCode: 1, errorDescription: 'x', delayMs: i });
            idbridge.signInWithApple(() => process.exit(0), view.handle);
          }`)}, { eval: true });
        worker.on('exit', () => setTimeout(() => console.log('alive'), 300));`,
    },
    {
      name: 'a busy worker terminated while its answers wait in the queue',
      script: `
        const { Worker } = require('node:worker_threads');
        const worker = new Worker(${JSON.stringify(`${inWorker}
          const view = platform.makeView(true);
          for (let i = 0; i < 4; i += 1) {
            platform.scriptNext({ kind: 'success', email: 'e', identityToken: 't' });
            idbridge.signInWithApple(() => console.log('delivered'), view.handle);
          }
          require('node:worker_threads').parentPort.postMessage('busy');
          // The answers arrive and are queued, but the event loop never turns.
          for (;;) {}`)}, { eval: true });
        worker.on('message', () => setTimeout(() => worker.terminate().then(() => {
          setTimeout(() => console.log('alive'), 300);
        }), 200));`,
    },
    {
      name: 'sign-ins started while the process exits',
      script: `
        const view = platform.makeView(true);
        process.on('exit', () => {
          for (let i = 0; i < 8; i += 1) {
            platform.scriptNext({ kind: i % 2 ? 'failure' : 'success', errorCode: 1, errorDescription: 'x' });
            signInWithApple(() => console.log('delivered'), view.handle);
          }
          console.log('alive');
        });`,
      runs: 20,
    },
  ];
  for (const c of cases) {
    for (let run = 0; run < (c.runs || 3); run += 1) {
      const result = runScript(c.script, 60000);
      assert.equal(result.signal, null, `${c.name}: ${result.stderr}`);
      assert.equal(result.status, 0, `${c.name}: ${result.stderr}`);
      assert.equal(result.stdout.trim(), 'alive', c.name);
    }
  }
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
