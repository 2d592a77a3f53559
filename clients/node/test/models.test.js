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
const { ensureModel, ModelDownloadError, ModelDigestError, PUBLISHED_MODELS } = require('../lib/models');
const { testModel } = require('./helpers');

const model = fs.readFileSync(testModel('hello.bin', [' Hello', ' world.']));
const sha256 = crypto.createHash('sha256').update(model).digest('hex');
const requests = [];
// Paths whose next responses stop after this many bytes, one entry per response.
const cuts = new Map();
let server;
let base;

// Sends `bytes` from where the Range header asks, cut off when the path says so.
function sendModel(req, res, bytes) {
  const range = /^bytes=(\d+)-$/.exec(req.headers.range || '');
  const start = range ? Number(range[1]) : 0;
  if (start >= bytes.length) {
    res.writeHead(416).end();
    return;
  }
  const body = bytes.subarray(start);
  res.writeHead(range ? 206 : 200, {
    'content-length': body.length,
    ...(range ? { 'content-range': `bytes ${start}-${bytes.length - 1}/${bytes.length}` } : {}),
  });
  const cut = (cuts.get(req.url) || []).shift();
  if (cut === undefined) res.end(body);
  else res.write(body.subarray(0, cut), () => res.socket.destroy());
}

before(async () => {
  server = http.createServer((req, res) => {
    requests.push({ url: req.url, range: req.headers.range || null });
    if (req.url.startsWith('/model/')) sendModel(req, res, model);
    else if (req.url === '/moved') res.writeHead(302, { location: '/model/moved.bin' }).end();
    else if (req.url === '/loop') res.writeHead(302, { location: '/loop' }).end();
    else res.writeHead(404).end('not here');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  base = `http://127.0.0.1:${server.address().port}`;
});
after(() => server.close());

const newDir = () => fs.mkdtempSync(path.join(os.tmpdir(), 'murmurline-models-'));
const spec = (name, extra = {}) => ({ url: `${base}/model/${name}`, sha256, size: model.length, ...extra });

test('a model is downloaded, verified and moved into place; a second call only checks it', async () => {
  const dir = newDir();
  const progress = [];
  const file = await ensureModel(spec('good.bin'), { dir, onProgress: (p) => progress.push(p) });
  assert.equal(file, path.join(dir, 'good.bin'));
  assert.ok(fs.readFileSync(file).equals(model));
  assert.deepEqual(fs.readdirSync(dir), ['good.bin'], 'no partial file left');
  assert.deepEqual(progress.at(-1), { received: model.length, total: model.length });
  const before = requests.length;
  assert.equal(await ensureModel(spec('good.bin'), { dir }), file);
  assert.equal(requests.length, before, 'a model in place is not fetched again');
});

test('an interrupted download continues where it stopped, and nothing is in place until it is whole', async () => {
  const dir = newDir();
  const half = Math.floor(model.length / 2);
  // Within one call: the first response is cut, the next attempt asks for the rest.
  cuts.set('/model/once.bin', [half]);
  await ensureModel(spec('once.bin'), { dir });
  assert.deepEqual(requests.filter((r) => r.url === '/model/once.bin').map((r) => r.range), [null, `bytes=${half}-`]);

  // Every attempt of a call cut: the call fails, the part waits, the next call finishes it.
  cuts.set('/model/cut.bin', [1000, 1000, 1000]);
  await assert.rejects(ensureModel(spec('cut.bin'), { dir }), ModelDownloadError);
  assert.ok(!fs.existsSync(path.join(dir, 'cut.bin')));
  assert.equal(fs.statSync(path.join(dir, 'cut.bin.part')).size, 3000);
  assert.ok(fs.readFileSync(await ensureModel(spec('cut.bin'), { dir })).equals(model));
  assert.equal(requests.filter((r) => r.url === '/model/cut.bin').at(-1).range, 'bytes=3000-');

  // A part that does not belong to the model (another file's bytes): the digest fails, it starts again.
  fs.writeFileSync(path.join(dir, 'stale.bin.part'), Buffer.alloc(5000, 7));
  assert.ok(fs.readFileSync(await ensureModel(spec('stale.bin'), { dir })).equals(model));
});

test('what is not the model asked for is refused, and nothing is left where the program would load it', async () => {
  const cases = [
    { name: 'a digest mismatch', model: spec('digest.bin', { sha256: '0'.repeat(64) }), error: ModelDigestError, check: 'sha256' },
    { name: 'a size mismatch', model: spec('size.bin', { size: model.length + 1 }), error: ModelDigestError, check: 'size' },
    { name: 'larger than its size', model: spec('large.bin', { size: model.length - 1 }), error: ModelDigestError, check: 'size' },
    { name: 'a 404', model: { url: `${base}/nothing.bin`, sha256 }, error: ModelDownloadError, status: 404 },
    { name: 'a redirect loop', model: { url: `${base}/loop`, sha256, file: 'loop.bin' }, error: ModelDownloadError },
  ];
  for (const c of cases) {
    const dir = newDir();
    await assert.rejects(ensureModel(c.model, { dir }), (error) => {
      assert.ok(error instanceof c.error, `${c.name}: ${error}`);
      if (c.check) assert.equal(error.check, c.check, c.name);
      if (c.status) assert.equal(error.status, c.status, c.name);
      return true;
    });
    assert.deepEqual(fs.readdirSync(dir), [], c.name);
  }
});

test('a redirect is followed; a wrong file already in place is replaced', async () => {
  const dir = newDir();
  fs.writeFileSync(path.join(dir, 'moved.bin'), 'not a model');
  const file = await ensureModel({ url: `${base}/moved`, sha256, size: model.length, file: 'moved.bin' }, { dir });
  assert.ok(fs.readFileSync(file).equals(model));
});

test('an abort stops the download with an AbortError and keeps the part for later', async () => {
  const dir = newDir();
  const controller = new AbortController();
  const reason = new Error('user closed the window');
  await assert.rejects(
    ensureModel(spec('abort.bin'), { dir, signal: controller.signal, onProgress: () => controller.abort(reason) }),
    (error) => error.name === 'AbortError' && error.cause === reason);
  assert.ok(!fs.existsSync(path.join(dir, 'abort.bin')));
  assert.ok(fs.existsSync(path.join(dir, 'abort.bin.part')));
});

test('names and sources that could lead elsewhere are refused before any request', async () => {
  const before = requests.length;
  for (const bad of ['no-such-model', { url: 'file:///etc/passwd', sha256 }, { url: `${base}/model/x`, sha256: 'abc' },
    { url: `${base}/model/x`, sha256, file: '../x.bin' }, { url: `${base}/model/..%2F..%2Fx.bin`, sha256 },
    { url: `${base}/model/x`, sha256, size: -1 }, { url: `${base}/model/.hidden`, sha256 }]) {
    await assert.rejects(ensureModel(bad, { dir: newDir() }), TypeError, JSON.stringify(bad));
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
