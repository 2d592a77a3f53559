'use strict';
// Whisper models for murmurline: downloaded once into a folder, verified, and
// only then put where the program loads them.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const http = require('node:http');
const https = require('node:https');
const crypto = require('node:crypto');
const { AbortError } = require('./errors');
const { isRecordedAsVerified, recordVerified } = require('./verification_record');
const { ModelStorageError, unsafeFileError, openRegular, uniqueSibling } = require('./model_storage');

/** Where the recognition library's maintainers publish its models. */
const PUBLISHED_MODEL_BASE = 'https://huggingface.co/ggerganov/whisper.cpp/resolve/main/';

/**
 * The library's published models, with the SHA-1 digests its documentation
 * gives for them (models/README.md of whisper.cpp); for a model of your own
 * choosing, give ensureModel its URL, SHA-256 and size.
 */
const PUBLISHED_MODELS = Object.freeze({
  tiny: 'bd577a113a864445d4c299885e0cb97d4ba92b5f',
  'tiny.en': 'c78c86eb1a8faa21b369bcd33207cc90d64ae9df',
  base: '465707469ff3a37a2b9b8d8f89f2f99de7299dac',
  'base.en': '137c40403d78fd54d454da0f9bd998f78703390c',
  small: '55356645c2b361a969dfd0ef2c5a50d530afd8d5',
  'small.en': 'db8a495a91d927739e50b3fc1cc4c6b8f6c2d022',
  'small.en-tdrz': 'b6c6e7e89af1a35c08e6de56b66ca6a02a2fdfa1',
  medium: 'fd9727b6e1217c2f614f9b698455c4ffd82463b4',
  'medium.en': '8c30f0e44ce9560643ebd10bbe50cd20eafd3723',
  'large-v1': 'b1caaf735c4cc1429223d5a74f0f4d0b9b59a299',
  'large-v2': '0f4c8e34f21cf1a914c59d8b3ce882345ad349d6',
  'large-v2-q5_0': '00e39f2196344e901b3a2bd5814807a769bd1630',
  'large-v3': 'ad82bf6a9043ceed055076d0fd39f5f186ff8062',
  'large-v3-q5_0': 'e6e2ed78495d403bef4b7cff42ef4aaadcfea8de',
  'large-v3-turbo': '4af2b29d7ec73d781377bfd1758ca957a807e941',
  'large-v3-turbo-q5_0': 'e050f7970618a659205450ad97eb95a18d69c9ee',
});

/** Larger than any published model (large-v3: 3.1 GB): a download without a given size stops there. */
const MAX_MODEL_BYTES = 4 * 1024 ** 3;
const MAX_REDIRECTS = 5;
/** A download that gets no data for this long is cut off (and resumed on the next attempt). */
const IDLE_TIMEOUT_MS = 30000;
/**
 * A download slower than this is cut off too: a server that trickles a byte at a
 * time is never idle, and would hold the call for ever.
 */
const MIN_TRANSFER_RATE = Object.freeze({ bytes: 64 * 1024, perMs: 30000 });
/** Tries per call: each resumes where the one before stopped. */
const ATTEMPTS = 3;

/** The server refused the model or the connection failed; `status` is the HTTP status, if there was one. */
class ModelDownloadError extends Error {
  constructor(message, { url, status = null, cause } = {}) {
    super(message, { cause });
    this.name = 'ModelDownloadError';
    this.url = url;
    this.status = status;
  }
}

/** What was downloaded is not the model asked for (`check`: 'sha256', 'sha1' or 'size'). */
class ModelDigestError extends Error {
  constructor(message, { check, expected, actual }) {
    super(message);
    this.name = 'ModelDigestError';
    this.check = check;
    this.expected = expected;
    this.actual = actual;
  }
}

/** The folder models go to by default: $MURMURLINE_MODELS, else the user's cache folder. */
function defaultModelDir() {
  if (process.env.MURMURLINE_MODELS) return process.env.MURMURLINE_MODELS;
  const cache = process.platform === 'darwin' ? path.join(os.homedir(), 'Library', 'Caches')
    : process.env.XDG_CACHE_HOME || path.join(os.homedir(), '.cache');
  return path.join(cache, 'murmurline', 'models');
}

// A file name for the models folder: no folders, nothing hidden.
function checkFileName(name) {
  if (typeof name !== 'string' || !/^[A-Za-z0-9_][A-Za-z0-9._-]{0,200}$/.test(name)) {
    throw new TypeError(`not a model file name: ${JSON.stringify(name)}`);
  }
  return name;
}

