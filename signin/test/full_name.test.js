'use strict';
// formatFullName: a credential's name parts as a person reads them, in each style.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { formatFullName } = require('../lib/index');

test('a name is written in each style from the parts the credential has', () => {
  const ada = { firstName: 'Ada', middleName: 'King', lastName: 'Lovelace' };
  const yamada = { firstName: '太郎', lastName: '山田' };
  const cases = [
    [ada, 'default', 'Ada Lovelace'], [ada, 'medium', 'Ada Lovelace'], [ada, 'short', 'Ada'],
    [ada, 'long', 'Ada King Lovelace'], [ada, 'abbreviated', 'AL'],
    [yamada, 'default', '山田太郎'], [yamada, 'short', '太郎'], [yamada, 'abbreviated', '山田'],
    [{ firstName: '철수', lastName: '김' }, 'medium', '김철수'],
    [{ lastName: 'Lovelace' }, 'short', 'Lovelace'], [{ firstName: ' ada ', lastName: '' }, 'abbreviated', 'A'],
    [{ middleName: 'Q' }, 'long', 'Q'], [{}, 'default', ''], [{ firstName: undefined, lastName: null }, 'long', ''],
  ];
  for (const [name, style, expected] of cases) assert.equal(formatFullName(name, style), expected, `${JSON.stringify(name)} ${style}`);
  assert.equal(formatFullName(ada), 'Ada Lovelace');
});

test('what is not a credential or a style is refused', () => {
  assert.throws(() => formatFullName(null), TypeError);
  assert.throws(() => formatFullName({ firstName: 7 }), /firstName must be a string/);
  assert.throws(() => formatFullName({}, 'full'), /style must be one of default, short, medium, long, abbreviated/);
});
