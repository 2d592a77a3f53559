'use strict';
// The model fetcher against a server of the test's own on 127.0.0.1, serving a generated model.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const http = require('node:http');
const crypto = require('node:crypto');
const { spawnSync } = require('node:child_process');
const { spawn } = require('node:child_process');
const { once } = require('node:events');
const { Worker } = require('node:worker_threads');
const { ensureModel, ModelDownloadError, ModelDigestError, ModelStorageError, PUBLISHED_MODELS, MODEL_CATALOGUE,
  LANGUAGES } = require('../lib/models');
const { testModel } = require('./helpers');
const { within } = require('../../../tools/node/until');

const model = fs.readFileSync(testModel('hello.bin', [' Hello', ' world.']));
const sha256 = crypto.createHash('sha256').update(model).digest('hex');
const requests = [];
// Paths whose next responses stop after this many bytes, one entry per response.
const cuts = new Map();
let server;
let base;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Far beyond what a download from this machine takes on a loaded one.
const DEADLINE_MS = 60000;
/** ensureModel, failing at once, saying so, when it has not settled within the deadline. */
const ensure = (source, options, ms = DEADLINE_MS) => within(ensureModel(source, options), ms,
  `ensureModel(${JSON.stringify(source.url || source)}) settling`);

// Writes `body` in `pieces` pieces, `gapMs` apart.
async function sendSlowly(res, body, pieces, gapMs) {
  const size = Math.ceil(body.length / pieces);
  for (let at = 0; at < body.length && !res.destroyed; at += size) {
    res.write(body.subarray(at, at + size));
    await sleep(gapMs);
  }
  res.end();
}

/**
 * Sends `bytes` from where the Range header asks, cut off when the path says so.
 * The path's first part says how the server behaves: /model/ as it should;
 * /slow/ in pieces over about a second; /trickle/ a byte every 100 ms;
 * /no-range/ always the whole file with 200; /range-from-zero/ a 206 from byte 0
 * whatever was asked; /no-length/ without a Content-Length; /huge/ claims
 * a petabyte; /fast-then-trickle/ half the file at once, then a byte every 100 ms.
 */
function sendModel(req, res, bytes) {
  const kind = req.url.split('/')[1];
  const asked = /^bytes=(\d+)-$/.exec(req.headers.range || '');
  const range = kind === 'no-range' ? null : asked;
  const start = !range || kind === 'range-from-zero' ? 0 : Number(range[1]);
  if (start >= bytes.length) {
    res.writeHead(416).end();
    return;
  }
  const body = bytes.subarray(start);
  const length = kind === 'huge' ? 2 ** 50 : body.length;
  res.writeHead(range ? 206 : 200, {
    ...(kind === 'no-length' ? {} : { 'content-length': length }),
    ...(range ? { 'content-range': `bytes ${start}-${bytes.length - 1}/${bytes.length}` } : {}),
  });
  const cut = (cuts.get(req.url) || []).shift();
  if (kind === 'slow') sendSlowly(res, body, 20, 50);
  else if (kind === 'trickle') sendSlowly(res, body, body.length, 100);
  else if (kind === 'fast-then-trickle') {
    const half = Math.floor(body.length / 2);
    res.write(body.subarray(0, half));
    sendSlowly(res, body.subarray(half), body.length - half, 100);
  }
  else if (cut === undefined) res.end(body);
  else res.write(body.subarray(0, cut), () => res.socket.destroy());
}

