#!/usr/bin/env node
'use strict';
// Live captions from murmurline, for a person to watch.
const fs = require('node:fs');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { Writable } = require('node:stream');
const { startMurmurline, MurmurlineError } = require('../lib');
const { SubtitleWriter } = require('../lib/subtitles');
const { VALUED_FLAGS, withCaptionsDefaults } = require('../lib/options');
const { pathCandidates, isProgram, SEARCH_ORDER } = require('../lib/find_program');
const { modelFile } = require('../lib/models');
const { withProgressBar } = require('../lib/progress_bar');

// `text` in lines of at most 80 characters, each indented by `indent` spaces.
function wrapped(text, indent) {
  const lines = [];
  let line = '';
  for (const word of text.split(' ')) {
    if (line && indent + line.length + 1 + word.length > 80) {
      lines.push(line);
      line = word;
    } else {
      line = line ? `${line} ${word}` : word;
    }
  }
  lines.push(line);
  return lines.map((l) => ' '.repeat(indent) + l).join('\n');
}

const usage = `usage: murmurline-captions [SOURCE] [--json] [--realtime] [--no-flush] [--srt FILE] [--vtt FILE] [--executable PATH] MURMURLINE_OPTIONS... [-- SOURCE]

SOURCE      an audio file (any format sox reads; converted to 16 kHz mono float),
            - for raw audio on standard input (32-bit float, little-endian, 16 kHz, mono),
            or --mic for the default microphone (through sox, or arecord); the default is --mic;
            after --, the one argument left is the file, whatever its name
--json      print murmurline's events unchanged instead of captions
--realtime  send a file's audio at the pace it plays (as a live source would)
--no-flush  at the end, send no silence to complete the last step: the
            program hears the rest in a last, shorter pass
--srt FILE, --vtt FILE
            also write the captions as SubRip or WebVTT subtitles, in cues of two lines
            of 42 characters and 7 s at most; created once the source gives audio, and
            never the source or a model
--executable PATH
${wrapped(`the murmurline program (default: ${SEARCH_ORDER.slice(0, -1).join(', ')}, else ${SEARCH_ORDER.at(-1)})`, 12)}
Every other argument goes to murmurline: -m MODEL is required (a file, or a model's name
such as base.en, fetched once into the models folder and verified, with its progress on
a terminal: murmurline-models list names them), the rest are its options
(see murmurline -h). Words are committed on agreement at a 1 s step (--commit agreement
--step 1000) unless --commit or --step says otherwise.
`;

const FRAME_SAMPLES = 1600; // 100 ms
const FRAME_BYTES = FRAME_SAMPLES * 4;

function parseCommandLine(argv) {
  const options = {
    source: null, json: false, realtime: false, flush: true, executable: undefined, subtitles: [], murmurline: [],
  };
  const valueOf = (i) => {
    if (i + 1 >= argv.length) throw new Error(`${argv[i]} needs a value`);
    return argv[i + 1];
  };
  for (let i = 0; i < argv.length; i += 1) {
    const arg = argv[i];
    if (arg === '--json') options.json = true;
    else if (arg === '--realtime') options.realtime = true;
    else if (arg === '--no-flush') options.flush = false;
    else if (arg === '--mic') options.source = { kind: 'mic' };
    else if (arg === '--executable') options.executable = valueOf(i++);
    else if (arg === '--srt' || arg === '--vtt') options.subtitles.push({ format: arg.slice(2), file: valueOf(i++) });
    else if (arg === '-h' || arg === '--help') options.help = true;
    else if (arg === '--') {
      if (options.source) throw new Error('-- is followed by the source, and there is one already');
      if (i + 2 !== argv.length) throw new Error('-- is followed by exactly one argument: the source file');
      options.source = { kind: 'file', path: argv[i + 1] };
      break;
    }
    // A value of murmurline's is never taken for a source.
    else if (VALUED_FLAGS.has(arg)) options.murmurline.push(arg, valueOf(i++));
    else if (arg === '-' && !options.source) options.source = { kind: 'stdin' };
    else if (!arg.startsWith('-') && !options.source) options.source = { kind: 'file', path: arg };
    else options.murmurline.push(arg);
  }
  options.source = options.source || { kind: 'mic' };
  return options;
}

