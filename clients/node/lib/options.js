'use strict';
// murmurline's command line from an options object, checked before the program
// starts: each option's type and the program's own limits.

const { invalidOption } = require('./errors');

// Options, one to one with the program's, with the values it takes (its own
// limits: a value outside them would end the run at start).
const ONE_HOUR_MS = 3600000;
const ONE_MINUTE_MS = 60000;
const FLOAT_MAX = 3.4028234663852886e38;
const VALUE_OPTIONS = {
  model: { flag: '--model', kind: 'text' },
  language: { flag: '--language', kind: 'text' },
  threads: { flag: '--threads', kind: 'integer', min: 1, max: 512 },
  step: { flag: '--step', kind: 'integer', min: 1, max: ONE_HOUR_MS },
  length: { flag: '--length', kind: 'integer', min: 0, max: ONE_HOUR_MS },
  keep: { flag: '--keep', kind: 'integer', min: 0, max: ONE_HOUR_MS },
  commit: { flag: '--commit', kind: 'choice', choices: ['window', 'agreement'] },
  vadModel: { flag: '--vad-model', kind: 'text' },
  vadThreshold: { flag: '--vad-threshold', kind: 'number', min: 0, max: 1 },
  vadMinSpeechDurationMs: { flag: '--vad-min-speech-duration-ms', kind: 'integer', min: 0, max: ONE_MINUTE_MS },
  vadMinSilenceDurationMs: { flag: '--vad-min-silence-duration-ms', kind: 'integer', min: 0, max: ONE_MINUTE_MS },
  vadMaxSpeechDurationS: { flag: '--vad-max-speech-duration-s', kind: 'number', min: -FLOAT_MAX, max: FLOAT_MAX },
  vadSpeechPadMs: { flag: '--vad-speech-pad-ms', kind: 'integer', min: 0, max: ONE_MINUTE_MS },
  vadSamplesOverlap: { flag: '--vad-samples-overlap', kind: 'number', min: 0, max: ONE_HOUR_MS / 1000 },
};
const flagOptions = { translate: '--translate', noGpu: '--no-gpu' };
/** murmurline's command-line options that take a value, long and short. */
const VALUED_FLAGS = new Set([...Object.values(VALUE_OPTIONS).map((form) => form.flag), '-m', '-l', '-t']);
// Options of the client itself, not of the program: what each takes, and a check of it.
const clientOptions = {
  executable: ['a string', (v) => typeof v === 'string'],
  startTime: ['a finite number', Number.isFinite],
  quiet: ['a boolean', (v) => typeof v === 'boolean'],
  signal: ['an AbortSignal', (v) => v !== null && typeof v === 'object' && typeof v.addEventListener === 'function'],
  arguments: ['an array of strings', (v) => Array.isArray(v) && v.every((a) => typeof a === 'string')],
  ownProcessGroup: ['a boolean', (v) => typeof v === 'boolean'],
};

/** The command-line text of `value` for option `name`; throws for a value the program would refuse. */
function optionValue(name, form, value) {
  if (form.kind === 'choice') {
    if (!form.choices.includes(value)) {
      throw invalidOption(TypeError, `option ${name} must be ${form.choices.map((c) => `'${c}'`).join(' or ')}, not ${JSON.stringify(value)}`);
    }
    return value;
  }
  if (form.kind === 'text') {
    if (typeof value !== 'string' || value === '' || value.includes('\0')) {
      throw invalidOption(TypeError, `option ${name} must be a non-empty string, not ${JSON.stringify(value)}`);
    }
    return value;
  }
  if (typeof value !== 'number' || !Number.isFinite(value) || (form.kind === 'integer' && !Number.isInteger(value))) {
    throw invalidOption(TypeError, `option ${name} must be ${form.kind === 'integer' ? 'an integer' : 'a finite number'}, not ${value}`);
  }
  if (value < form.min || value > form.max) {
    throw invalidOption(RangeError, `option ${name} must be from ${form.min} to ${form.max}, not ${value}`);
  }
  return String(value);
}

/** Checks the client's own options' types. */
function checkClientOptions(options) {
  for (const [name, [what, valid]] of Object.entries(clientOptions)) {
    if (options[name] !== undefined && !valid(options[name])) throw invalidOption(TypeError, `option ${name} must be ${what}`);
  }
}

/** murmurline's argument vector for an options object; throws for an option it would refuse. */
function buildArguments(options) {
  checkClientOptions(options);
  const args = [];
  for (const [name, value] of Object.entries(options)) {
    if (name in clientOptions || value === undefined) continue;
    if (name in VALUE_OPTIONS) {
      args.push(VALUE_OPTIONS[name].flag, optionValue(name, VALUE_OPTIONS[name], value));
    } else if (name in flagOptions || name === 'flashAttn') {
      if (typeof value !== 'boolean') throw invalidOption(TypeError, `option ${name} must be a boolean, not ${value}`);
      if (name === 'flashAttn') args.push(value ? '--flash-attn' : '--no-flash-attn');
      else if (value) args.push(flagOptions[name]);
    } else {
      throw invalidOption(TypeError, `unknown murmurline option: ${name}`);
    }
  }
  const extra = options.arguments || [];
  if (!options.model && !extra.includes('-m') && !extra.includes('--model')) {
    throw invalidOption(TypeError, 'the model option is required');
  }
  return [...args, ...extra];
}

// What the captions command, the bridge and the Electron helpers run with when
// the host does not say: words committed a second or two after they are
// spoken (docs/real-speech.md has the figures), where the program's own default
// commits a whole window every 24 s. Options in `arguments` still win, being later.
const CAPTIONS_COMMIT = 'agreement';
const CAPTIONS_AGREEMENT_STEP_MS = 1000;

// The value the program takes for `flag` in `args` (the last one), or undefined.
function lastValue(args, flag) {
  let value;
  for (let i = 0; i + 1 < args.length; i += 1) if (args[i] === flag) value = args[i + 1];
  return value;
}

/** `options` with the captions defaults for what neither they nor their `arguments` say (a copy). */
function withCaptionsDefaults(options) {
  const extra = Array.isArray(options.arguments) ? options.arguments : [];
  const given = lastValue(extra, '--commit') || options.commit;
  const commit = options.commit === undefined && given === undefined ? CAPTIONS_COMMIT : options.commit;
  const stepGiven = options.step !== undefined || lastValue(extra, '--step') !== undefined;
  const step = !stepGiven && (given || commit) === 'agreement' ? CAPTIONS_AGREEMENT_STEP_MS : options.step;
  return { ...options, commit, step };
}

module.exports = { buildArguments, withCaptionsDefaults, VALUED_FLAGS, VALUE_OPTIONS };
