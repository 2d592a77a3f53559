'use strict';
// Paths of the built programs, and generated models for the tests.
const path = require('node:path');
const fs = require('node:fs');
const os = require('node:os');
const http = require('node:http');
const crypto = require('node:crypto');
const assert = require('node:assert/strict');
const { execFileSync, spawnSync } = require('node:child_process');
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

/** Runs `script` (a module when `module`) in `cwd` with `env` added; gives its output. */
function node(script, { cwd, env = {}, module = false }) {
  const args = module ? ['--input-type=module', '-e', script] : ['-e', script];
  const result = spawnSync(process.execPath, args, { cwd, env: { ...process.env, ...env }, encoding: 'utf8', timeout: 300000 });
  assert.equal(result.status, 0, result.stderr);
  return result.stdout.trim();
}

/** A script that loads the client (`load`) and sends one second of silence through `model`; prints the events' types. */
const transcribe = (model, load) => `
  ${load}
  (async () => {
    const run = startMurmurline({ model: ${JSON.stringify(model)}, step: 1000, length: 3000, startTime: 0 });
    const types = [];
    run.on('segment', (e) => types.push(e.isPartial ? 'partial' : 'final'));
    await run.ready;
    for (let i = 0; i < 10; i += 1) await run.writeAudio(new Float32Array(1600));
    await run.end({ flush: true });
    console.log(types.join(' '));
  })();`;

/**
 * A model server on 127.0.0.1 that sends the test model `file` to every request
 * in pieces of `pieceBytes`, 5 ms apart; resolves to { url, source (as
 * ensureModel takes it), close() }.
 */
async function modelServer(file, pieceBytes) {
  const bytes = fs.readFileSync(file);
  const server = http.createServer(async (request, response) => {
    response.writeHead(200, { 'content-length': bytes.length });
    for (let at = 0; at < bytes.length; at += pieceBytes) {
      response.write(bytes.subarray(at, at + pieceBytes));
      await new Promise((resolve) => setTimeout(resolve, 5));
    }
    response.end();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const url = `http://127.0.0.1:${server.address().port}/${path.basename(file)}`;
  return {
    url,
    source: { url, sha256: crypto.createHash('sha256').update(bytes).digest('hex'), size: bytes.length },
    size: bytes.length,
    close: () => {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

/** A 16-bit mono WAV file of `seconds` of a sine tone. */
function writeWav(file, { seconds, rate = 16000, frequency = 440, amplitude = 0.03 }) {
  const samples = Math.round(seconds * rate);
  const wav = Buffer.alloc(44 + samples * 2);
  wav.write('RIFF', 0);
  wav.writeUInt32LE(36 + samples * 2, 4);
  wav.write('WAVEfmt ', 8);
  wav.writeUInt32LE(16, 16);
  wav.writeUInt16LE(1, 20); // PCM
  wav.writeUInt16LE(1, 22); // mono
  wav.writeUInt32LE(rate, 24);
  wav.writeUInt32LE(rate * 2, 28);
  wav.writeUInt16LE(2, 32);
  wav.writeUInt16LE(16, 34);
  wav.write('data', 36);
  wav.writeUInt32LE(samples * 2, 40);
  for (let i = 0; i < samples; i += 1) {
    wav.writeInt16LE(Math.round(32767 * amplitude * Math.sin((2 * Math.PI * frequency * i) / rate)), 44 + i * 2);
  }
  fs.writeFileSync(file, wav);
  return file;
}

module.exports = { murmurline, testModel, modelDir, standIn, start, stopStartedRuns, node, transcribe, writeWav, modelServer };