before(async () => {
  server = http.createServer((req, res) => {
    requests.push({ url: req.url, range: req.headers.range || null });
    if (/^\/(model|slow|trickle|fast-then-trickle|no-range|range-from-zero|no-length|huge)\//.test(req.url)) {
      sendModel(req, res, model);
    }
    else if (req.url === '/moved') res.writeHead(302, { location: '/model/moved.bin' }).end();
    else if (req.url === '/loop') res.writeHead(302, { location: '/loop' }).end();
    else res.writeHead(404).end('not here');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  base = `http://127.0.0.1:${server.address().port}`;
});
const dirs = [];
after(() => {
  server.closeAllConnections();
  server.close();
  for (const dir of dirs) fs.rmSync(dir, { recursive: true, force: true });
});

/**
 * The paths that ensureModel calls made one after another in a worker thread
 * of their own give: a call that never yields to the event loop (a loop of
 * promises) stops only the worker, and the deadline here still fails the test.
 */
async function ensureInAWorker(sources, dir) {
  const worker = new Worker(`
    const { parentPort, workerData } = require('node:worker_threads');
    const { ensureModel } = require(workerData.models);
    (async () => {
      const files = [];
      for (const source of workerData.sources) files.push(await ensureModel(source, { dir: workerData.dir }));
      return files;
    })().then((files) => parentPort.postMessage({ files }), (error) => parentPort.postMessage({ error: String(error) }));`,
  { eval: true, workerData: { models: path.join(__dirname, '..', 'lib', 'models.js'), sources, dir } });
  try {
    // (A local model in place takes milliseconds.)
    const [answer] = await within(once(worker, 'message'), 20000,
      `${sources.length} ensureModel calls one after another settling`);
    if (answer.error) throw new Error(answer.error);
    return answer.files;
  } finally {
    await worker.terminate();
  }
}

const newDir = () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'murmurline-models-'));
  dirs.push(dir);
  return dir;
};
const spec = (name, extra = {}, kind = 'model') => ({ url: `${base}/${kind}/${name}`, sha256, size: model.length, ...extra });

test('a model is downloaded, verified and moved into place; a second call only checks it', async () => {
  const dir = newDir();
  const progress = [];
  const file = await ensure(spec('good.bin'), { dir, onProgress: (p) => progress.push(p) });
  assert.equal(file, path.join(dir, 'good.bin'));
  assert.ok(fs.readFileSync(file).equals(model));
  assert.deepEqual(fs.readdirSync(dir).sort(), ['good.bin', 'good.bin.verified'], 'no partial file left');
  assert.deepEqual(progress.at(-1), { received: model.length, total: model.length });
  const before = requests.length;
  assert.deepEqual(await ensureInAWorker([spec('good.bin'), spec('good.bin')], dir), [file, file]);
  assert.equal(requests.length, before, 'a model in place is not fetched again');
});

test('an interrupted download continues where it stopped, and nothing is in place until it is whole', async () => {
  const dir = newDir();
  const half = Math.floor(model.length / 2);
  // Within one call: the first response is cut, the next attempt asks for the rest.
  cuts.set('/model/once.bin', [half]);
  await ensure(spec('once.bin'), { dir });
  assert.deepEqual(requests.filter((r) => r.url === '/model/once.bin').map((r) => r.range), [null, `bytes=${half}-`]);

  // Every attempt of a call cut: the call fails, the part waits, the next call finishes it.
  cuts.set('/model/cut.bin', [1000, 1000, 1000]);
  await assert.rejects(ensure(spec('cut.bin'), { dir }), ModelDownloadError);
  assert.ok(!fs.existsSync(path.join(dir, 'cut.bin')));
  assert.equal(fs.statSync(path.join(dir, 'cut.bin.part')).size, 3000);
  assert.ok(fs.readFileSync(await ensure(spec('cut.bin'), { dir })).equals(model));
  assert.equal(requests.filter((r) => r.url === '/model/cut.bin').at(-1).range, 'bytes=3000-');

  // A part that does not belong to the model (another file's bytes): the digest fails, it starts again.
  fs.writeFileSync(path.join(dir, 'stale.bin.part'), Buffer.alloc(5000, 7));
  assert.ok(fs.readFileSync(await ensure(spec('stale.bin'), { dir })).equals(model));
});

