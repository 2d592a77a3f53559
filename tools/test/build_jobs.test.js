'use strict';
// How many compilers the builds run at once: JOBS, checked, else one per core.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const root = path.join(__dirname, '..', '..');
const cores = String(os.availableParallelism());

// What JOBS gives the shell scripts' builds: the count, or the refusal.
function scriptJobs(jobs) {
  const env = { ...process.env };
  delete env.JOBS;
  if (jobs !== undefined) env.JOBS = jobs;
  return spawnSync('bash', ['-c', 'source scripts/build_jobs.sh && build_jobs'], { cwd: root, env, encoding: 'utf8' });
}

test('the build scripts take JOBS, a whole number, and one compiler per core without it', () => {
  for (const [jobs, expected] of [[undefined, cores], ['', cores], ['1', '1'], ['3', '3'], ['9999', '9999']]) {
    const result = scriptJobs(jobs);
    assert.deepEqual([result.status, result.stdout.trim()], [0, expected], `JOBS=${jobs}: ${result.stderr}`);
  }
  for (const jobs of ['0', '-2', '2.5', 'abc', '10000', '4; touch /tmp/jobs-ran', '$(id)']) {
    const result = scriptJobs(jobs);
    assert.equal(result.status, 1, `JOBS=${jobs} was taken`);
    assert.equal(result.stderr, `JOBS must be a whole number from 1 to 9999 (the compilers a build runs at once), not '${jobs}'\n`);
  }
});

test('idbridge\'s source build refuses a JOBS that is not a whole number before it builds anything', () => {
  const result = spawnSync(process.execPath, [path.join(root, 'signin', 'scripts', 'build_addon.js'), 'prebuild'],
    { env: { ...process.env, JOBS: 'all' }, encoding: 'utf8', timeout: 60000 });
  assert.equal(result.status, 1);
  assert.equal(result.stderr,
    'idbridge: JOBS must be a whole number from 1 to 9999 (the compilers the build runs at once), not "all"\n');
});
