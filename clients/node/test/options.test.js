'use strict';
// The client refuses exactly what the program refuses: each numeric option's
// range, checked against the program's own words for a value beyond it.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const { buildArguments, VALUE_OPTIONS } = require('../lib/options');
const { murmurline } = require('./helpers');

const FLOAT_MAX = 3.4028234663852886e38;

// What the program says of `value` for `flag`: the range it names, or its words.
function programRefusal(flag, value) {
  const ran = spawnSync(murmurline, [flag, value], { encoding: 'utf8', timeout: 10000 });
  assert.equal(ran.status, 1, `${flag} ${value}: ${ran.stderr}`);
  const range = /must be from (\S+) to ([^,)]+)/.exec(ran.stderr);
  return range ? { min: Number(range[1]), max: Number(range[2]) } : ran.stderr.trim();
}

const close = (a, b) => Math.abs(a - b) <= Math.abs(b) * 1e-9;

test('each numeric option has the program\'s own range in the client', () => {
  const numeric = Object.entries(VALUE_OPTIONS).filter(([, form]) => form.kind === 'integer' || form.kind === 'number');
  assert.ok(numeric.length >= 10, `numeric options: ${numeric.length}`);
  for (const [name, form] of numeric) {
    for (const beyond of [form.max === FLOAT_MAX ? 1e39 : form.max + 1, form.min === -FLOAT_MAX ? -1e39 : form.min - 1]) {
      const said = programRefusal(form.flag, String(beyond));
      if (typeof said === 'string') {
        // Beyond single precision the program names no range: the client's is single precision's.
        assert.match(said, /is not a finite single-precision number/, `${form.flag} ${beyond}`);
        assert.equal(Math.abs(form.max === FLOAT_MAX ? form.max : form.min), FLOAT_MAX, name);
      } else {
        assert.ok(close(said.min, form.min) && close(said.max, form.max),
          `${name}: the program takes ${said.min} to ${said.max}, the client ${form.min} to ${form.max}`);
      }
      assert.throws(() => buildArguments({ model: 'm', [name]: beyond }), RangeError, `${name} ${beyond}`);
    }
  }
});
