'use strict';
// What the host sets for the bridge, checked once at its start, and what a page
// may choose for its own run in the connection's query.
const { MAX_FRAME_SAMPLES } = require('./murmurline');
const { buildArguments } = require('./options');
const { invalidOption } = require('./errors');

// The options no page may ever choose.
const HOST_ONLY_OPTIONS = ['executable', 'arguments', 'model', 'vadModel', 'signal', 'ownProcessGroup'];

function checkTime(value, name) {
  if (!Number.isInteger(value) || value < 1 || value > 2 ** 31 - 1) {
    throw invalidOption(RangeError, `${name} must be a whole number of milliseconds from 1 to ${2 ** 31 - 1}`);
  }
}

/**
 * The options a page may set, as { name: { min, max, values } }: from names, or
 * from { name, min, max } (numbers) and { name, values } (the allowed values).
 */
function allowedOptions(clientOptions) {
  if (!Array.isArray(clientOptions)) throw invalidOption(TypeError, 'clientOptions must be an array of option names or { name, min, max, values }');
  const allowed = {};
  for (const entry of clientOptions) {
    const rule = typeof entry === 'string' ? { name: entry } : entry;
    if (!rule || typeof rule.name !== 'string') {
      throw invalidOption(TypeError, 'each of clientOptions is an option name or { name, min, max, values }');
    }
    if (HOST_ONLY_OPTIONS.includes(rule.name)) throw invalidOption(TypeError, `a page may never choose ${rule.name}`);
    for (const bound of ['min', 'max']) {
      if (rule[bound] !== undefined && !Number.isFinite(rule[bound])) throw invalidOption(TypeError, `${rule.name}'s ${bound} must be a number`);
    }
    if (rule.values !== undefined && !Array.isArray(rule.values)) throw invalidOption(TypeError, `${rule.name}'s values must be an array`);
    allowed[rule.name] = rule;
  }
  return allowed;
}

function checkBridgeOptions({ origins, maxRuns, maxFrameSamples, murmurline, authorize, onRun, onHookError, idleTimeoutMs,
  stallTimeoutMs, pingIntervalMs, closeTimeoutMs, authorizeTimeoutMs, model }) {
  if (!Array.isArray(origins) || !origins.every((o) => typeof o === 'string')) {
    throw invalidOption(TypeError, 'origins must list the pages\' origins, such as "http://127.0.0.1:8080"');
  }
  if (!Number.isInteger(maxRuns) || maxRuns < 1) throw invalidOption(RangeError, 'maxRuns must be a positive integer');
  if (!Number.isInteger(maxFrameSamples) || maxFrameSamples < 1 || maxFrameSamples > MAX_FRAME_SAMPLES) {
    throw invalidOption(RangeError, `maxFrameSamples must be an integer from 1 to ${MAX_FRAME_SAMPLES}`);
  }
  for (const [name, hook] of [['authorize', authorize], ['onRun', onRun], ['onHookError', onHookError], ['model', model]]) {
    if (hook !== undefined && typeof hook !== 'function') throw invalidOption(TypeError, `${name} must be a function`);
  }
  checkTime(idleTimeoutMs, 'idleTimeoutMs');
  checkTime(stallTimeoutMs, 'stallTimeoutMs');
  checkTime(pingIntervalMs, 'pingIntervalMs');
  checkTime(closeTimeoutMs, 'closeTimeoutMs');
  checkTime(authorizeTimeoutMs, 'authorizeTimeoutMs');
  // The host's own options are checked now, not at the first connection (the model, when a function gives it, to come).
  buildArguments(model ? { ...murmurline, model: 'the model to come' } : murmurline);
}

// The options a page asked for in the connection's query, if the host allows them all, each within its rule.
function pageOptions(url, allowed) {
  const chosen = {};
  for (const [name, text] of new URL(url, 'http://bridge').searchParams) {
    const rule = Object.hasOwn(allowed, name) ? allowed[name] : null;
    if (!rule) throw invalidOption(Error, `option ${name} is not allowed`);
    const number = Number(text);
    const value = text !== '' && Number.isFinite(number) ? number : text === 'true' ? true : text === 'false' ? false : text;
    if ((rule.min !== undefined && !(value >= rule.min)) || (rule.max !== undefined && !(value <= rule.max))) {
      throw invalidOption(RangeError, `option ${name} must be from ${rule.min ?? '-'} to ${rule.max ?? '-'} here`);
    }
    if (rule.values !== undefined && !rule.values.includes(value)) throw invalidOption(RangeError, `option ${name} may not be ${text.slice(0, 40)} here`);
    chosen[name] = value;
  }
  return chosen;
}

module.exports = { checkBridgeOptions, allowedOptions, pageOptions };
