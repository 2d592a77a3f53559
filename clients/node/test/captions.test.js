'use strict';
// The captions command as a person runs it: through a terminal, through a pipe,
// with audio from a file or raw samples on standard input.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawn, spawnSync, execFileSync } = require('node:child_process');
const { once } = require('node:events');
const { murmurline, testModel, modelDir, standIn } = require('./helpers');
const { until, within } = require('../../../tools/node/until');

const captions = path.join(__dirname, '..', 'bin', 'murmurline-captions.js');
const hello = () => testModel('hello.bin', [' Hello', ' world.']);
// The window's cadence: its events are what these tests expect.
const program = ['--executable', murmurline, '-m', hello(), '--commit', 'window', '--step', '1000', '--length', '3000'];

// 2.05 s of a tone: a partial at 1 s, a final at 2 s, and half a frame left over
// that only the end's flush completes into a step.
function recording() {
  const file = path.join(modelDir, 'tone.wav');
  execFileSync('sox', ['-n', '-r', '44100', '-c', '2', file, 'synth', '2.05', 'sine', '440']);
  return file;
}

// What the last words look like once committed: the last step completed with silence.
const expectedFinals = ['[00:00.00 --> 00:02.00] Hello world.', '[00:01.00 --> 00:03.00] Hello world.'];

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
  // Without the flush the program hears the rest in a last, shorter pass of its own.
  assert.deepEqual(run([recording(), '--no-flush', ...program]).trim().split('\n'),
    [expectedFinals[0], '[00:01.00 --> 00:02.05] Hello world.']);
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