/** Whether `program` is on the PATH (looked up here: no shell sees the name). */
function onPath(program) {
  return pathCandidates(program).some(isProgram);
}

/**
 * The command that makes 16 kHz mono float32 samples of `source` (null: they
 * come on standard input). sox reads a name that starts with "|" as a command
 * to run, and others as URLs or special files: a file is given to it as an
 * absolute path, which it always opens as a file.
 */
function sourceCommand(source) {
  const raw = ['-t', 'raw', '-e', 'float', '-b', '32', '-L', '-r', '16000', '-c', '1', '-'];
  if (source.kind === 'stdin') return null;
  if (source.kind === 'file') return ['sox', ['--', path.resolve(source.path), ...raw]];
  if (onPath('sox')) return ['sox', ['-q', '-d', ...raw]];
  if (onPath('arecord')) return ['arecord', ['-q', '-f', 'FLOAT_LE', '-r', '16000', '-c', '1', '-t', 'raw']];
  throw new Error('no microphone source: install sox or arecord (alsa-utils)');
}

/**
 * The source: a stream of samples; `stop()` ends it early; `failure()` says
 * why its program failed, once it has ended (null when it did not).
 */
function openSource(command) {
  if (!command) {
    // Standard input ends when its writer closes it, or at Ctrl-C.
    const stream = process.stdin;
    return { stream, stop: () => stream.destroy(), failure: async () => null };
  }
  const [program, args] = command;
  const child = spawn(program, args, { stdio: ['ignore', 'pipe', 'inherit'] });
  let stopped = false;
  const ended = new Promise((resolve) => {
    child.on('error', (error) => resolve(`cannot run ${program}: ${error.message}`));
    child.on('exit', (status, signal) => {
      // A terminal's Ctrl-C reaches the source too, maybe before this command hears it: no failure.
      if (status === 0 || stopped || signal === 'SIGINT') resolve(null);
      else resolve(`${program} failed (${signal ? `killed by ${signal}` : `exit status ${status}`})`);
    });
  });
  const stop = () => {
    stopped = true;
    child.kill('SIGTERM');
  };
  return { stream: child.stdout, stop, failure: () => ended };
}

/** The values murmurline's command line gives `flags` (each time one appears). */
function flagValues(args, flags) {
  return args.flatMap((arg, i) => (flags.includes(arg) && i + 1 < args.length ? [args[i + 1]] : []));
}

/**
 * Throws unless each subtitle file can be written and is none of the files the
 * run reads (the source, the model, the VAD model; by path, or as the same file
 * under another name) nor another output; nothing is opened or created here.
 */
function checkOutputs(options) {
  const inputs = [];
  if (options.source.kind === 'file') inputs.push({ what: 'the source', file: options.source.path });
  for (const file of flagValues(options.murmurline, ['-m', '--model'])) inputs.push({ what: 'the model', file });
  for (const file of flagValues(options.murmurline, ['--vad-model'])) inputs.push({ what: 'the VAD model', file });
  const identity = (stats) => (stats ? `${stats.dev}:${stats.ino}` : null);
  const taken = inputs.map(({ what, file }) => ({
    what, path: path.resolve(file), id: identity(fs.statSync(file, { throwIfNoEntry: false })),
  }));
  if (options.source.kind === 'stdin') {
    const stats = fs.fstatSync(0);
    if (stats.isFile()) taken.push({ what: 'the source (standard input)', path: null, id: identity(stats) });
  }
  for (const { format, file } of options.subtitles) {
    const stats = fs.statSync(file, { throwIfNoEntry: false });
    const id = identity(stats);
    const same = taken.find((t) => t.path === path.resolve(file) || (id !== null && t.id === id));
    if (same) throw new Error(`--${format} ${file} is ${same.what}; refusing to overwrite it`);
    if (stats && !stats.isFile()) throw new Error(`--${format} ${file} is not a regular file`);
    fs.accessSync(stats ? file : path.dirname(path.resolve(file)), fs.constants.W_OK);
    taken.push({ what: `the --${format} output too`, path: path.resolve(file), id });
  }
}

/** The first `bytes` of `buffer` as samples in memory of their own (a Float32Array needs it aligned). */
function samplesOf(buffer, bytes) {
  return new Float32Array(buffer.buffer.slice(buffer.byteOffset, buffer.byteOffset + bytes));
}

