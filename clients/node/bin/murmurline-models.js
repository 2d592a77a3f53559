#!/usr/bin/env node
'use strict';
// Fetches Whisper models, verified: the recognition library's published files,
// or the model hub's transformers weights converted here.
const {
  ensureModel, convertModel, defaultModelDir, PUBLISHED_MODELS, CONVERTIBLE_MODELS, BUNDLED_MODELS,
} = require('../lib/models');
const { withProgressBar } = require('../lib/progress_bar');

const usage = `usage: murmurline-models fetch NAME [--dir DIR]
       murmurline-models convert MODEL OUT [--dir DIR]
       murmurline-models list

fetch    downloads the model NAME (see list) into DIR, checks its digest, and
         prints its path; a model already there is checked and kept; an
         interrupted download continues where it stopped when run again. When
         the hub does not serve the published file, the transformers weights of
         ${Object.keys(CONVERTIBLE_MODELS).join(', ')} are downloaded and converted.
         ${Object.entries(BUNDLED_MODELS).map(([name, m]) => `${name} comes in the package ${m.package}`).join('; ')}:
         found installed and checked, never downloaded
convert  writes the library's file for MODEL to OUT: a folder holding a
         transformers Whisper model (model.safetensors, config.json,
         vocab.json), or one of those names or its repository (openai/whisper-base.en),
         whose pinned files are downloaded into DIR first; prints OUT and the
         SHA-256 of what was written
--dir    the models folder (default: $MURMURLINE_MODELS, else ${defaultModelDir()})
`;

function parseCommandLine(argv) {
  const options = { command: null, name: null, out: null, dir: undefined };
  for (let i = 0; i < argv.length; i += 1) {
    const arg = argv[i];
    if (arg === '-h' || arg === '--help') options.command = 'help';
    else if (arg === '--dir') {
      if (i + 1 >= argv.length) throw new Error('--dir needs a value');
      options.dir = argv[++i];
    } else if (arg.startsWith('-')) throw new Error(`unknown option: ${arg}`);
    else if (!options.command) options.command = arg;
    else if (!options.name) options.name = arg;
    else if (options.command === 'convert' && !options.out) options.out = arg;
    else throw new Error(`unexpected argument: ${arg}`);
  }
  return options;
}

async function main() {
  const options = parseCommandLine(process.argv.slice(2));
  if (options.command === 'help') {
    process.stdout.write(usage);
    return;
  }
  if (options.command === 'list') {
    process.stdout.write(`${[...Object.keys(PUBLISHED_MODELS), ...Object.keys(BUNDLED_MODELS)].join('\n')}\n`);
    return;
  }
  const complete = options.command === 'fetch' ? options.name : options.command === 'convert' && options.out;
  if (!complete) {
    process.stderr.write(usage);
    process.exitCode = 1;
    return;
  }
  const controller = new AbortController();
  process.once('SIGINT', () => controller.abort());
  try {
    const settings = (onProgress) => ({ dir: options.dir, signal: controller.signal, onProgress });
    if (options.command === 'fetch') {
      const file = await withProgressBar(process.stderr, (onProgress) => ensureModel(options.name, settings(onProgress)));
      process.stdout.write(`${file}\n`);
    } else {
      const { path: file, sha256 } = await withProgressBar(process.stderr,
        (onProgress) => convertModel(options.name, options.out, settings(onProgress)));
      process.stdout.write(`${file}\nsha256 ${sha256}\n`);
    }
  } catch (error) {
    if (error.name === 'AbortError') error.message += ' (run the command again to continue)';
    throw error;
  }
}

main().catch((error) => {
  process.stderr.write(`murmurline-models: ${error.message}\n`);
  process.exitCode = 1;
});
