'use strict';
// The captions command as a person runs it: through a terminal, through a pipe,
// with audio from a file or raw samples on standard input.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { spawnSync, execFileSync } = require('node:child_process');
const { murmurline, testModel, modelDir } = require('./helpers');

const captions = path.join(__dirname, '..', 'bin', 'murmurline-captions.js');
const hello = () => testModel('hello.bin', [' Hello', ' world.']);
const program = ['--executable', murmurline, '-m', hello(), '--step', '1000', '--length', '3000'];

// 2.05 s of a tone: a partial at 1 s, a final at 2 s, and half a frame left over
// that only the end's flush completes into a step.
function recording() {
  const file = path.join(modelDir, 'tone.wav');
  execFileSync('sox', ['-n', '-r', '44100', '-c', '2', file, 'synth', '2.05', 'sine', '440']);
  return file;
}

// What the last words look like once committed: the last step completed with silence.
const expectedFinals = ['[00:00.00 --> 00:02.00] Hello world.', '[00:01.80 --> 00:03.00] Hello world.'];

function run(args, options = {}) {
  const result = spawnSync(process.execPath, [captions, ...args], { encoding: 'utf8', timeout: 300000, ...options });
  assert.equal(result.status, 0, result.stderr);
  return result.stdout;
}

test('through a pipe: plain final lines, clock times from the start, the last words committed', () => {
  const cases = [
    { name: 'a file sox converts', args: [recording(), ...program] },
    { name: 'raw float samples on standard input', args: ['-', ...program],
      input: execFileSync('sox', [recording(), '-t', 'raw', '-e', 'float', '-b', '32', '-L', '-r', '16000', '-c', '1', '-']) },
  ];
  for (const c of cases) {
    const out = run(c.args, c.input ? { input: c.input } : {});
    assert.deepEqual(out.trim().split('\n'), expectedFinals, c.name);
  }
  // Without the flush the last step is never heard and the partial is not committed.
  assert.deepEqual(run([recording(), '--no-flush', ...program]).trim().split('\n'), expectedFinals.slice(0, 1));
});

test('on a terminal: the partial is redrawn in place, dimmed, and finals accumulate', () => {
  const command = [process.execPath, captions, recording(), ...program].map((a) => `'${a}'`).join(' ');
  const screen = execFileSync('script', ['-qfec', command, '/dev/null'], { encoding: 'utf8', timeout: 300000 });
  const redraw = '\r\x1b[2K';
  // Each partial clears the line and is drawn dimmed; each final replaces it.
  assert.match(screen, /\r\x1b\[2K\x1b\[2m… \[00:00\.00 --> 00:01\.00\] Hello world\.\x1b\[0m/);
  const lines = screen.split(redraw).map((piece) => piece.replace(/\x1b\[[0-9;]*m/g, '').trim()).filter(Boolean);
  assert.deepEqual(lines.filter((line) => !line.startsWith('…')), expectedFinals);
  assert.ok(!screen.trimEnd().endsWith('\x1b[0m'), 'no partial left on screen at the end');
});

test('--json passes murmurline\'s events through unchanged', () => {
  const events = run([recording(), '--json', ...program]).trim().split('\n');
  assert.equal(events[0], '{"type":"status","message":"ready"}');
  assert.equal(events.at(-1), '{"type":"status","message":"done"}');
  assert.equal(events.length, 2 + 4);
  for (const line of events) JSON.parse(line);
});