/**
 * A Writable over `file` whose every write reaches the file before write()
 * returns, so that the captions written so far are there however the command ends.
 */
function fileWriter(file) {
  const fd = fs.openSync(file, 'w');
  return new Writable({
    write(chunk, _encoding, callback) {
      try {
        fs.writeSync(fd, chunk);
        callback();
      } catch (error) {
        callback(error);
      }
    },
    final(callback) {
      fs.close(fd, callback);
    },
  });
}

/** Hundredths of a second as mm:ss.cc. */
function clock(hundredths) {
  const t = Math.max(0, Math.round(hundredths));
  const minutes = Math.floor(t / 6000);
  const seconds = Math.floor((t % 6000) / 100);
  const pad = (n) => String(n).padStart(2, '0');
  return `${pad(minutes)}:${pad(seconds)}.${pad(t % 100)}`;
}

// What a person sees: on a terminal the finals accumulate and the current
// partial is redrawn in place on one dimmed line; elsewhere, plain final lines.
class CaptionView {
  constructor(out) {
    this.out = out;
    this.terminal = Boolean(out.isTTY);
    this.origin = 0; // hundredths of the host clock at the start of the audio
    this.partialShown = false;
  }

  line(event) {
    return `[${clock(event.start - this.origin)} --> ${clock(event.end - this.origin)}]${event.text}`;
  }

  partial(event) {
    if (!this.terminal) return;
    const width = this.out.columns || 80;
    let text = `… ${this.line(event)}`;
    // One line only, or the redraw would leave wrapped pieces behind: keep the newest words.
    if (text.length > width - 1) text = `…${text.slice(text.length - (width - 2))}`;
    this.out.write(`\r\x1b[2K\x1b[2m${text}\x1b[0m`);
    this.partialShown = true;
  }

  final(event) {
    this.clearPartial();
    this.out.write(`${this.line(event)}\n`);
  }

  clearPartial() {
    if (this.partialShown) this.out.write('\r\x1b[2K');
    this.partialShown = false;
  }
}

// Sends the source's samples a frame at a time, then the last part-frame: at
// the stream's end, or once `stopped()` (Ctrl-C) has cut it off.
async function streamSamples(stream, run, { live, realtime, view, openOutputs, stopped }) {
  let pending = Buffer.alloc(0);
  let started = null;
  let sent = 0;
  const sendWholeFrames = async () => {
    while (pending.length >= FRAME_BYTES) {
      const frame = samplesOf(pending, FRAME_BYTES);
      pending = pending.subarray(FRAME_BYTES);
      if (started === null) {
        started = Date.now();
        if (live) view.origin = Math.round((started - FRAME_SAMPLES / 16) / 10);
        openOutputs(view.origin);
      }
      await run.writeAudio(frame);
      sent += FRAME_SAMPLES;
      if (realtime && !live) {
        const due = started + sent / 16;
        if (due > Date.now()) await new Promise((resolve) => setTimeout(resolve, due - Date.now()));
      }
    }
  };
  try {
    for await (const chunk of stream) {
      pending = pending.length ? Buffer.concat([pending, chunk]) : chunk;
      await sendWholeFrames();
    }
  } catch (error) {
    if (!(stopped() && error.code === 'ERR_STREAM_PREMATURE_CLOSE')) throw error;
  }
  const rest = pending.length - (pending.length % 4);
  if (rest > 0) {
    openOutputs(view.origin);
    await run.writeAudio(samplesOf(pending, rest));
  }
}

// The arguments with a model given by name (-m base.en) replaced by its file, fetched and verified first.
async function withModelFiles(args) {
  const files = [...args];
  for (let i = 0; i + 1 < files.length; i += 1) {
    if (files[i] !== '-m' && files[i] !== '--model') continue;
    files[i + 1] = await withProgressBar(process.stderr, (onProgress) => modelFile(files[i + 1], { onProgress }));
  }
  return files;
}

// The subtitle files, created only once the source has given audio: a source
// that cannot be opened leaves every file as it was.
class SubtitleFiles {
  constructor(wanted) {
    this.wanted = wanted;
    this.writers = [];
  }

  open(originHundredths) {
    if (this.writers.length > 0 || this.wanted.length === 0) return;
    for (const { format, file } of this.wanted) {
      this.writers.push(new SubtitleWriter(fileWriter(file), { format, originHundredths }));
    }
  }

