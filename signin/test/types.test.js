'use strict';
// Both packages' typings, as a strict TypeScript host app sees them through the
// packages' "exports" (require and import conditions), checked with the pinned compiler.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const signin = path.join(__dirname, '..');
const tsc = path.join(signin, 'node_modules', 'typescript', 'bin', 'tsc');

test('a strict TypeScript host app that uses every export type-checks as CommonJS and as an ES module', () => {
  const project = fs.mkdtempSync(path.join(os.tmpdir(), 'idbridge-types-'));
  try {
    const modules = path.join(project, 'node_modules');
    fs.mkdirSync(modules);
    fs.symlinkSync(signin, path.join(modules, 'idbridge'));
    fs.symlinkSync(path.join(signin, '..', 'clients', 'node'), path.join(modules, 'murmurline-client'));
    fs.symlinkSync(path.join(signin, 'node_modules', '@types'), path.join(modules, '@types'));
    const app = fs.readFileSync(path.join(__dirname, 'types', 'host_app.ts'), 'utf8');
    fs.writeFileSync(path.join(project, 'app.cts'), app);
    fs.writeFileSync(path.join(project, 'app.mts'), app);
    fs.writeFileSync(path.join(project, 'tsconfig.json'), JSON.stringify({
      compilerOptions: { strict: true, noEmit: true, module: 'nodenext', moduleResolution: 'nodenext', target: 'es2022',
                         types: ['node'] },
      files: ['app.cts', 'app.mts'],
    }));
    const result = spawnSync(process.execPath, [tsc, '-p', project], { encoding: 'utf8', timeout: 300000 });
    assert.equal(result.status, 0, result.stdout + result.stderr);
  } finally {
    fs.rmSync(project, { recursive: true, force: true });
  }
});
