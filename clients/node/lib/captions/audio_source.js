'use strict';
// Where the captions command's audio comes from (a file through sox, raw audio
// on standard input, the microphone), and its samples sent a frame at a time.
const path = require('node:path');
const { spawn } = require('node:child_process');
const { pathCandidates, isProgram } = require('../find_program');

const FRAME_SAMPLES = 1600; // 100 ms
const FRAME_BYTES = FRAME_SAMPLES * 4;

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

/** The first `bytes` of `buffer` as samples in memory of their own (a Float32Array needs it aligned). */
function samplesOf(buffer, bytes) {
  return new Float32Array(buffer.buffer.slice(buffer.byteOffset, buffer.byteOffset + bytes));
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

module.exports = { sourceCommand, openSource, streamSamples };