test('every failure ends the run with a non-zero status and says why', () => {
  const made = path.join(modelDir, 'made-by-sox');
  const cases = [
    { name: 'a source sox would run as a command', args: [`|touch ${made}`, ...program], status: 1,
      said: /murmurline-captions: sox failed \(exit status 2\)/ },
    { name: 'a missing file', args: [path.join(modelDir, 'no-such.wav'), ...program], status: 1,
      said: /can't open input file[\s\S]*murmurline-captions: sox failed \(exit status 2\)/ },
    { name: 'no microphone tool', args: ['--mic', ...program], env: { PATH: path.join(modelDir, 'empty') }, status: 1,
      said: /^murmurline-captions: no microphone source: install sox or arecord/ },
    { name: 'murmurline dies of a signal', status: 1,
      args: [recording(), '--executable', standIn('crashing.sh', 'head -c 20000 >/dev/null; kill -SEGV $$'), '-m', 'm'],
      said: /murmurline-captions: murmurline failed \(killed by SIGSEGV\)/ },
    { name: 'a model that cannot be loaded', args: [recording(), '--executable', murmurline, '-m', made], status: 2,
      said: /murmurline failed \(model not loaded, exit status 2\)/ },
    { name: '-m without its value', args: [recording(), '--executable', murmurline, '-m'], status: 1,
      said: /^murmurline-captions: -m needs a value\n$/ },
    { name: '--executable without its value', args: [recording(), '--executable'], status: 1,
      said: /^murmurline-captions: --executable needs a value\n$/ },
  ];
  for (const c of cases) {
    const result = spawnSync(process.execPath, [captions, ...c.args],
      { encoding: 'utf8', timeout: 300000, env: { ...process.env, ...c.env } });
    assert.equal(result.status, c.status, `${c.name}: ${result.stderr}`);
    assert.match(result.stderr, c.said, c.name);
    assert.equal(result.stdout, '', c.name);
  }
  assert.equal(fs.existsSync(made), false, 'sox ran the name as a command');
});

// Starts the command in a process group of its own, as a terminal does; gives
// the child and its output so far.
function startInOwnGroup(args) {
  const child = spawn(process.execPath, [captions, ...args], { detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
  const output = { out: '', err: '' };
  child.stdout.on('data', (data) => { output.out += data; });
  child.stderr.on('data', (data) => { output.err += data; });
  return { child, output };
}

// Kills what is left of a group started by startInOwnGroup (nothing, when it ended).
function stopGroup(child) {
  try {
    process.kill(-child.pid, 'SIGKILL');
  } catch (error) {
    if (error.code !== 'ESRCH') throw error;
  }
}

test('Ctrl-C ends the source and the run finishes transcribing; a second one stops at once', async () => {
  // The terminal's Ctrl-C reaches the whole group: the command and sox, not murmurline.
  const first = startInOwnGroup([recording(), '--realtime', '--json', ...program]);
  try {
    await until(() => first.output.out.includes('"type":"segment"'), 'an event');
    process.kill(-first.child.pid, 'SIGINT');
    const [status] = await within(once(first.child, 'exit'), 60000, 'the command\'s exit after Ctrl-C');
    assert.equal(status, 0, first.output.err);
    assert.equal(first.output.out.trim().split('\n').at(-1), '{"type":"status","message":"done"}');
  } finally {
    stopGroup(first.child);
  }

  // A program that never finishes once its input ends: only a second Ctrl-C ends the run.
  // Once it has started, the command's handlers are in place.
  const started = path.join(modelDir, 'never-done.started');
  const stuck = standIn('never-done.sh', `touch '${started}'; cat >/dev/null; exec sleep 600`);
  const second = startInOwnGroup([recording(), '--realtime', '--executable', stuck, '-m', 'm']);
  try {
    await until(() => fs.existsSync(started), 'the start of the stand-in');
    process.kill(-second.child.pid, 'SIGINT');
    await until(() => second.output.err.includes('Ctrl-C again'), 'word of the first Ctrl-C');
    process.kill(-second.child.pid, 'SIGINT');
    const [status] = await within(once(second.child, 'exit'), 60000, 'the command\'s exit after a second Ctrl-C');
    assert.equal(status, 130, second.output.err);
  } finally {
    stopGroup(second.child);
  }
});

test('a reader that goes away ends the run quietly', async () => {
  const { child, output } = startInOwnGroup([recording(), '--realtime', '--json', ...program]);
  try {
    await until(() => output.out.length > 0, 'output');
    child.stdout.destroy();
    const [status] = await within(once(child, 'exit'), 60000, 'the command\'s exit once its reader went away');
    assert.equal(status, 0, output.err);
    assert.equal(output.err, '');
  } finally {
    stopGroup(child);
  }
});

test('--srt and --vtt write the same captions as subtitle files; an unwritable file fails before the start', () => {
  const srt = path.join(modelDir, 'captions.srt');
  const vtt = path.join(modelDir, 'captions.vtt');
  const out = run([recording(), '--srt', srt, '--vtt', vtt, ...program]);
  assert.deepEqual(out.trim().split('\n'), expectedFinals);
  // The finals overlap; their cues do not.
  assert.equal(fs.readFileSync(srt, 'utf8'),
    '1\n00:00:00,000 --> 00:00:01,000\nHello world.\n\n2\n00:00:01,000 --> 00:00:03,000\nHello world.\n\n');
  assert.equal(fs.readFileSync(vtt, 'utf8'),
    'WEBVTT\n\n00:00:00.000 --> 00:00:01.000\nHello world.\n\n00:00:01.000 --> 00:00:03.000\nHello world.\n\n');
  const refused = spawnSync(process.execPath, [captions, recording(), '--srt', path.join(modelDir, 'no', 'such', 'dir.srt'), ...program],
    { encoding: 'utf8', timeout: 300000 });
  assert.equal(refused.status, 1);
  assert.match(refused.stderr, /^murmurline-captions: ENOENT: no such file or directory, access '.*no\/such'\n$/);
});

test('a subtitle file is never what the run reads, and is created only once the source gives audio', () => {
  const source = path.join(modelDir, 'kept.wav');
  fs.copyFileSync(recording(), source);
  const model = path.join(modelDir, 'kept-model.bin');
  fs.copyFileSync(hello(), model);
  const vad = path.join(modelDir, 'kept-vad.bin');
  fs.writeFileSync(vad, 'a VAD model');
  const alias = path.join(modelDir, 'model-alias.srt');
  fs.rmSync(alias, { force: true });
  fs.linkSync(model, alias);
  const runWith = ['--executable', murmurline, '-m', model, '--vad-model', vad, '--step', '1000', '--length', '3000'];
  const before = [source, model, vad].map((file) => fs.readFileSync(file));
  const cases = [
    { name: 'the source', args: [source, '--srt', source], said: /--srt .*kept\.wav is the source; refusing to overwrite it/ },
    { name: 'the model', args: [source, '--vtt', model], said: /--vtt .*kept-model\.bin is the model;/ },
    { name: 'the model by another name', args: [source, '--srt', alias], said: /--srt .*model-alias\.srt is the model;/ },
    { name: 'the VAD model, by a path of its own', args: [source, '--srt', path.relative(process.cwd(), vad)],
      said: /is the VAD model;/ },
    { name: 'the source after --', args: ['--srt', source, ...runWith, '--', source], said: /is the source;/, whole: true },
    { name: 'one file for both outputs', args: [source, '--srt', path.join(modelDir, 'both'), '--vtt', path.join(modelDir, 'both')],
      said: /--vtt .*both is the --srt output too;/ },
    { name: 'a folder', args: [source, '--srt', modelDir], said: /is not a regular file/ },
  ];
  for (const c of cases) {
    const args = c.whole ? c.args : [...c.args, ...runWith];
    const result = spawnSync(process.execPath, [captions, ...args], { encoding: 'utf8', timeout: 300000 });
    assert.equal(result.status, 1, `${c.name}: ${result.stderr}`);
    assert.match(result.stderr, c.said, c.name);
    assert.deepEqual([source, model, vad].map((file) => fs.readFileSync(file)), before, c.name);
  }
  assert.equal(fs.existsSync(path.join(modelDir, 'both')), false);

  // A source that cannot be opened: no subtitle file is made, an old one is left as it was.
  const fresh = path.join(modelDir, 'never-made.srt');
  const old = path.join(modelDir, 'old.vtt');
  fs.writeFileSync(old, 'yesterday\'s captions');
  const failed = spawnSync(process.execPath, [captions, path.join(modelDir, 'missing.wav'), '--srt', fresh, '--vtt', old,
    ...program], { encoding: 'utf8', timeout: 300000 });
  assert.equal(failed.status, 1, failed.stderr);
  assert.equal(fs.existsSync(fresh), false);
  assert.equal(fs.readFileSync(old, 'utf8'), 'yesterday\'s captions');
});

test('a model given by name is fetched first, and without the network the command says what to do', () => {
  const models = fs.mkdtempSync(path.join(modelDir, 'named-models-'));
  try {
    const result = spawnSync(process.execPath, [captions, '--executable', murmurline, '-m', 'tiny.en', recording()],
      { encoding: 'utf8', timeout: 300000, env: { ...process.env, MURMURLINE_MODELS: models, HF_ENDPOINT: 'http://127.0.0.1:9' } });
    assert.equal(result.status, 1, result.stderr);
    assert.match(result.stderr, /^murmurline-captions: http:\/\/127\.0\.0\.1:9\/.*ggml-tiny\.en\.bin: .*ECONNREFUSED.*; the model hub cannot be reached from here: /);
    assert.ok(result.stderr.includes(`put the file (sha1 `) && result.stderr.includes(path.join(models, 'ggml-tiny.en.bin')), result.stderr);
    assert.equal(result.stdout, '');
  } finally {
    fs.rmSync(models, { recursive: true, force: true });
  }
});

test('after --, any file name is the source', () => {
  const dashed = path.join(modelDir, '-x.wav');
  fs.copyFileSync(recording(), dashed);
  assert.deepEqual(run([...program, '--', '-x.wav'], { cwd: modelDir }).trim().split('\n'), expectedFinals);
  const extra = spawnSync(process.execPath, [captions, ...program, '--', '-x.wav', 'more'], { encoding: 'utf8', cwd: modelDir });
  assert.equal(extra.status, 1);
  assert.match(extra.stderr, /-- is followed by exactly one argument: the source file/);
});

test('the command commits on agreement at a 1 s step unless told otherwise', () => {
  const said = path.join(modelDir, 'arguments.txt');
  const echo = standIn('echo-arguments.sh', `echo "$@" > '${said}'; cat > /dev/null; echo '{"type":"status","message":"done"}'`);
  const cases = [
    { args: [], expected: '--commit agreement --step 1000' },
    { args: ['--step', '500'], expected: '--commit agreement --step 500' },
    { args: ['--commit', 'window'], expected: '--commit window' },
    { args: ['--commit', 'agreement', '--step', '2000'], expected: '--commit agreement --step 2000' },
  ];
  for (const c of cases) {
    run([recording(), '--executable', echo, '-m', hello(), ...c.args]);
    const given = fs.readFileSync(said, 'utf8').trim();
    const kept = given.split(' ').filter((a, i, all) => ['--commit', '--step'].includes(a) ||
      ['--commit', '--step'].includes(all[i - 1]));
    // The last of each is what the program takes.
    const last = {};
    for (let i = 0; i < kept.length; i += 2) last[kept[i]] = kept[i + 1];
    assert.equal(Object.entries(last).map(([k, v]) => `${k} ${v}`).join(' '), c.expected, JSON.stringify(c.args));
  }
});
