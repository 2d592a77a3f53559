#!/usr/bin/env node
'use strict';
// Live captions from murmurline, for a person to watch.
const { startMurmurline, MurmurlineError } = require('../lib');
const { withCaptionsDefaults } = require('../lib/options');
const { modelFile } = require('../lib/models');
const { withProgressBar } = require('../lib/progress_bar');
const { usage, parseCommandLine } = require('../lib/captions/command_line');
const { sourceCommand, openSource, streamSamples } = require('../lib/captions/audio_source');
const { checkOutputs, SubtitleFiles } = require('../lib/captions/outputs');
const { CaptionView } = require('../lib/captions/terminal_view');

// The arguments with a model given by name (-m base.en) replaced by its file, fetched and verified first.
async function withModelFiles(args) {
  const files = [...args];
  for (let i = 0; i + 1 < files.length; i += 1) {
    if (files[i] !== '-m' && files[i] !== '--model') continue;
    files[i + 1] = await withProgressBar(process.stderr, (onProgress) => modelFile(files[i + 1], { onProgress }));
  }
  return files;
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