test('what is not the model asked for is refused, and nothing is left where the program would load it', async () => {
  const cases = [
    { name: 'a digest mismatch', model: spec('digest.bin', { sha256: '0'.repeat(64) }), error: ModelDigestError, check: 'sha256' },
    { name: 'a size mismatch', model: spec('size.bin', { size: model.length + 1 }), error: ModelDigestError, check: 'size' },
    { name: 'larger than its size', model: spec('large.bin', { size: model.length - 1 }), error: ModelDigestError, check: 'size' },
    { name: 'a 404', model: { url: `${base}/nothing.bin`, sha256 }, error: ModelDownloadError, httpStatus: 404 },
    { name: 'a redirect loop', model: { url: `${base}/loop`, sha256, file: 'loop.bin' }, error: ModelDownloadError },
  ];
  for (const c of cases) {
    const dir = newDir();
    await assert.rejects(ensure(c.model, { dir }), (error) => {
      assert.ok(error instanceof c.error, `${c.name}: ${error}`);
      if (c.check) assert.equal(error.check, c.check, c.name);
      if (c.httpStatus) assert.equal(error.httpStatus, c.httpStatus, c.name);
      return true;
    });
    assert.deepEqual(fs.readdirSync(dir), [], c.name);
  }
});

test('a redirect is followed; a wrong file already in place is replaced', async () => {
  const dir = newDir();
  fs.writeFileSync(path.join(dir, 'moved.bin'), 'not a model');
  const file = await ensure({ url: `${base}/moved`, sha256, size: model.length, file: 'moved.bin' }, { dir });
  assert.ok(fs.readFileSync(file).equals(model));
});

test('an abort stops the download with an AbortError and keeps the part for later', async () => {
  const dir = newDir();
  const controller = new AbortController();
  const reason = new Error('user closed the window');
  await assert.rejects(
    ensure(spec('abort.bin'), { dir, signal: controller.signal, onProgress: () => controller.abort(reason) }),
    (error) => error.name === 'AbortError' && error.cause === reason);
  assert.ok(!fs.existsSync(path.join(dir, 'abort.bin')));
  assert.ok(fs.existsSync(path.join(dir, 'abort.bin.part')));
});

test('names and sources that could lead elsewhere are refused before any request', async () => {
  const before = requests.length;
  for (const bad of ['no-such-model', { url: 'file:///etc/passwd', sha256 }, { url: `${base}/model/x`, sha256: 'abc' },
    { url: `${base}/model/x`, sha256, file: '../x.bin' }, { url: `${base}/model/..%2F..%2Fx.bin`, sha256 },
    { url: `${base}/model/x`, sha256, size: -1 }, { url: `${base}/model/.hidden`, sha256 }]) {
    await assert.rejects(ensure(bad, { dir: newDir() }), TypeError, JSON.stringify(bad));
  }
  assert.equal(requests.length, before);
  for (const [name, digest] of Object.entries(PUBLISHED_MODELS)) assert.match(digest, /^[0-9a-f]{40}$/, name);
});

test('the command lists the models and refuses an unknown one', () => {
  const command = path.join(__dirname, '..', 'bin', 'murmurline-models.js');
  const list = spawnSync(process.execPath, [command, 'list'], { encoding: 'utf8' });
  assert.equal(list.status, 0);
  assert.ok(list.stdout.split('\n').includes('base.en'));
  const unknown = spawnSync(process.execPath, [command, 'fetch', 'base.xx', '--dir', newDir()], { encoding: 'utf8' });
  assert.equal(unknown.status, 1);
  assert.match(unknown.stderr, /unknown model "base.xx"/);
});

// ensureModel in another process, sharing the folder; resolves to its exit status and output.
function ensureModelElsewhere(source, dir, env = {}) {
  const script = `require(${JSON.stringify(path.join(__dirname, '..', 'lib', 'models.js'))})
    .ensureModel(${JSON.stringify(source)}, { dir: ${JSON.stringify(dir)} })
    .then((file) => console.log(file), (error) => { console.error(error.name + ': ' + error.message); process.exitCode = 1; });`;
  const child = spawn(process.execPath, ['-e', script], { env: { ...process.env, ...env } });
  let output = '';
  child.stdout.on('data', (data) => { output += data; });
  child.stderr.on('data', (data) => { output += data; });
  return within(new Promise((resolve) => child.on('close', (status) => resolve({ status, output }))), DEADLINE_MS,
    'ensureModel in another process ending');
}