/** What to fetch: { url, file, check, digest, size } for a published name or a { url, sha256, size } object. */
function modelSource(model) {
  if (typeof model === 'string') {
    if (!Object.hasOwn(PUBLISHED_MODELS, model)) {
      throw new TypeError(`unknown model ${JSON.stringify(model)}; known: ${Object.keys(PUBLISHED_MODELS).join(', ')}`);
    }
    const file = `ggml-${model}.bin`;
    return { url: PUBLISHED_MODEL_BASE + file, file, check: 'sha1', digest: PUBLISHED_MODELS[model], size: null };
  }
  if (!model || typeof model !== 'object') throw new TypeError('a model is a published name or { url, sha256, size }');
  let url;
  try {
    url = new URL(model.url);
  } catch {
    throw new TypeError(`not a URL: ${JSON.stringify(model.url)}`);
  }
  if (url.protocol !== 'https:' && url.protocol !== 'http:') throw new TypeError(`not an http(s) URL: ${url.href}`);
  if (typeof model.sha256 !== 'string' || !/^[0-9a-f]{64}$/i.test(model.sha256)) {
    throw new TypeError('sha256 must be 64 hexadecimal digits');
  }
  if (model.size !== undefined && (!Number.isSafeInteger(model.size) || model.size < 1)) {
    throw new TypeError('size must be a positive integer of bytes');
  }
  const file = checkFileName(model.file !== undefined ? model.file : path.posix.basename(url.pathname));
  return { url: url.href, file, check: 'sha256', digest: model.sha256.toLowerCase(), size: model.size ?? null };
}

function checkTransferRate(rate) {
  if (!rate || typeof rate !== 'object' || !Number.isSafeInteger(rate.bytes) || rate.bytes < 0
      || !Number.isSafeInteger(rate.perMs) || rate.perMs < 1) {
    throw new TypeError('minTransferRate must be { bytes, perMs }: whole numbers, perMs at least 1');
  }
}

// One GET, following redirects (never from https to http); resolves to the response.
function request(url, headers, signal, redirectsLeft = MAX_REDIRECTS) {
  return new Promise((resolve, reject) => {
    const target = new URL(url);
    const client = target.protocol === 'https:' ? https : http;
    const req = client.get(target, { headers, signal }, (response) => {
      const { statusCode, headers: responseHeaders } = response;
      if ([301, 302, 303, 307, 308].includes(statusCode) && responseHeaders.location) {
        response.resume();
        const next = new URL(responseHeaders.location, target);
        if (redirectsLeft === 0) return reject(new ModelDownloadError(`too many redirects from ${url}`, { url }));
        if (next.protocol !== 'https:' && (next.protocol !== 'http:' || target.protocol === 'https:')) {
          return reject(new ModelDownloadError(`refused a redirect from ${target.href} to ${next.href}`,
            { url, status: statusCode }));
        }
        return resolve(request(next.href, headers, signal, redirectsLeft - 1));
      }
      resolve(response);
    });
    req.setTimeout(IDLE_TIMEOUT_MS, () => req.destroy(new Error(`no data for ${IDLE_TIMEOUT_MS / 1000} s`)));
    req.on('error', reject);
  });
}

// The digest of what the open file `fd` holds, read through the descriptor itself.
async function hashOpenFile(fd, algorithm) {
  const hash = crypto.createHash(algorithm);
  const stream = fs.createReadStream(null, { fd, start: 0, autoClose: false });
  for await (const chunk of stream) hash.update(chunk);
  return hash.digest('hex');
}

// The space free for this user below `dir`, or null when the system cannot say.
function freeBytes(dir) {
  if (typeof fs.statfsSync !== 'function') return null;
  try {
    const stats = fs.statfsSync(dir);
    return stats.bavail * stats.bsize;
  } catch {
    return null;
  }
}

function noSpace(part, cause) {
  return new ModelStorageError(`the disk holding ${path.dirname(part)} is full`, { path: part, code: 'ENOSPC', cause });
}

/**
 * One attempt: continues `part` (open as `fd`) from where it stops, when the
 * server can, else starts it again. Throws when the attempt did not get the
 * whole file.
 */
