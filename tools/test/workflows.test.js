'use strict';
// The CI workflows run with the least the jobs need: a token that only reads,
// and actions pinned by commit (a tag can be moved to other code).
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const WORKFLOWS = path.join(__dirname, '..', '..', '.github', 'workflows');

/** What is wrong with a workflow's text: each finding a line. */
function findings(text) {
  const found = [];
  const permissions = /^permissions:\n((?: {2}.*\n)+)/m.exec(text);
  if (!permissions) found.push('no top-level permissions: block');
  else {
    for (const grant of permissions[1].trim().split('\n')) {
      if (!/^\s*[a-z-]+: (read|none)$/.test(grant)) found.push(`a permission beyond reading: ${grant.trim()}`);
    }
  }
  for (const [, action] of text.matchAll(/^\s*(?:-\s+)?uses:\s*(\S+)/gm)) {
    if (!/^[\w.-]+\/[\w./-]+@[0-9a-f]{40}$/.test(action)) found.push(`an action not pinned by commit: ${action}`);
  }
  return found;
}

test('every workflow reads only and pins its actions by commit', () => {
  const files = fs.readdirSync(WORKFLOWS).filter((name) => /\.ya?ml$/.test(name));
  assert.ok(files.length > 0, `no workflows in ${WORKFLOWS}`);
  for (const name of files) assert.deepEqual(findings(fs.readFileSync(path.join(WORKFLOWS, name), 'utf8')), [], name);
});

test('the check finds a missing block, a write grant and actions pinned by tag or branch', () => {
  const pinned = 'actions/checkout@11bd71901bbe5b1630ceea73d27597364c9af683';
  const cases = [
    [`on: push\njobs:\n  a:\n    steps:\n      - uses: ${pinned}\n`, ['no top-level permissions: block']],
    [`permissions:\n  contents: write\njobs:\n  a:\n    steps:\n      - uses: ${pinned}\n`,
      ['a permission beyond reading: contents: write']],
    ['permissions:\n  contents: read\njobs:\n  a:\n    steps:\n      - uses: actions/checkout@v4\n'
      + '      - uses: actions/setup-node@main\n',
    ['an action not pinned by commit: actions/checkout@v4', 'an action not pinned by commit: actions/setup-node@main']],
    [`permissions:\n  contents: read\njobs:\n  a:\n    steps:\n      - uses: ${pinned}  # v4.2.2\n`, []],
  ];
  for (const [text, expected] of cases) assert.deepEqual(findings(text), expected, text);
});