test('calls for one file at once, in one process and in two, put the model in place whole', async () => {
  const dir = newDir();
  const count = () => requests.filter((r) => r.url === '/slow/twice.bin').length;
  const [a, b] = await Promise.all([ensure(spec('twice.bin', {}, 'slow'), { dir }),
    ensure(spec('twice.bin', {}, 'slow'), { dir })]);
  assert.equal(a, b);
  assert.ok(fs.readFileSync(a).equals(model));
  assert.equal(count(), 1, 'calls in one process share one download');

  // Another process: no shared memory, only the folder.
  const other = newDir();
  const [here, there] = await Promise.all([ensure(spec('shared.bin', {}, 'slow'), { dir: other }),
    ensureModelElsewhere(spec('shared.bin', {}, 'slow'), other)]);
  assert.equal(there.status, 0, there.output);
  assert.equal(there.output.trim(), here);
  assert.ok(fs.readFileSync(here).equals(model), 'the model in place is whole');
  assert.deepEqual(fs.readdirSync(other).sort(), ['shared.bin', 'shared.bin.verified'], 'no part left');
});

test('a symbolic link or another kind of file where the model or its part goes is refused, never written through', async () => {
  for (const name of ['model.bin', 'model.bin.part']) {
    const dir = newDir();
    const precious = path.join(newDir(), 'precious.txt');
    fs.writeFileSync(precious, 'the user\'s own file');
    fs.symlinkSync(precious, path.join(dir, name));
    await assert.rejects(ensure(spec('model.bin'), { dir }), ModelStorageError, name);
    assert.equal(fs.readFileSync(precious, 'utf8'), 'the user\'s own file', name);
    assert.ok(fs.lstatSync(path.join(dir, name)).isSymbolicLink(), name);
  }
  const dir = newDir();
  fs.mkdirSync(path.join(dir, 'folder.bin'));
  await assert.rejects(ensure(spec('folder.bin'), { dir }), ModelStorageError);
});

test('servers that answer a resumed download wrongly, or too slowly, never leave a part that blocks the next call', async () => {
  // Ignoring the range is answered at once; a range from elsewhere costs one more request, from zero.
  for (const [kind, ranges] of [['no-range', ['bytes=5000-']], ['range-from-zero', ['bytes=5000-', null]]]) {
    const dir = newDir();
    fs.writeFileSync(path.join(dir, 'resumed.bin.part'), model.subarray(0, 5000));
    const before = requests.length;
    const file = await ensure(spec('resumed.bin', {}, kind), { dir });
    assert.ok(fs.readFileSync(file).equals(model), kind);
    assert.deepEqual(requests.slice(before).map((r) => r.range), ranges, kind);
  }

  // A byte every 100 ms is never idle, but far below the rate asked for.
  const dir = newDir();
  await assert.rejects(ensure(spec('trickle.bin', {}, 'trickle'), { dir, minTransferRate: { bytes: 1000, perMs: 300 } }),
    (error) => error instanceof ModelDownloadError && /fewer than 1000 bytes in 300 ms/.test(error.message));
  const part = fs.statSync(path.join(dir, 'trickle.bin.part'));
  assert.ok(part.size > 0, 'what came is kept for the next call');
  // Fast at first, then a trickle: each window of the rate counts on its own.
  // (Three attempts of about a second each.)
  await assert.rejects(ensure(spec('slowing.bin', {}, 'fast-then-trickle'),
    { dir: newDir(), minTransferRate: { bytes: 1000, perMs: 300 } }, 20000),
  (error) => error instanceof ModelDownloadError && /fewer than 1000 bytes in 300 ms/.test(error.message));
  const file = await ensure(spec('trickle.bin'), { dir });
  assert.ok(fs.readFileSync(file).equals(model));
  await assert.rejects(ensure(spec('x.bin'), { dir, minTransferRate: { bytes: 1, perMs: 0 } }), TypeError);
});