async function download(source, part, fd, { signal, onProgress, minTransferRate }) {
  let offset = fs.fstatSync(fd).size;
  if (source.size !== null && offset > source.size) offset = 0;
  const response = await request(source.url, offset > 0 ? { range: `bytes=${offset}-` } : {}, signal);
  let rateTimer = null;
  try {
    const range = /^bytes (\d+)-/.exec(response.headers['content-range'] || '');
    if (response.statusCode === 206 && offset > 0) {
      if (!range || Number(range[1]) !== offset) {
        // Not the rest of the file: the part is worth nothing, the next attempt starts from zero.
        fs.ftruncateSync(fd, 0);
        throw new Error(`the server answered a request from byte ${offset} with ${range ? `byte ${range[1]}` : 'no range'}`);
      }
    } else if (response.statusCode === 200) {
      offset = 0;
    } else if (response.statusCode === 416) {
      // The part reaches the end or beyond and is not the model: the next attempt starts again.
      fs.ftruncateSync(fd, 0);
      throw new Error('the server could not continue the download');
    } else {
      throw new ModelDownloadError(`${source.url}: HTTP ${response.statusCode}`, { url: source.url, status: response.statusCode });
    }
    const length = Number(response.headers['content-length']);
    const total = source.size ?? (Number.isSafeInteger(length) ? offset + length : null);
    const free = freeBytes(path.dirname(part));
    if (total !== null && free !== null && free < total - offset) {
      throw noSpace(part, new Error(`${total - offset} bytes needed, ${free} free`));
    }
    const limit = source.size ?? MAX_MODEL_BYTES;
    fs.ftruncateSync(fd, offset);
    let received = offset;
    let inWindow = 0;
    rateTimer = setInterval(() => {
      if (inWindow < minTransferRate.bytes) {
        response.destroy(new Error(`fewer than ${minTransferRate.bytes} bytes in ${minTransferRate.perMs} ms`));
      }
      inWindow = 0;
    }, minTransferRate.perMs);
    for await (const chunk of response) {
      if (received + chunk.length > limit) {
        throw new ModelDigestError(`${source.url} is larger than ${limit} bytes`, { check: 'size', expected: limit, actual: received + chunk.length });
      }
      try {
        fs.writeSync(fd, chunk, 0, chunk.length, received);
      } catch (error) {
        if (error.code === 'ENOSPC' || error.code === 'EDQUOT') throw noSpace(part, error);
        throw error;
      }
      received += chunk.length;
      inWindow += chunk.length;
      if (onProgress) onProgress({ received, total });
    }
    fs.fsyncSync(fd);
    if (!response.complete || (Number.isSafeInteger(length) && received < offset + length)) {
      throw new ModelDownloadError(`the connection ended after ${received} bytes of ${source.url}`, { url: source.url });
    }
    if (source.size !== null && received !== source.size) {
      throw new ModelDigestError(`${source.url} has ${received} bytes, not ${source.size}`, { check: 'size', expected: source.size, actual: received });
    }
    return { resumed: offset > 0 };
  } finally {
    clearInterval(rateTimer);
    response.destroy();
  }
}

// Makes a rename into `dir` survive a power cut.
function syncFolder(dir) {
  try {
    const handle = fs.openSync(dir, 'r');
    try {
      fs.fsyncSync(handle);
    } finally {
      fs.closeSync(handle);
    }
  } catch {
    // Not every system opens folders; the rename itself is still atomic.
  }
}

// Whether the process `pid` of this machine still runs.
function isRunning(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (error) {
    return error.code === 'EPERM';
  }
}

/**
 * Each call downloads into a part file of its own, FILE.part-PID-RANDOM, so
 * that no two writers ever share one. An interrupted download is left as
 * FILE.part; the next call takes it over by renaming it to its own name, which
 * only one call can do. Parts of processes that died are removed.
 */
function claimPart(dir, file) {
  const shared = path.join(dir, `${file}.part`);
  const own = uniqueSibling(shared);
  const pattern = new RegExp(`^${file.replace(/[.]/g, '\\.')}\\.part-(\\d+)-[0-9a-f]{12}$`);
  for (const name of fs.readdirSync(dir)) {
    const match = pattern.exec(name);
    if (!match || isRunning(Number(match[1]))) continue;
    const stale = path.join(dir, name);
    const stats = fs.lstatSync(stale, { throwIfNoEntry: false });
    if (stats && !unsafeFileError(stale, stats)) fs.rmSync(stale, { force: true });
  }
  // Checked before it is taken over: what is not safe to use stays where it is.
  const stats = fs.lstatSync(shared, { throwIfNoEntry: false });
  const unsafe = stats && unsafeFileError(shared, stats);
  if (unsafe) throw unsafe;
  if (stats) {
    try {
      fs.renameSync(shared, own);
    } catch (error) {
      if (error.code !== 'ENOENT') throw error;  // another call took it first
    }
  }
  const fd = openRegular(own, fs.constants.O_RDWR | fs.constants.O_CREAT);
  return { own, shared, fd };
}

