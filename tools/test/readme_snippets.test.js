'use strict';
// Every JavaScript snippet of the packages' READMEs, as a reader copies it into
// a project of their own: each one type-checked against the packages' typings
// with the pinned TypeScript compiler (an undefined name, a wrong call or an
// `await` outside a function fails), and the tests among them run.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const root = path.join(__dirname, '..', '..');
const signin = path.join(root, 'signin');
const tsc = path.join(signin, 'node_modules', 'typescript', 'bin', 'tsc');
const READMES = { 'murmurline-client': path.join(root, 'clients', 'node', 'README.md'), idbridge: path.join(signin, 'README.md') };

/** The ```js blocks of a Markdown text. */
function snippets(markdown) {
  return [...markdown.matchAll(/^```js\n([^]*?)^```$/gm)].map((m) => m[1]);
}

/** A host project with the checkout's packages installed (linked) and one file per snippet. */
function hostProject() {
  const project = fs.mkdtempSync(path.join(os.tmpdir(), 'readme-snippets-'));
  const modules = path.join(project, 'node_modules');
  fs.mkdirSync(modules);
  fs.symlinkSync(signin, path.join(modules, 'idbridge'));
  fs.symlinkSync(path.join(root, 'clients', 'node'), path.join(modules, 'murmurline-client'));
  fs.symlinkSync(path.join(signin, 'node_modules', '@types'), path.join(modules, '@types'));
  fs.writeFileSync(path.join(project, 'package.json'), '{ "name": "host-app", "private": true }');
  const files = [];
  for (const [name, readme] of Object.entries(READMES)) {
    snippets(fs.readFileSync(readme, 'utf8')).forEach((code, index) => {
      const file = `${name}-${index + 1}.js`;
      fs.writeFileSync(path.join(project, file), code);
      files.push(file);
    });
  }
  return { project, files };
}

test('every snippet type-checks as a CommonJS file of a host project, and the tests among them pass', () => {
  const { project, files } = hostProject();
  try {
    assert.ok(files.length >= 6, `snippets found: ${files.join(' ')}`);
    fs.writeFileSync(path.join(project, 'tsconfig.json'), JSON.stringify({
      compilerOptions: { allowJs: true, checkJs: true, strict: true, noEmit: true, module: 'nodenext',
                         moduleResolution: 'nodenext', target: 'es2022', types: ['node'] },
      files,
    }));
    const checked = spawnSync(process.execPath, [tsc, '-p', project], { encoding: 'utf8', timeout: 300000 });
    assert.equal(checked.status, 0, checked.stdout + checked.stderr);

    // The kit's tests run on the native stand-in of the checkout's build, and with no native build at all.
    const tests = files.filter((file) => /require\('node:test'\)/.test(fs.readFileSync(path.join(project, file), 'utf8')));
    assert.ok(tests.length >= 2, `tests among the snippets: ${tests.join(' ')}`);
    for (const standIn of [process.env.IDBRIDGE_STAND_IN, 'javascript']) {
      // A test run of its own, not a part of this one's (the runner tells its children by NODE_TEST_CONTEXT).
      const env = { ...process.env, IDBRIDGE_ADDON: '', IDBRIDGE_PREBUILD: '', IDBRIDGE_STAND_IN: standIn };
      delete env.NODE_TEST_CONTEXT;
      const ran = spawnSync(process.execPath, ['--test', '--test-reporter=tap', ...tests],
        { cwd: project, encoding: 'utf8', timeout: 120000, env });
      assert.equal(ran.status, 0, `on ${standIn}: ${ran.stdout}${ran.stderr}`);
      assert.match(ran.stdout, new RegExp(`# pass ${tests.length}\\b`), ran.stdout);
    }
  } finally {
    fs.rmSync(project, { recursive: true, force: true });
  }
});
