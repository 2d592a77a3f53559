'use strict';
// Paths of the built programs, and generated models for the tests.
const path = require('node:path');
const fs = require('node:fs');
const os = require('node:os');
const { execFileSync } = require('node:child_process');
const { startMurmurline } = require('..');

const buildDir = path.resolve(process.env.MURMURLINE_BUILD_DIR || path.join(__dirname, '..', '..', '..', 'build'));
const murmurline = path.join(buildDir, 'transcriber', 'murmurline');
const makeTestModel = path.join(buildDir, 'tools', 'make_test_model');

const modelDir = fs.mkdtempSync(path.join(os.tmpdir(), 'murmurline-client-'));
process.on('exit', () => fs.rmSync(modelDir, { recursive: true, force: true }));

/** A model whose decoding gives `tokens`, joined, for any audio. */
function testModel(name, tokens) {
  const file = path.join(modelDir, name);
  if (!fs.existsSync(file)) execFileSync(makeTestModel, [file, ...tokens]);
  return file;
}

/** A stand-in for murmurline: says it is ready, then runs `then` (a shell command). */
function standIn(name, then) {
  const file = path.join(modelDir, name);
  fs.writeFileSync(file, `#!/bin/sh\necho '{"type":"status","message":"ready"}'\n${then}\n`, { mode: 0o755 });
  return file;
}

// Every run a test starts, so that a failing test leaves no program behind.
const started = new Set();

/** startMurmurline, with the run stopped by stopStartedRuns() at the latest. */
function start(options) {
  const run = startMurmurline(options);
  started.add(run);
  return run;
}

/** Kills and reaps every run started since the last call (for afterEach). */
async function stopStartedRuns() {
  const runs = [...started];
  started.clear();
  await Promise.all(runs.map((run) => run.kill().catch(() => {})));
}

module.exports = { murmurline, testModel, modelDir, standIn, start, stopStartedRuns };