// The model already in place, if it is there, safe to use and the one asked for:
// read whole only when it changed since it was last verified.
async function verifiedTarget(source, target) {
  let fd;
  try {
    fd = openRegular(target, fs.constants.O_RDONLY);
  } catch (error) {
    if (error.code === 'ENOENT') return false;
    throw error;
  }
  try {
    if (isRecordedAsVerified(target, fd, source)) return true;
    if ((await hashOpenFile(fd, source.check)) !== source.digest) return false;
    recordVerified(target, fd, source);
    return true;
  } finally {
    fs.closeSync(fd);
  }
}

// Downloads, verifies and moves into place; `part` from claimPart.
async function fetchModel(source, target, { own, shared, fd }, { signal, onProgress, minTransferRate }) {
  let lastError = null;
  let kept = true;  // the part holds what came so far, for the next call to continue
  try {
    for (let attempt = 0; attempt < ATTEMPTS; attempt += 1) {
      if (signal && signal.aborted) break;
      let result;
      try {
        result = await download(source, own, fd, { signal, onProgress, minTransferRate });
      } catch (error) {
        if (error instanceof ModelDigestError || error instanceof ModelStorageError) {
          kept = false;
          throw error;
        }
        if (error instanceof ModelDownloadError && error.status !== null) throw error;
        lastError = error;
        continue;
      }
      // What is checked is what the file holds, read back through the descriptor that wrote it.
      const digest = await hashOpenFile(fd, source.check);
      if (digest === source.digest) {
        kept = false;
        fs.renameSync(own, target);
        const placed = fs.lstatSync(target, { throwIfNoEntry: false });
        const written = fs.fstatSync(fd);
        if (!placed || placed.ino !== written.ino || placed.dev !== written.dev) {
          throw new ModelStorageError(`${target} was replaced while it was put in place`, { path: target });
        }
        recordVerified(target, fd, source);
        syncFolder(path.dirname(target));
        return target;
      }
      // A resumed download may have continued a part that was already wrong: once more from the start.
      fs.ftruncateSync(fd, 0);
      if (!result.resumed) {
        kept = false;
        throw new ModelDigestError(`${source.url} does not match its ${source.check} digest`,
          { check: source.check, expected: source.digest, actual: digest });
      }
    }
  } finally {
    if (kept && fs.fstatSync(fd).size === 0) kept = false;
    fs.closeSync(fd);
    if (kept) fs.renameSync(own, shared);
    else fs.rmSync(own, { force: true });
  }
  if (signal && signal.aborted) throw new AbortError('the model download was aborted', { cause: signal.reason });
  if (lastError instanceof ModelDownloadError) throw lastError;
  throw new ModelDownloadError(`${source.url}: ${lastError.message}`, { url: source.url, cause: lastError });
}

// Downloads under way in this process, by destination: a second call waits for the first.
const downloads = new Map();

function untilSettled(promise, signal) {
  return new Promise((resolve, reject) => {
    const aborted = () => reject(new AbortError('the model download was aborted', { cause: signal.reason }));
    if (signal) {
      if (signal.aborted) return aborted();
      signal.addEventListener('abort', aborted, { once: true });
    }
    promise.then(() => {}, () => {}).then(() => {
      if (signal) signal.removeEventListener('abort', aborted);
      resolve();
    });
  });
}

/**
 * The path of `model` in `dir`, downloaded first when it is not there yet.
 * The download goes to a part file of the call's own, continues an
 * interrupted one where it can, and is moved to FILE only once the size and
 * the digest of what the file holds match; so the program never finds a
 * partial or wrong model under the model's name. Symbolic links and other
 * users' files in the folder are refused, never written through. What was
 * verified is recorded beside the model (FILE.verified), so that a later call
 * reads the model again only when it changed.
 */
async function ensureModel(model, { dir = defaultModelDir(), signal, onProgress, minTransferRate = MIN_TRANSFER_RATE } = {}) {
  const source = modelSource(model);
  checkTransferRate(minTransferRate);
  fs.mkdirSync(dir, { recursive: true });
  const target = path.join(dir, source.file);
  const key = path.resolve(target);

  for (let running = downloads.get(key); running; running = downloads.get(key)) await untilSettled(running, signal);
  // Registered before anything is awaited, so that a call arriving meanwhile waits for this one.
  const work = (async () => {
    if (await verifiedTarget(source, target)) return target;
    if (signal && signal.aborted) throw new AbortError('the model download was aborted', { cause: signal.reason });
    return fetchModel(source, target, claimPart(dir, source.file), { signal, onProgress, minTransferRate });
  })();
  downloads.set(key, work);
  try {
    return await work;
  } finally {
    downloads.delete(key);
  }
}

module.exports = {
  ensureModel, defaultModelDir, PUBLISHED_MODELS, PUBLISHED_MODEL_BASE, ModelDownloadError, ModelDigestError,
  ModelStorageError,
};