test('a part as long as the model, with no size given, is started again when the server cannot continue it', async () => {
  // A published model comes without a size: a part that reached the model's
  // length but is not the model is answered 416 (no byte left to send).
  const dir = newDir();
  fs.writeFileSync(path.join(dir, 'whole.bin.part'), Buffer.alloc(model.length, 7));
  const before = requests.length;
  const file = await ensure({ url: `${base}/model/whole.bin`, sha256 }, { dir });
  assert.ok(fs.readFileSync(file).equals(model));
  assert.deepEqual(requests.slice(before).map((r) => r.range), [`bytes=${model.length}-`, null]);
  assert.deepEqual(fs.readdirSync(dir).sort(), ['whole.bin', 'whole.bin.verified']);
});

test('a download larger than the free space is refused before it is written, and a full disk is final', async () => {
  const dir = newDir();
  const before = requests.length;
  await assert.rejects(ensure({ url: `${base}/huge/huge.bin`, sha256 }, { dir }),
    (error) => error instanceof ModelStorageError && error.reason === 'noSpace' && error.systemCode === 'ENOSPC');
  assert.equal(requests.length, before + 1, 'not retried');
  assert.deepEqual(fs.readdirSync(dir), []);
});

test('a full disk mid-download is final and leaves no part filling it', { skip: process.getuid() !== 0 && 'needs root for a tmpfs' }, async () => {
  // A 64 kB tmpfs in a mount namespace of the child's own: the model (with no size
  // given and none in the answer) does not fit.
  assert.ok(model.length > 128 * 1024, 'the test model is larger than the disk');
  const dir = newDir();
  const source = { url: `${base}/no-length/full.bin`, sha256 };
  const script = `mount -t tmpfs -o size=64k tmpfs "$1" && "$2" -e "$3"; status=$?; ls -A "$1"; exit $status`;
  const child = spawn('unshare', ['-m', 'sh', '-c', script, 'sh', dir, process.execPath,
    `require(${JSON.stringify(path.join(__dirname, '..', 'lib', 'models.js'))})
      .ensureModel(${JSON.stringify(source)}, { dir: ${JSON.stringify(dir)} })
      .then(() => process.exit(3), (error) => { console.log(error.name, error.systemCode); process.exit(1); });`]);
  let output = '';
  child.stdout.on('data', (data) => { output += data; });
  child.stderr.on('data', (data) => { output += data; });
  const status = await within(new Promise((resolve) => child.on('close', resolve)), DEADLINE_MS,
    'the download onto a full disk ending');
  assert.equal(status, 1, output);
  assert.equal(output.trim(), 'ModelStorageError ENOSPC', 'refused as a full disk, and the folder left empty');
});

test('an https download is never redirected to http', async () => {
  const dir = newDir();
  const key = path.join(dir, 'key.pem');
  const cert = path.join(dir, 'cert.pem');
  const made = spawnSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes',
    '-keyout', key, '-out', cert, '-days', '1', '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1'],
  { encoding: 'utf8' });
  assert.equal(made.status, 0, made.stderr);
  const secure = require('node:https').createServer({ key: fs.readFileSync(key), cert: fs.readFileSync(cert) },
    (req, res) => res.writeHead(302, { location: `${base}/model/down.bin` }).end());
  await within(new Promise((resolve) => secure.listen(0, '127.0.0.1', resolve)), DEADLINE_MS, 'the https server listening');
  try {
    const before = requests.length;
    const { status, output } = await ensureModelElsewhere(
      { url: `https://127.0.0.1:${secure.address().port}/down.bin`, sha256 }, path.join(dir, 'models'),
      { NODE_EXTRA_CA_CERTS: cert });
    assert.equal(status, 1, output);
    assert.match(output, /ModelDownloadError: refused a redirect from https:\/\/127\.0\.0\.1:\d+\/down\.bin to http:/);
    assert.equal(requests.length, before, 'the http server was never asked');
  } finally {
    secure.closeAllConnections();
    secure.close();
  }
});

// Bytes this process has read (every read, from any file or socket), from the kernel's count.
const bytesRead = () => Number(/^rchar: (\d+)$/m.exec(fs.readFileSync('/proc/self/io', 'utf8'))[1]);
const countsReads = fs.existsSync('/proc/self/io');
const readsCounted = { skip: !countsReads && 'the kernel\'s count of reads is in /proc' };

