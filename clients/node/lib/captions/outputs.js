'use strict';
// The captions command's subtitle files: checked before the run starts, and
// created only once the source has given audio.
const fs = require('node:fs');
const path = require('node:path');
const { Writable } = require('node:stream');
const { SubtitleWriter } = require('../subtitles');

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

module.exports = { checkOutputs, SubtitleFiles };
