'use strict';
// The client against the real murmurline with generated models.
const { test, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { MurmurlineError, Transcript, buildArguments, MAX_FRAME_SAMPLES } = require('..');
const { withCaptionsDefaults } = require('../lib/options');
const { Readable } = require('node:stream');
const { pipeline } = require('node:stream/promises');
const { samplesForMs, KEPT_LINES } = require('../lib/murmurline');
const { missingPackageAdvice } = require('../lib/platform_package');
const { murmurline, testModel, modelDir, standIn, start: startMurmurline, stopStartedRuns } = require('./helpers');

afterEach(stopStartedRuns);

const hello = () => testModel('hello.bin', [' Hello', ' world.']);

test('options map one to one onto the command line', () => {
  assert.deepEqual(buildArguments({
    model: 'm.bin', language: 'de', threads: 2, translate: true, noGpu: true, flashAttn: false, step: 1000,
    length: 5000, keep: 100, vadModel: 'v.bin', vadThreshold: 0.4, vadMinSpeechDurationMs: 200,
    vadMinSilenceDurationMs: 90, vadMaxSpeechDurationS: 12.5, vadSpeechPadMs: 20, vadSamplesOverlap: 0.2,
  }), ['--model', 'm.bin', '--language', 'de', '--threads', '2', '--translate', '--no-gpu', '--no-flash-attn',
       '--step', '1000', '--length', '5000', '--keep', '100', '--vad-model', 'v.bin', '--vad-threshold', '0.4',
       '--vad-min-speech-duration-ms', '200', '--vad-min-silence-duration-ms', '90',
       '--vad-max-speech-duration-s', '12.5', '--vad-speech-pad-ms', '20', '--vad-samples-overlap', '0.2']);
  assert.deepEqual(buildArguments({ model: 'm', flashAttn: true, translate: false }), ['--model', 'm', '--flash-attn']);
  assert.throws(() => buildArguments({ model: 'm', steps: 3 }), TypeError);
  assert.throws(() => buildArguments({}), TypeError);
  // The program's own default stays: no --commit unless asked for.
  assert.deepEqual(buildArguments({ model: 'm', commit: 'agreement' }), ['--model', 'm', '--commit', 'agreement']);
});

test('the captions layers commit on agreement at a 1 s step unless the options or arguments say otherwise', () => {
  const cases = [
    [{ model: 'm' }, ['--model', 'm', '--commit', 'agreement', '--step', '1000']],
    [{ model: 'm', step: 2000 }, ['--model', 'm', '--step', '2000', '--commit', 'agreement']],
    [{ model: 'm', commit: 'window' }, ['--model', 'm', '--commit', 'window']],
    [{ model: 'm', arguments: ['--commit', 'window'] }, ['--model', 'm', '--commit', 'window']],
    [{ model: 'm', arguments: ['--step', '500'] }, ['--model', 'm', '--commit', 'agreement', '--step', '500']],
  ];
  for (const [options, expected] of cases) {
    assert.deepEqual(buildArguments(withCaptionsDefaults(options)), expected, JSON.stringify(options));
  }
});

test('a run gives typed events and a transcript', async () => {
  const run = startMurmurline({ executable: murmurline, model: hello(), step: 1000, length: 3000 });
  const segments = [];
  run.on('segment', (event) => segments.push(event));
  let done = false;
  run.on('done', () => { done = true; });
  await run.ready;
  // Two whole steps: nothing is pending at the end.
  for (let i = 1; i <= 20; i += 1) await run.writeAudio(new Float32Array(1600), 1000 + i * 100);
  const result = await run.end();
  assert.deepEqual(result, { status: 0, signal: null });
  assert.ok(done);
  assert.deepEqual(segments.map((s) => [s.index, s.isPartial, s.start, s.end]),
                   [[0, true, 100, 200], [1, false, 100, 300]]);
  assert.equal(segments[0].text, ' Hello world.');
  assert.equal(segments[0].lang, 'en');
  const transcript = new Transcript();
  for (const s of segments) transcript.apply(s);
  assert.equal(transcript.committed, ' Hello world.', 'the final replaced the partial it superseded');
  assert.equal(transcript.provisional, '');
});

test('large frames wait for the pipe and all arrive', async () => {
  const run = startMurmurline({ executable: murmurline, model: hello(), step: 60000, length: 60000, keep: 0 });
  let segments = 0;
  run.on('segment', () => { segments += 1; });
  await run.ready;
  const frame = new Float32Array(MAX_FRAME_SAMPLES); // 3.84 MB, far more than a pipe holds
  for (let i = 1; i <= 4; i += 1) await run.writeAudio(frame, i * 60000);
  await run.end();
  assert.equal(segments, 4, 'one pass per minute-long frame');
});

test('frames of the wrong size are refused before they reach the pipe', async () => {
  const run = startMurmurline({ executable: murmurline, model: hello() });
  await run.ready;
  await assert.rejects(run.writeAudio(new Float32Array(MAX_FRAME_SAMPLES + 1)), RangeError);
  await assert.rejects(run.writeAudio(new Float32Array(0)), RangeError);
  await assert.rejects(run.writeAudio([0.1, 0.2]), TypeError);
  await run.end();
});

test('a frame with a sample that is not finite or a time out of range is refused whole, and changes nothing', async () => {
  const run = startMurmurline({ executable: murmurline, model: hello(), step: 1000, length: 10000, startTime: 0 });
  const events = [];
  run.on('segment', (e) => events.push(`${e.isPartial ? 'p' : 'f'}${e.start}-${e.end}`));
  await run.ready;
  await run.writeAudio(new Float32Array(16000));
  const bad = (index, value) => {
    const samples = new Float32Array(8000);
    samples[index] = value;
    return samples;
  };
  const cases = [
    [() => run.writeAudio(bad(5, NaN)), /^frame 2: sample 5 is NaN, not a finite number$/],
    [() => run.writeAudio(bad(7999, Infinity)), /^frame 2: sample 7999 is Infinity/],
    [() => run.writeAudio(bad(0, -Infinity), 1500), /^frame 2: sample 0 is -Infinity/],
    [() => run.writeAudio(new Float32Array(8000), 1e300), /^frame 2: timestamp 1e\+300 ms is beyond/],
    [() => run.writeAudio(new Float32Array(8000), -(2 ** 60)), /^frame 2: its audio would start 11529215046068\d+ ms before/],
    [() => run.writeAudio(new Float32Array(8000), -5000), /^frame 2: its audio would start 5500 ms before the clock's zero \(stamped -5000 ms/],
    // Half a second of audio stamped 100 ms after the clock's zero: its first 400 ms would have no time.
    [() => run.writeAudio(new Float32Array(8000), 100), /^frame 2: its audio would start 400 ms before the clock's zero/],
  ];
  for (const [write, message] of cases) await assert.rejects(write(), (error) => error instanceof RangeError && message.test(error.message));
  // Nothing of the refused frames was counted: the next one is frame 2, stamped from 16000 samples on.
  await run.writeAudio(new Float32Array(8000));
  await run.end({ flush: true });
  assert.deepEqual(events, ['p0-100', 'p0-200', 'f0-200']);

  const farOff = startMurmurline({ executable: murmurline, model: hello(), startTime: 2 ** 53 });
  await assert.rejects(farOff.writeAudio(new Float32Array(1600)), /frame 1: timestamp .* is beyond/);
  await farOff.kill();
});

test('an English-only model asked for another language says so as a typed warning, and runs in English', async () => {
  const run = startMurmurline({ executable: murmurline, model: hello(), language: 'de', quiet: true });
  const warnings = [];
  run.on('warning', (warning) => warnings.push(warning));
  await run.ready;
  await run.end();
  assert.deepEqual(warnings.map(({ reason, language }) => ({ reason, language })), [{ reason: 'englishOnlyModel', language: 'de' }]);
  // Still a diagnostic too, for hosts that read those.
  assert.ok(run.diagnostics.some((line) => line.includes("language overridden from 'de' to 'en'")));
});

test('many writes waiting for the pipe at once share one wait', async () => {
  const run = startMurmurline({ executable: standIn('stalled-many.sh', 'exec sleep 600'), model: 'm' });
  await run.ready;
  const warnings = [];
  const onWarning = (warning) => warnings.push(warning.name);
  process.on('warning', onWarning);
  try {
    const writes = Array.from({ length: 20 }, () => run.writeAudio(new Float32Array(48000)));
    writes.forEach((write) => write.catch(() => {}));
    await new Promise((resolve) => setImmediate(resolve));
    assert.equal(run.child.stdin.listenerCount('drain'), 1);
    await run.kill();
    await Promise.allSettled(writes);
    await new Promise((resolve) => setImmediate(resolve));
    assert.deepEqual(warnings, []);
  } finally {
    process.off('warning', onWarning);
  }
});

test('each failing exit status becomes a clear error with the diagnostics', async () => {
  const cases = [
    { options: { model: hello(), arguments: ['--step', '0'] }, status: 1, reason: 'badInput', errors: [] },
    { options: { model: '/no/such/model.bin' }, status: 2, reason: 'modelNotLoaded',
      errors: ['Failed to load whisper model'] },
    { options: { model: hello(), language: 'xx' }, status: 3, reason: 'unknownLanguage', errors: ['Unknown language'] },
  ];
  for (const c of cases) {
    const run = startMurmurline({ executable: murmurline, ...c.options });
    await assert.rejects(run.ready, MurmurlineError);
    await assert.rejects(run.exited, (error) => {
      assert.ok(error instanceof MurmurlineError);
      assert.equal(error.status, c.status);
      assert.equal(error.reason, c.reason);
      assert.deepEqual(error.errors, c.errors);
      assert.ok(error.diagnostics.length > 0 || c.status !== 1, 'the command-line message is kept');
      assert.match(error.message, new RegExp(`exit status ${c.status}`));
      return true;
    });
  }
});

test('a program that cannot start is an error, not a crash', async () => {
  const run = startMurmurline({ executable: '/no/such/murmurline', model: 'm' });
  await assert.rejects(run.exited, /could not start/);
});

test('kill stops a running program and reaps it', async () => {
  const run = startMurmurline({ executable: murmurline, model: hello() });
  await run.ready;
  const pid = run.child.pid;
  const result = await run.kill();
  assert.equal(result.signal, 'SIGKILL');
  assert.equal(fs.existsSync(`/proc/${pid}`), false, 'no zombie left behind');
  await assert.rejects(run.writeAudio(new Float32Array(16)), MurmurlineError);
  // Stopped on purpose: no failure, wherever the host waits for the end.
  assert.deepEqual(await run.exited, { status: null, signal: 'SIGKILL' });
  const iterated = startMurmurline({ executable: murmurline, model: hello() });
  const types = [];
  const reading = (async () => { for await (const event of iterated) types.push(event.type); })();
  await iterated.ready;
  await iterated.kill('SIGTERM');
  await reading;
  assert.ok(types.includes('ready'));
});

test('frame timestamps are rounded to the millisecond, not cut', async () => {
  // One 0.5 s frame whose last sample was captured at 1124.6 ms: the frame
  // starts at 0.625 s (62.5 hundredths, printed 63); cut to 1124 ms it would be 62.
  const run = startMurmurline({ executable: murmurline, model: hello(), step: 500, length: 1500 });
  const segments = [];
  run.on('segment', (event) => segments.push(event));
  await run.ready;
  await run.writeAudio(new Float32Array(8000), 1124.6);
  await run.end();
  assert.deepEqual(segments.map((s) => [s.start, s.end]), [[63, 113], [63, 113]]);
});

test('a program killed by a signal it did not ask for is a failure', async () => {
  const run = startMurmurline({ executable: murmurline, model: hello() });
  await run.ready;
  process.kill(run.child.pid, 'SIGTERM');
  await assert.rejects(run.exited, (error) => {
    assert.ok(error instanceof MurmurlineError);
    assert.equal(error.signal, 'SIGTERM');
    assert.equal(error.reason, 'killed');
    return true;
  });
});

test('writeAudio waits while the program does not read', async () => {
  // A stand-in that says it is ready and then never reads its input.
  const stalled = standIn('stalled.sh', 'exec sleep 600');
  const run = startMurmurline({ executable: stalled, model: 'm' });
  await run.ready;
  let settled = false;
  const writing = run.writeAudio(new Float32Array(MAX_FRAME_SAMPLES)).finally(() => { settled = true; });
  writing.catch(() => {});
  await new Promise((resolve) => setTimeout(resolve, 200));
  assert.equal(settled, false, 'resolved before the pipe took the frame');
  await run.kill();
  await assert.rejects(writing, MurmurlineError);
});

test('the run is an async iterable of its events, to the end', async () => {
  const run = startMurmurline({ executable: murmurline, model: hello(), step: 1000, length: 3000, startTime: 0, quiet: true });
  const seen = [];
  const reading = (async () => { for await (const event of run) seen.push(event.type); })();
  await run.ready;
  for (let i = 0; i < 10; i += 1) await run.writeAudio(new Float32Array(1600));
  await run.end();
  await reading;
  assert.deepEqual(seen.filter((type) => type !== 'diagnostic'), ['ready', 'segment', 'segment', 'done']);
});

test('frames are stamped from sample counts when a start time is given', async () => {
  // 2 s from a start at 50 s on the host clock, in uneven frames: the times
  // follow the samples, whatever the wall clock did meanwhile.
  const run = startMurmurline({ executable: murmurline, model: hello(), step: 500, length: 500, keep: 0, startTime: 50000 });
  const segments = [];
  run.on('segment', (event) => segments.push([event.start, event.end]));
  await run.ready;
  for (const samples of [8000, 3000, 5000, 8000, 8000]) await run.writeAudio(new Float32Array(samples));
  await run.end();
  assert.deepEqual(segments, [[5000, 5050], [5050, 5100], [5100, 5150], [5150, 5200]]);
});

test('end({ flush: true }) completes the last step, so the last words are committed', async () => {
  const cases = [
    { name: 'half a step pending', frames: [16000, 8000], events: ['p0-100', 'p0-200', 'f0-200'] },
    { name: 'a backlog of steps after one long frame', frames: [56000], events: ['p0-100', 'p0-200', 'p0-300', 'p0-400', 'f0-400'] },
    { name: 'nothing pending', frames: [16000], events: ['p0-100', 'f0-100'] },
  ];
  for (const c of cases) {
    const run = startMurmurline({ executable: murmurline, model: hello(), step: 1000, length: 10000, startTime: 0 });
    const events = [];
    run.on('segment', (e) => events.push(`${e.isPartial ? 'p' : 'f'}${e.start}-${e.end}`));
    await run.ready;
    for (const n of c.frames) await run.writeAudio(new Float32Array(n));
    await run.end({ flush: true });
    assert.deepEqual(events, c.events, c.name);
  }
});

test('an abort, before the start or while running, kills and reaps the program and rejects with an AbortError', async () => {
  for (const when of ['before the start', 'while running']) {
    const controller = new AbortController();
    const reason = new Error('the window closed');
    if (when === 'before the start') controller.abort(reason);
    const run = startMurmurline({ executable: murmurline, model: hello(), signal: controller.signal });
    const seen = [];
    const reading = (async () => { for await (const event of run) seen.push(event.type); })();
    if (when === 'before the start') {
      // Left running, the program would see its input end and finish normally.
      run.child.stdin.end();
    } else {
      await run.ready;
      controller.abort(reason);
    }
    const isAbort = (error) => error.name === 'AbortError' && error.cause === reason;
    await assert.rejects(run.exited, isAbort, when);
    await assert.rejects(reading, isAbort, `${when}: for await`);
    await assert.rejects(run.writeAudio(new Float32Array(16)), isAbort, `${when}: writeAudio`);
    assert.equal(run.child.signalCode, 'SIGKILL', when);
    assert.equal(fs.existsSync(`/proc/${run.child.pid}`), false, 'no zombie left behind');
    assert.deepEqual(await run.kill(), { status: null, signal: 'SIGKILL' }, 'kill() resolves once reaped');
  }
});

test('a step holds as many samples as the program counts in it', async () => {
  // ms / 1000 x 16000 in double precision, truncated: the program's unit tests
  // check the same 23,602 values in range where that is not 16 x ms.
  assert.deepEqual([1, 200, 1001, 3000, 3600000].map(samplesForMs), [16, 3200, 16015, 48000, 57600000]);
  let disagreements = 0;
  for (let ms = 1; ms <= 3600000; ms += 1) if (samplesForMs(ms) !== ms * 16) disagreements += 1;
  assert.equal(disagreements, 23602);
  // A step of 1001 ms: the flush completes it to the program's count, and the last words are committed.
  const run = startMurmurline({ executable: murmurline, model: hello(), step: 1001, length: 3003, startTime: 0 });
  const finals = [];
  run.on('segment', (e) => { if (!e.isPartial) finals.push(`${e.start}-${e.end}`); });
  await run.ready;
  await run.writeAudio(new Float32Array(40000));
  await run.end({ flush: true });
  assert.deepEqual(finals, ['0-200', '100-300']);
});

test('a long sample array goes out a step at a time, so nothing is left behind', async () => {
  const run = startMurmurline({ executable: murmurline, model: hello(), step: 1000, length: 3000, startTime: 0 });
  const events = [];
  run.on('segment', (e) => events.push(`${e.isPartial ? 'p' : 'f'}${e.start}-${e.end}`));
  await run.ready;
  await run.writeAudio(new Float32Array(16000 * 4));
  await run.end();
  assert.deepEqual(events, ['p0-100', 'f0-200', 'p100-300', 'f100-400']);
  assert.ok(!run.diagnostics.some((line) => line.includes('not transcribed')), run.diagnostics.join('\n'));
});


test('a failure says why in the program\'s own words; quiet keeps the library\'s log out of events', async () => {
  const run = startMurmurline({ executable: murmurline, model: hello(), arguments: ['--step', '-5'], quiet: true });
  const shown = [];
  run.on('diagnostic', (event) => shown.push(event.text));
  await assert.rejects(run.exited, (error) => {
    assert.match(error.message, /exit status 1\): error: invalid value for --step: '-5'/);
    return true;
  });
  const model = startMurmurline({ executable: murmurline, model: hello(), quiet: true });
  model.on('diagnostic', (event) => shown.push(event.text));
  await model.ready;
  await model.end();
  assert.ok(model.diagnostics.length > 10, 'the library\'s load lines are kept');
  assert.ok(shown.every((text) => /^(error|warning):/.test(text)), shown.join('\n'));
});

test('output lines are whole whatever the pipe does to them', async () => {
  // A stand-in program that writes one event in pieces, CRLF-terminated, with a
  // multi-byte character split between two writes.
  const pieces = path.join(modelDir, 'pieces.js');
  fs.writeFileSync(pieces, `
    const write = (bytes) => new Promise((resolve) => process.stdout.write(bytes, resolve));
    const line = Buffer.from('{"type":"segment","index":0,"start":0,"end":1,"text":" café","is_partial":false,"lang":"fr"}\\r\\n');
    const cut = line.indexOf(0xa9);  // inside the two bytes of "é"
    (async () => {
      await write('{"type":"status","message":"ready"}\\n');
      await write(line.subarray(0, cut));
      await new Promise((resolve) => setTimeout(resolve, 50));
      await write(line.subarray(cut));
      await write('{"type":"status","message":"done"}');
    })();`);
  fs.writeFileSync(`${pieces}.sh`, `#!/bin/sh\nexec "${process.execPath}" "${pieces}"\n`, { mode: 0o755 });
  const run = startMurmurline({ executable: `${pieces}.sh`, model: 'm' });
  const events = [];
  for await (const event of run) events.push(event.type === 'segment' ? event.text : event.type);
  assert.deepEqual(events, ['ready', ' café', 'done']);
});

test('the program is found through the environment, and a missing one says where it looked', async () => {
  const savedPath = process.env.PATH;
  process.env.PATH = '/no/such/dir';
  try {
    const missing = startMurmurline({ model: hello() });
    await assert.rejects(missing.exited, (error) => {
      assert.match(error.message, /could not start: .*ENOENT; looked at: .*\/bin\/murmurline, \/no\/such\/dir\/murmurline; /);
      assert.ok(error.message.endsWith(`; ${missingPackageAdvice()}`), error.message);
      return true;
    });
  } finally {
    process.env.PATH = savedPath;
  }
  process.env.MURMURLINE = murmurline;
  try {
    const run = startMurmurline({ model: hello() });
    await run.ready;
    await run.end();
  } finally {
    delete process.env.MURMURLINE;
  }
});

test('a folder of the program\'s name is passed over', async () => {
  const decoy = path.join(modelDir, 'decoy');
  fs.mkdirSync(path.join(decoy, 'murmurline'), { recursive: true });
  const saved = { PATH: process.env.PATH, MURMURLINE: process.env.MURMURLINE };
  process.env.MURMURLINE = path.join(decoy, 'murmurline');
  process.env.PATH = [decoy, path.dirname(murmurline)].join(path.delimiter);
  try {
    const run = startMurmurline({ model: hello() });
    await run.ready;
    assert.equal(run.child.spawnfile, murmurline);
    await run.end();
  } finally {
    process.env.PATH = saved.PATH;
    if (saved.MURMURLINE === undefined) delete process.env.MURMURLINE;
    else process.env.MURMURLINE = saved.MURMURLINE;
  }
});

test('options of the wrong type or out of range are refused before the program starts', () => {
  const cases = [
    [{ step: 1.5 }, TypeError, /step must be an integer, not 1.5/],
    [{ step: Number.NaN }, TypeError, /step must be an integer/],
    [{ length: Infinity }, TypeError, /length must be an integer/],
    [{ threads: 0 }, RangeError, /threads must be from 1 to 512, not 0/],
    [{ keep: 3600001 }, RangeError, /keep must be from 0 to 3600000/],
    [{ vadThreshold: 1.5 }, RangeError, /vadThreshold must be from 0 to 1/],
    [{ vadSpeechPadMs: '20' }, TypeError, /vadSpeechPadMs must be an integer/],
    [{ language: 5 }, TypeError, /language must be a non-empty string/],
    [{ model: '' }, TypeError, /model must be a non-empty string/],
    [{ commit: 'agree' }, TypeError, /commit must be 'window' or 'agreement', not "agree"/],
    [{ translate: 'yes' }, TypeError, /translate must be a boolean/],
    [{ startTime: Number.NaN }, TypeError, /startTime must be a finite number/],
    [{ arguments: '--step 5' }, TypeError, /arguments must be an array of strings/],
    [{ signal: {} }, TypeError, /signal must be an AbortSignal/],
    [{ quiet: 1 }, TypeError, /quiet must be a boolean/],
  ];
  for (const [options, type, message] of cases) {
    assert.throws(() => startMurmurline({ executable: '/no/such/program', model: 'm', ...options }),
      (error) => error instanceof type && message.test(error.message), JSON.stringify(options));
  }
});

test('every MurmurlineError carries all its fields; kill() resolves however the run ended', async () => {
  const exitsAtOnce = path.join(modelDir, 'exits.sh');
  fs.writeFileSync(exitsAtOnce, '#!/bin/sh\nexit 0\n', { mode: 0o755 });
  const cases = [
    { name: 'ended before it was ready', start: () => startMurmurline({ executable: exitsAtOnce, model: 'm' }),
      failure: (run) => run.ready, reason: 'endedBeforeReady' },
    { name: 'no longer reads audio', start: () => startMurmurline({ executable: murmurline, model: hello() }),
      failure: async (run) => { await run.ready; await run.end(); return run.writeAudio(new Float32Array(16)); },
      reason: 'inputClosed' },
    { name: 'stopped reading audio', start: () => startMurmurline({ executable: standIn('leaves.sh', 'sleep 0.2'), model: 'm' }),
      failure: async (run) => { await run.ready; return run.writeAudio(new Float32Array(MAX_FRAME_SAMPLES)); },
      reason: 'inputClosed' },
    { name: 'a failed run', start: () => startMurmurline({ executable: murmurline, model: hello(), language: 'xx' }),
      failure: (run) => run.exited, reason: 'unknownLanguage' },
  ];
  for (const c of cases) {
    const run = c.start();
    await assert.rejects(c.failure(run), (error) => {
      assert.ok(error instanceof MurmurlineError, c.name);
      assert.equal(error.reason, c.reason, c.name);
      for (const field of ['status', 'signal']) assert.notEqual(error[field], undefined, `${c.name}: ${field}`);
      assert.ok(Array.isArray(error.errors) && Array.isArray(error.diagnostics), c.name);
      return true;
    }, c.name);
    const result = await run.kill();
    assert.ok('status' in result && 'signal' in result, `${c.name}: kill() resolved`);
  }
});

test('for await throws the failure of a run that crashed, with its signal', async () => {
  const crashes = standIn('crashes.sh', 'kill -SEGV $$');
  const run = startMurmurline({ executable: crashes, model: 'm' });
  const seen = [];
  await assert.rejects((async () => { for await (const event of run) seen.push(event.type); })(), (error) => {
    assert.ok(error instanceof MurmurlineError);
    assert.equal(error.signal, 'SIGSEGV');
    return true;
  });
  assert.deepEqual(seen, ['ready'], 'the events before the crash came first');
});

test('a wait for the pipe leaves no listener behind, and a long one is reported as falling behind', async () => {
  // A stand-in that takes a second before it reads; a step of 100 ms.
  const slow = standIn('slow.sh', 'sleep 1; exec cat > /dev/null');
  const run = startMurmurline({ executable: slow, model: 'm', step: 100 });
  const behind = [];
  run.on('fallingBehind', (event) => behind.push(event));
  const warnings = [];
  const onWarning = (warning) => warnings.push(warning.name);
  process.on('warning', onWarning);
  await run.ready;
  const stdin = run.child.stdin;
  const listeners = () => ['close', 'error', 'drain'].map((name) => stdin.listenerCount(name));
  const before = listeners();
  // 60 s of audio sent as fast as the pipe takes it: one frame per step, many waits.
  for (let i = 0; i < 60; i += 1) await run.writeAudio(new Float32Array(16000));
  assert.deepEqual(listeners(), before);
  await run.end();
  process.off('warning', onWarning);
  assert.deepEqual(warnings, []);
  assert.ok(behind.length >= 1, 'the one-second wait was reported');
  assert.ok(behind[0].waitedMs > behind[0].stepMs && behind[0].stepMs === 100, JSON.stringify(behind[0]));
});

test('diagnostics keep only the latest lines', async () => {
  const chatty = standIn('chatty.sh', 'i=0; while [ $i -lt 1000 ]; do echo "line $i" >&2; i=$((i+1)); done');
  const run = startMurmurline({ executable: chatty, model: 'm', quiet: true });
  await run.exited;
  assert.equal(run.diagnostics.length, KEPT_LINES);
  assert.equal(run.diagnostics.at(-1), 'line 999');
});

test('without a start time, a write that waited does not shift the times of the audio after it', async () => {
  const run = startMurmurline({ executable: murmurline, model: hello(), step: 500, length: 500, keep: 0 });
  const segments = [];
  run.on('segment', (event) => segments.push(event));
  await run.ready;
  await run.writeAudio(new Float32Array(8000));
  // As a host whose previous write waited a second for a slow pass.
  await new Promise((resolve) => setTimeout(resolve, 1000));
  await run.writeAudio(new Float32Array(8000));
  await run.end();
  assert.equal(segments.length, 2);
  assert.equal(segments[1].start, segments[0].end, 'the second half second follows the first');
});

test('run.audio takes a source through pipeline(), with back-pressure and the run\'s failure', async () => {
  const run = startMurmurline({ executable: murmurline, model: hello(), step: 1000, length: 3000, startTime: 0 });
  const events = [];
  run.on('segment', (e) => events.push(`${e.isPartial ? 'p' : 'f'}${e.start}-${e.end}`));
  async function* frames() {
    for (let i = 0; i < 10; i += 1) yield new Float32Array(1600);
    yield { samples: new Float32Array(8000), timestampMs: 1500 };
  }
  await pipeline(Readable.from(frames()), run.audio);
  assert.deepEqual(await run.exited, { status: 0, signal: null });
  assert.deepEqual(events, ['p0-100', 'f0-200'], 'the flush at the end committed the last words');

  const failing = startMurmurline({ executable: murmurline, model: hello(), language: 'xx' });
  await assert.rejects(pipeline(Readable.from(frames()), failing.audio), MurmurlineError);
});