// What ensureModel of a model in place read of it, beyond the caller's own read, and fetched.
async function readsOfModel(source, dir, what = 'the model in place') {
  const before = bytesRead();
  const requestsBefore = requests.length;
  const file = await ensure(source, { dir });
  assert.ok(fs.readFileSync(file).equals(model), what);
  return { file, read: bytesRead() - before - model.length, requests: requests.length - requestsBefore };
}

test('a model verified once is read again only when it changed or was replaced', readsCounted, async () => {
  const dir = newDir();
  const file = await ensure(spec('kept.bin'), { dir });
  const readsOf = async (what) => {
    const reads = await readsOfModel(spec('kept.bin'), dir, what);
    assert.equal(reads.file, file, what);
    return reads;
  };
  // (readsOf subtracts the test's own read of the file.)
  const unchanged = await readsOf('unchanged');
  assert.ok(unchanged.read < 8192, `an unchanged model was read again: ${unchanged.read} bytes`);
  assert.equal(unchanged.requests, 0);

  // Touched: the same bytes, a new change time; read again, found right, not fetched.
  fs.appendFileSync(file, 'x');
  fs.truncateSync(file, model.length);
  const touched = await readsOf('touched');
  assert.ok(touched.read >= model.length, 'a changed model must be read again');
  assert.equal(touched.requests, 0);
  assert.ok((await readsOf('touched, then unchanged')).read < 8192, 'the new record serves');

  // Corrupted in place, or replaced by another file: verified again; the wrong one fetched anew.
  const fd = fs.openSync(file, 'r+');
  fs.writeSync(fd, Buffer.from([model[100] ^ 0xff]), 0, 1, 100);
  fs.closeSync(fd);
  assert.equal((await readsOf('corrupted')).requests, 1, 'a corrupted model is fetched again');
  // Rewritten in place at the same size with its modification time set back
  // (touch -r, cp -p, rsync -t): only the change time tells.
  const times = path.join(newDir(), 'times');
  fs.writeFileSync(times, '');
  assert.equal(spawnSync('touch', ['-r', file, times]).status, 0);
  const rewrite = fs.openSync(file, 'r+');
  fs.writeSync(rewrite, Buffer.from([model[200] ^ 0xff]), 0, 1, 200);
  fs.closeSync(rewrite);
  assert.equal(spawnSync('touch', ['-r', times, file]).status, 0);
  assert.equal(fs.statSync(file, { bigint: true }).mtimeNs, fs.statSync(times, { bigint: true }).mtimeNs);
  assert.equal((await readsOf('rewritten, its time set back')).requests, 1, 'a rewritten model is fetched again');
  fs.copyFileSync(file, `${file}.copy`);
  fs.renameSync(`${file}.copy`, file);
  const replaced = await readsOf('replaced');
  assert.ok(replaced.read >= model.length, 'a replaced model must be read again');
  assert.equal(replaced.requests, 0);

  // A record that is a link, or not a record, is no record.
  const record = `${file}.verified`;
  fs.renameSync(record, `${record}.real`);
  fs.symlinkSync(`${record}.real`, record);
  assert.ok((await readsOf('a linked record')).read >= model.length);
  fs.writeFileSync(record, '{"check":');
  assert.ok((await readsOf('a broken record')).read >= model.length);
});

/**
 * Runs `body` while the first chunk any hash takes is followed by `write()`:
 * another writer changing the file in the middle of its check, after the
 * bytes it changes were read, so that the digest still matches.
 */
async function writtenDuringTheHash(write, body) {
  const { createHash } = crypto;
  crypto.createHash = (...args) => {
    const hash = createHash(...args);
    const update = hash.update.bind(hash);
    hash.update = (chunk, ...rest) => {
      if (write) write();
      write = null;
      return update(chunk, ...rest);
    };
    return hash;
  };
  try {
    return await body();
  } finally {
    crypto.createHash = createHash;
  }
}

/** Changes byte 10 of `file` in place, the size kept. */
function corruptInPlace(file) {
  const fd = fs.openSync(file, 'r+');
  fs.writeSync(fd, Buffer.from([model[10] ^ 0xff]), 0, 1, 10);
  fs.closeSync(fd);
}

