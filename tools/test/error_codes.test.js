'use strict';
// One vocabulary of errors across both packages: every error class they
// export has the code docs/errors.md gives it, each package's ERROR_CODES says
// the same, and the option and frame checks' TypeErrors and RangeErrors carry
// theirs.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const root = path.join(__dirname, '..', '..');
const client = path.join(root, 'clients', 'node', 'lib');
const signin = path.join(root, 'signin', 'lib');

// The table's rows: class name to code (a row that names the language's errors is keyed by its code).
function documentedCodes() {
  const rows = fs.readFileSync(path.join(root, 'docs', 'errors.md'), 'utf8').split('\n')
    .filter((line) => /^\| `/.test(line))
    .map((line) => line.split('|').map((cell) => cell.trim()));
  return new Map(rows.map(([, name, , code]) => [name.replace(/`/g, ''), code.replace(/`/g, '')]));
}

// Every error class the packages export, by name, and each package's ERROR_CODES.
async function exported() {
  const modules = [
    require(path.join(client, 'index.js')), require(path.join(client, 'models.js')),
    await import(path.join(client, 'browser', 'index.mjs')),
    require(path.join(signin, 'index.js')), require(path.join(signin, 'server.js')),
  ];
  const classes = new Map();
  for (const exports of modules) {
    for (const [name, value] of Object.entries(exports)) {
      if (typeof value === 'function' && value.prototype instanceof Error) classes.set(name, value);
    }
  }
  return { classes, codes: [modules[0].ERROR_CODES, modules[3].ERROR_CODES] };
}

test('every exported error class has the documented code, and ERROR_CODES says the same', async () => {
  const documented = documentedCodes();
  const { classes, codes } = await exported();
  assert.ok(classes.size >= 11, `error classes exported: ${[...classes.keys()].join(', ')}`);
  for (const [name, ErrorClass] of classes) {
    const error = new ErrorClass('m', {});
    assert.equal(error.name, name);
    assert.equal(error.code, documented.get(name), `${name}'s code`);
    const listed = codes.find((table) => Object.hasOwn(table, name));
    assert.ok(listed, `${name} in an ERROR_CODES`);
    assert.equal(listed[name], error.code, `${name} in ERROR_CODES`);
  }
  const undocumentedClasses = [...documented.keys()].filter((name) => /^[A-Z]\w*Error$/.test(name) && !classes.has(name));
  assert.deepEqual(undocumentedClasses, [], 'documented classes that no package exports');
});

test('the option and frame checks throw TypeErrors and RangeErrors with their own codes', () => {
  const { buildArguments, ERROR_CODES } = require(path.join(client, 'index.js'));
  const { checkSamples } = require(path.join(client, 'frame_checks.js'));
  const documented = [...documentedCodes().values()];
  for (const [thrown, Kind, code] of [
    [() => buildArguments({}), TypeError, ERROR_CODES.invalidOption],
    [() => buildArguments({ model: 'm', step: 0 }), RangeError, ERROR_CODES.invalidOption],
    [() => checkSamples(new Float64Array(4), 1), TypeError, ERROR_CODES.invalidFrame],
    [() => checkSamples(new Float32Array([NaN]), 1), RangeError, ERROR_CODES.invalidFrame],
  ]) {
    assert.throws(thrown, (error) => error instanceof Kind && error.code === code);
    assert.ok(documented.includes(code), `${code} in the table`);
  }
});
