'use strict';
// A model's download into its part file: resumed where an earlier one stopped,
// bounded in size, time and rate, verified, and put in place only once it is
// the model asked for.
const fs = require('node:fs');
const path = require('node:path');
const http = require('node:http');
const https = require('node:https');
const { AbortError, ModelDownloadError, ModelDigestError, ModelStorageError } = require('./errors');
const { BUNDLED_MODELS } = require('./bundled_models');
const { hashOpenFile, placeVerified } = require('./model_parts');

/** Larger than any published model (large-v3: 3.1 GB): a download without a given size stops there. */
const MAX_MODEL_BYTES = 4 * 1024 ** 3;
const MAX_REDIRECTS = 5;
/** A download that gets no data for this long is cut off (and resumed on the next attempt). */
const IDLE_TIMEOUT_MS = 30000;
/** Tries per call: each resumes where the one before stopped. */
const ATTEMPTS = 3;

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
        if (redirectsLeft === 0) return reject(new ModelDownloadError(`too many redirects from ${url}`, { url, reason: 'redirect' }));
        if (next.protocol !== 'https:' && (next.protocol !== 'http:' || target.protocol === 'https:')) {
          return reject(new ModelDownloadError(`refused a redirect from ${target.href} to ${next.href}`,
            { url, reason: 'redirect', httpStatus: statusCode }));
        }
        return resolve(request(next.href, headers, signal, redirectsLeft - 1));
      }
      resolve(response);
    });
    req.setTimeout(IDLE_TIMEOUT_MS, () => req.destroy(new Error(`no data for ${IDLE_TIMEOUT_MS / 1000} s`)));
    req.on('error', reject);
  });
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
  return new ModelStorageError(`the disk holding ${path.dirname(part)} is full`, { path: part, reason: 'noSpace', systemCode: cause.code || 'ENOSPC', cause });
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
  try {
    offset = offsetAnswered(response, offset, fd, source);
    const length = Number(response.headers['content-length']);
    const total = source.size ?? (Number.isSafeInteger(length) ? offset + length : null);
    const free = freeBytes(path.dirname(part));
    if (total !== null && free !== null && free < total - offset) {
      throw noSpace(part, new Error(`${total - offset} bytes needed, ${free} free`));
    }
    fs.ftruncateSync(fd, offset);
    const received = await writeBody(response, fd, { source, part, offset, total, onProgress, minTransferRate });
    if (!response.complete || (Number.isSafeInteger(length) && received < offset + length)) {
      throw new ModelDownloadError(`the connection ended after ${received} bytes of ${source.url}`, { url: source.url, reason: 'interrupted' });
    }
    if (source.size !== null && received !== source.size) {
      throw new ModelDigestError(`${source.url} has ${received} bytes, not ${source.size}`, { check: 'size', expected: source.size, actual: received });
    }
    return { resumed: offset > 0 };
  } finally {
    response.destroy();
  }
}

// Where the server's answer to a request from `offset` starts the file: there, or at zero.
function offsetAnswered(response, offset, fd, source) {
  const range = /^bytes (\d+)-/.exec(response.headers['content-range'] || '');
  if (response.statusCode === 206 && offset > 0) {
    if (!range || Number(range[1]) !== offset) {
      // Not the rest of the file: the part is worth nothing, the next attempt starts from zero.
      fs.ftruncateSync(fd, 0);
      throw new Error(`the server answered a request from byte ${offset} with ${range ? `byte ${range[1]}` : 'no range'}`);
    }
    return offset;
  }
  if (response.statusCode === 200) return 0;
  if (response.statusCode === 416) {
    // The part reaches the end or beyond and is not the model: the next attempt starts again.
    fs.ftruncateSync(fd, 0);
    throw new Error('the server could not continue the download');
  }
  throw new ModelDownloadError(`${source.url}: HTTP ${response.statusCode}`, { url: source.url, reason: 'refused', httpStatus: response.statusCode });
}

// Writes the answer's body into the part from `offset`, within the model's size and at the least rate
// allowed; resolves to the bytes the part then holds.
async function writeBody(response, fd, { source, part, offset, total, onProgress, minTransferRate }) {
  const limit = source.size ?? MAX_MODEL_BYTES;
  let received = offset;
  let inWindow = 0;
  const rateTimer = setInterval(() => {
    if (inWindow < minTransferRate.bytes) {
      response.destroy(new Error(`fewer than ${minTransferRate.bytes} bytes in ${minTransferRate.perMs} ms`));
    }
    inWindow = 0;
  }, minTransferRate.perMs);
  try {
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
  } finally {
    clearInterval(rateTimer);
  }
  fs.fsyncSync(fd);
  return received;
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
        if (error instanceof ModelDownloadError && error.httpStatus !== null) throw error;
        lastError = error;
        continue;
      }
      // What is checked is what the file holds, read back through the descriptor that wrote it.
      const { digest, identity } = await hashOpenFile(fd, source.check);
      if (digest === source.digest) {
        kept = false;
        placeVerified(own, target, fd, source, identity);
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
  const advice = NETWORK_ERRORS.has(lastError.code) ? `; ${offlineAdvice(source, target)}` : '';
  throw new ModelDownloadError(`${source.url}: ${lastError.message}${advice}`, { url: source.url, reason: 'unreachable', cause: lastError });
}

// What a download cannot get past on its own: no network, no name service, nothing listening.
const NETWORK_ERRORS = new Set(['ENOTFOUND', 'EAI_AGAIN', 'ECONNREFUSED', 'ENETUNREACH', 'EHOSTUNREACH', 'ETIMEDOUT',
  'ECONNRESET']);

// What to do when the hub cannot be reached.
function offlineAdvice(source, target) {
  const bundled = Object.values(BUNDLED_MODELS).map((entry) => entry.package).join(', ');
  return `the model hub cannot be reached from here: connect to the network, set HF_ENDPOINT to a mirror, `
    + `or put the file (${source.check} ${source.digest}) at ${target}; for tests, a packaged model needs no network (${bundled})`;
}

module.exports = { fetchModel };