test('a model written during its check is neither trusted nor recorded, in place or just downloaded', async () => {
  // In place without a record: the write lands after its bytes were read.
  const dir = newDir();
  const file = path.join(dir, 'racing.bin');
  fs.writeFileSync(file, model);
  // Change times move by the clock's tick: the write below must fall in a later one.
  await sleep(50);
  const before = requests.length;
  assert.equal(await writtenDuringTheHash(() => corruptInPlace(file), () => ensure(spec('racing.bin'), { dir })), file);
  assert.equal(requests.length, before + 1, 'a model written during its check is fetched anew');
  assert.ok(fs.readFileSync(file).equals(model), 'the model in place is the one verified');
  if (countsReads) {
    assert.ok((await readsOfModel(spec('racing.bin'), dir)).read < 8192, 'what was fetched anew is recorded');
  }

  // Just downloaded: a write into the part while it is hashed puts nothing in place.
  const fresh = newDir();
  await assert.rejects(writtenDuringTheHash(() => {
    const [part] = fs.readdirSync(fresh).filter((name) => name.startsWith('raced.bin.part-'));
    corruptInPlace(path.join(fresh, part));
  }, () => ensure(spec('raced.bin'), { dir: fresh })), (error) => {
    assert.ok(error instanceof ModelStorageError, String(error));
    assert.match(error.message, /was changed or replaced while it was verified/);
    return true;
  });
  assert.deepEqual(fs.readdirSync(fresh), [], 'nothing in place, no part, no record');
});

/** Runs `body` with the hub at `endpoint`, as HF_ENDPOINT names a mirror. */
async function withHub(endpoint, body) {
  const before = process.env.HF_ENDPOINT;
  process.env.HF_ENDPOINT = endpoint;
  try {
    return await body();
  } finally {
    if (before === undefined) delete process.env.HF_ENDPOINT;
    else process.env.HF_ENDPOINT = before;
  }
}

// A hub that refuses the published files and serves `body` for every other path.
async function startHub(body) {
  const asked = [];
  const hub = http.createServer((req, res) => {
    asked.push(req.url);
    if (req.url.startsWith('/ggerganov/')) res.writeHead(403).end();
    else res.writeHead(200, { 'content-length': body.length }).end(body);
  });
  hub.listen(0, '127.0.0.1');
  await once(hub, 'listening');
  return { asked, endpoint: `http://127.0.0.1:${hub.address().port}`, close: () => new Promise((resolve) => hub.close(resolve)) };
}

test('a published name the hub does not serve, and that has no weights to convert, says what to do', async () => {
  const hub = await startHub(Buffer.from('x'));
  try {
    const dir = newDir();
    await withHub(hub.endpoint, () => assert.rejects(ensure('medium', { dir }),
      (error) => error instanceof ModelDownloadError && error.httpStatus === 403 && /download the model yourself/.test(error.message)));
    assert.deepEqual(fs.readdirSync(dir), []);
    assert.deepEqual(hub.asked, ['/ggerganov/whisper.cpp/resolve/main/ggml-medium.bin']);
  } finally {
    await hub.close();
  }
});

test('when the hub serves weights that are not the pinned ones, nothing is converted and nothing is left', async () => {
  const hub = await startHub(Buffer.from('{"model_type": "whisper"}'));
  try {
    const dir = newDir();
    await withHub(hub.endpoint, () => assert.rejects(ensure('tiny.en', { dir }),
      (error) => error instanceof ModelDigestError && /config\.json has 25 bytes, not 1937/.test(error.message)));
    assert.deepEqual(fs.readdirSync(dir), []);
    assert.match(hub.asked[1], /^\/openai\/whisper-tiny\.en\/resolve\/[0-9a-f]{40}\/config\.json$/);
  } finally {
    await hub.close();
  }
});