  apply(event) {
    this.writers.forEach((writer) => writer.apply(event));
  }

  close() {
    return Promise.all(this.writers.map((writer) => writer.close()));
  }

  // After a failure: what was written stays, and no second failure hides the first.
  abandon() {
    return Promise.all(this.writers.map((writer) => writer.close().catch(() => {})));
  }
}

// Ctrl-C and a reader that went away, for the command's whole life. `session`
// holds the run and the source once they exist.
function handleInterruptions(session) {
  const stopNow = (status) => (session.run ? session.run.kill() : Promise.resolve()).finally(() => process.exit(status));
  // A reader that went away (| head) ends the run quietly.
  process.stdout.on('error', (error) => {
    if (error.code !== 'EPIPE') throw error;
    if (session.source) session.source.stop();
    stopNow(0);
  });
  process.on('SIGINT', () => {
    if (session.interrupted) {
      // A second Ctrl-C: stop at once.
      stopNow(130);
      return;
    }
    session.interrupted = true;
    process.stderr.write('murmurline-captions: finishing the transcription of what was heard (Ctrl-C again to stop at once)\n');
    if (session.source) session.source.stop();
  });
}

function showEvents(run, { json }, view, subtitles) {
  for (const name of ['segment', 'done']) run.on(name, (event) => subtitles.apply(event));
  run.on('diagnostic', (event) => process.stderr.write(`${event.text}\n`));
  run.on('errorEvent', (event) => process.stderr.write(`murmurline: ${event.message}\n`));
  if (json) {
    run.on('line', (event) => process.stdout.write(`${event.text}\n`));
    return;
  }
  run.on('segment', (event) => {
    if (event.isPartial) view.partial(event);
    else view.final(event);
  });
  run.on('done', () => view.clearPartial());
}

// The source's audio through the run, once the program is ready for it, then the run's end.
async function transcribeSource(session, command, { options, live, view, subtitles }) {
  const { run } = session;
  await run.ready;
  session.source = openSource(command);
  const { source } = session;
  if (session.interrupted) source.stop();
  const openOutputs = (originHundredths) => subtitles.open(originHundredths);
  await streamSamples(source.stream, run,
    { live, realtime: options.realtime, view, openOutputs, stopped: () => session.interrupted });
  // A source stopped by Ctrl-C ends as it may; otherwise its failure is the run's.
  const failure = await source.failure();
  if (failure && !session.interrupted) throw new Error(failure);
  subtitles.open(view.origin);
  await run.end({ flush: options.flush });
  await subtitles.close();
}

async function main() {
  const options = parseCommandLine(process.argv.slice(2));
  if (options.help) {
    process.stdout.write(usage);
    return;
  }
  options.murmurline = await withModelFiles(options.murmurline);
  // Before murmurline starts: a missing microphone tool or a subtitle file that
  // cannot be written, or would overwrite what the run reads, ends the run at once.
  const command = sourceCommand(options.source);
  checkOutputs(options);
  const subtitles = new SubtitleFiles(options.subtitles);
  const view = new CaptionView(process.stdout);
  const live = options.source.kind === 'mic';
  // The handlers are in place before any child starts, so that no signal or
  // closed output can meet the command without them.
  const session = { run: null, source: null, interrupted: false };
  handleInterruptions(session);
  session.run = startMurmurline(withCaptionsDefaults({
    executable: options.executable,
    arguments: options.murmurline,
    quiet: true,
    // Files and piped audio are timed by their samples; live audio by the clock.
    startTime: live ? undefined : 0,
    // Ctrl-C in a terminal ends the source only: murmurline then transcribes what it gave.
    ownProcessGroup: true,
  }));
  const { run } = session;
  showEvents(run, options, view, subtitles);
  try {
    await transcribeSource(session, command, { options, live, view, subtitles });
  } catch (error) {
    await subtitles.abandon();
    if (session.source) session.source.stop();
    if (error instanceof MurmurlineError) {
      // murmurline stopped reading or ended badly: its exit says why (a signal included).
      throw await run.exited.then(() => error, (failure) => failure);
    }
    await run.kill().catch(() => {});
    throw error;
  }
}

main().catch((error) => {
  process.stderr.write(`murmurline-captions: ${error.message}\n`);
  process.exitCode = typeof error.status === 'number' ? error.status : 1;
});
