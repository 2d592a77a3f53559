#!/usr/bin/env node
'use strict';
// Live captions from murmurline, for a person to watch.
const { spawn, spawnSync } = require('node:child_process');
const { startMurmurline } = require('../lib');
const { VALUED_FLAGS } = require('../lib/murmurline');

const usage = `usage: murmurline-captions [SOURCE] [--json] [--realtime] [--no-flush] [--executable PATH] MURMURLINE_OPTIONS...

SOURCE      an audio file (any format sox reads; converted to 16 kHz mono float),
            - for raw audio on standard input (32-bit float, little-endian, 16 kHz, mono),
            or --mic for the default microphone (through sox, or arecord); the default is --mic
--json      print murmurline's events unchanged instead of captions
--realtime  send a file's audio at the pace it plays (as a live source would)
--no-flush  at the end, leave the last incomplete step unrecognised
--executable PATH
            the murmurline program (default: $MURMURLINE, the installed program beside
            this package, else murmurline on the PATH)
Every other argument goes to murmurline: -m MODEL is required, the rest are its options
(see murmurline -h).
`;

const FRAME_SAMPLES = 1600; // 100 ms
const FRAME_BYTES = FRAME_SAMPLES * 4;

function parseCommandLine(argv) {
  const options = { source: null, json: false, realtime: false, flush: true, executable: null, murmurline: [] };
  for (let i = 0; i < argv.length; i += 1) {
    const arg = argv[i];
    if (arg === '--json') options.json = true;
    else if (arg === '--realtime') options.realtime = true;
    else if (arg === '--no-flush') options.flush = false;
    else if (arg === '--mic') options.source = { kind: 'mic' };
    else if (arg === '--executable') options.executable = argv[++i];
    else if (arg === '-h' || arg === '--help') options.help = true;
    // A value of murmurline's is never taken for a source.
    else if (VALUED_FLAGS.has(arg)) options.murmurline.push(arg, argv[++i]);
    else if (arg === '-' && !options.source) options.source = { kind: 'stdin' };
    else if (!arg.startsWith('-') && !options.source) options.source = { kind: 'file', path: arg };
    else options.murmurline.push(arg);
  }
  options.source = options.source || { kind: 'mic' };
  return options;
}

function has(program) {
  return spawnSync('sh', ['-c', `command -v ${program}`], { stdio: 'ignore' }).status === 0;
}

// A stream of 16 kHz mono float32 samples, and the process making it (if any).
function openSource(source) {
  const raw = ['-t', 'raw', '-e', 'float', '-b', '32', '-L', '-r', '16000', '-c', '1', '-'];
  if (source.kind === 'stdin') return { stream: process.stdin };
  let child;
  if (source.kind === 'file') {
    child = spawn('sox', [source.path, ...raw], { stdio: ['ignore', 'pipe', 'inherit'] });
  } else if (has('sox')) {
    child = spawn('sox', ['-q', '-d', ...raw], { stdio: ['ignore', 'pipe', 'inherit'] });
  } else if (has('arecord')) {
    child = spawn('arecord', ['-q', '-f', 'FLOAT_LE', '-r', '16000', '-c', '1', '-t', 'raw'],
      { stdio: ['ignore', 'pipe', 'inherit'] });
  } else {
    throw new Error('no microphone source: install sox or arecord (alsa-utils)');
  }
  child.on('error', (error) => {
    process.stderr.write(`murmurline-captions: cannot run ${child.spawnfile}: ${error.message}\n`);
    process.exitCode = 1;
  });
  return { stream: child.stdout, child };
}

/** The first `bytes` of `buffer` as samples in memory of their own (a Float32Array needs it aligned). */
function samplesOf(buffer, bytes) {
  return new Float32Array(buffer.buffer.slice(buffer.byteOffset, buffer.byteOffset + bytes));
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

async function main() {
  const options = parseCommandLine(process.argv.slice(2));
  if (options.help) {
    process.stdout.write(usage);
    return;
  }
  const view = new CaptionView(process.stdout);
  const live = options.source.kind === 'mic';
  const run = startMurmurline({
    executable: options.executable,
    arguments: options.murmurline,
    quiet: true,
    // Files and piped audio are timed by their samples; live audio by the clock.
    startTime: live ? undefined : 0,
  });
  run.on('diagnostic', (event) => process.stderr.write(`${event.text}\n`));
  run.on('errorEvent', (event) => process.stderr.write(`murmurline: ${event.message}\n`));
  if (options.json) {
    run.on('line', (event) => process.stdout.write(`${event.text}\n`));
  } else {
    run.on('segment', (event) => {
      if (event.isPartial) view.partial(event);
      else view.final(event);
    });
    run.on('done', () => view.clearPartial());
  }
  // The audio starts once the program is ready for it.
  await run.ready;
  const source = openSource(options.source);
  // Ctrl-C ends the source; what it gave is still transcribed to the end.
  process.once('SIGINT', () => (source.child ? source.child.kill('SIGTERM') : source.stream.destroy()));
  let pending = Buffer.alloc(0);
  let started = null;
  let sent = 0;
  for await (const chunk of source.stream) {
    pending = pending.length ? Buffer.concat([pending, chunk]) : chunk;
    while (pending.length >= FRAME_BYTES) {
      const frame = samplesOf(pending, FRAME_BYTES);
      pending = pending.subarray(FRAME_BYTES);
      if (started === null) {
        started = Date.now();
        if (live) view.origin = Math.round((started - FRAME_SAMPLES / 16) / 10);
      }
      await run.writeAudio(frame);
      sent += FRAME_SAMPLES;
      if (options.realtime && !live) {
        const due = started + sent / 16;
        if (due > Date.now()) await new Promise((resolve) => setTimeout(resolve, due - Date.now()));
      }
    }
  }
  const rest = pending.length - (pending.length % 4);
  if (rest > 0) await run.writeAudio(samplesOf(pending, rest));
  await run.end({ flush: options.flush });
}

main().catch((error) => {
  process.stderr.write(`murmurline-captions: ${error.message}\n`);
  process.exitCode = typeof error.status === 'number' ? error.status : 1;
});