test('with no hub to reach, a named model is a download error that says what to do, and nothing is left', async () => {
  const closed = http.createServer();
  closed.listen(0, '127.0.0.1');
  await once(closed, 'listening');
  const endpoint = `http://127.0.0.1:${closed.address().port}`;
  await new Promise((resolve) => closed.close(resolve));
  const dir = newDir();
  await withHub(endpoint, () => assert.rejects(ensure('tiny.en', { dir }), (error) => {
    assert.ok(error instanceof ModelDownloadError && error.httpStatus === null && /ECONNREFUSED/.test(error.message), String(error));
    assert.ok(error.message.endsWith('; the model hub cannot be reached from here: connect to the network, set HF_ENDPOINT '
      + `to a mirror, or put the file (sha1 ${PUBLISHED_MODELS['tiny.en']}) at ${path.join(dir, 'ggml-tiny.en.bin')}; `
      + 'for tests, a packaged model needs no network (@murmurline/model-spoken-words)'), error.message);
    return true;
  }));
  assert.deepEqual(fs.readdirSync(dir), []);
});

test('the progress bar draws on a terminal, redrawn only as the percentage moves, and not at all elsewhere', () => {
  const { progressBar } = require('../lib/progress_bar');
  assert.equal(progressBar({ isTTY: false, write: () => assert.fail('wrote to a pipe') }), undefined);
  const written = [];
  const bar = progressBar({ isTTY: true, write: (text) => written.push(text) });
  const MiB = 2 ** 20;
  for (const received of [0, MiB / 1000, MiB / 2, MiB / 2 + 1, MiB]) bar({ received, total: MiB });
  bar({ stage: 'convert', received: 1, total: 4 });
  assert.deepEqual(written, [
    `\rdownloading [${'.'.repeat(30)}] 0% 0.0/1.0 MiB`, `\rdownloading [${'#'.repeat(15)}${'.'.repeat(15)}] 50% 0.5/1.0 MiB`,
    `\rdownloading [${'#'.repeat(30)}] 100% 1.0/1.0 MiB`, '\n', `\rconverting [${'#'.repeat(8)}${'.'.repeat(22)}] 25% 0.0/0.0 MiB`]);
});

test('the catalogue gives each model\'s size, languages and digest for a picker', () => {
  assert.deepEqual(MODEL_CATALOGUE.filter((m) => m.check === 'sha1').map((m) => m.name).sort(), Object.keys(PUBLISHED_MODELS).sort());
  for (const model of MODEL_CATALOGUE) {
    assert.ok(model.sizeMiB > 0, model.name);
    if (model.check === 'sha1') assert.equal(model.digest, PUBLISHED_MODELS[model.name], model.name);
  }
  const sizes = MODEL_CATALOGUE.map((m) => m.sizeMiB);
  assert.deepEqual(sizes, [...sizes].sort((a, b) => a - b), 'smallest first');
  const byName = Object.fromEntries(MODEL_CATALOGUE.map((m) => [m.name, m]));
  assert.deepEqual([byName['base.en'].englishOnly, byName.base.englishOnly, byName['small.en-tdrz'].englishOnly,
    byName['large-v3'].englishOnly], [true, false, true, false]);
  assert.deepEqual([byName['spoken-words'].package, byName['spoken-words'].englishOnly, byName['spoken-words'].sizeMiB],
    ['@murmurline/model-spoken-words', true, 16.1]);
  assert.equal(byName.small.convertible, true);
  assert.equal(byName['large-v3'].convertible, false);
});

test('the language codes are the recognition library\'s own, in its order', () => {
  // The library's table (src/whisper.cpp's g_lang) in the pinned source the build uses.
  const source = fs.readFileSync(path.join(__dirname, '..', '..', '..', 'third_party', 'whisper.cpp', 'src', 'whisper.cpp'), 'utf8');
  const table = source.slice(source.indexOf('g_lang = {'), source.indexOf('};', source.indexOf('g_lang = {')));
  const library = [...table.matchAll(/\{\s*"([a-z]+)",\s*\{\s*(\d+),\s*"([^"]+)"/g)]
    .sort((a, b) => Number(a[2]) - Number(b[2])).map((m) => [m[1], m[3]]);
  assert.equal(library.length, 100);
  assert.deepEqual(Object.entries(LANGUAGES), library);
});
