'use strict';
// A catalogue model the hub has only as transformers weights: its files
// fetched into the models folder's sources, converted on a worker thread, and
// put in place once verified.
const fs = require('node:fs');
const path = require('node:path');
const { Worker } = require('node:worker_threads');
const { AbortError, ModelDigestError, ModelStorageError, ModelConversionError } = require('./errors');
const { TRANSFORMERS_FILES, transformersFileUrl } = require('./model_catalogue');
const { ownedHere, openRegular, uniqueSibling } = require('./model_storage');
const { hashOpenFile, placeVerified } = require('./model_parts');

/**
 * Converts the transformers files `inputs` ({ weights, config, vocab }: paths)
 * into the open file `fd` on a worker thread, so that seconds of computation
 * never stall the caller's event loop; an abort stops the worker.
 */
function convertInWorker(inputs, fd, { signal, onProgress } = {}) {
  return new Promise((resolve, reject) => {
    if (signal && signal.aborted) {
      reject(new AbortError('the model conversion was aborted', { cause: signal.reason }));
      return;
    }
    const worker = new Worker(path.join(__dirname, 'whisper_conversion_worker.js'), { workerData: { inputs, fd } });
    let settled = false;
    const settle = (fn, value) => {
      if (settled) return;
      settled = true;
      if (signal) signal.removeEventListener('abort', aborted);
      fn(value);
    };
    const aborted = () => {
      settle(reject, new AbortError('the model conversion was aborted', { cause: signal.reason }));
      worker.terminate();
    };
    if (signal) signal.addEventListener('abort', aborted, { once: true });
    worker.on('message', (message) => {
      if (message.progress && onProgress) onProgress({ stage: 'convert', received: message.progress.written, total: message.progress.total });
      if (message.result) settle(resolve, message.result);
      if (message.error) {
        const { name, message: text, file, code } = message.error;
        if (name === 'ModelConversionError') {
          const error = new ModelConversionError(text);
          error.file = file;
          settle(reject, error);
        } else if (code === 'ENOSPC' || code === 'EDQUOT') {
          settle(reject, new ModelStorageError(`the disk is full: ${text}`, { reason: 'noSpace', systemCode: code }));
        } else {
          settle(reject, Object.assign(new Error(text), { code }));
        }
      }
    });
    worker.on('error', (error) => settle(reject, error));
    worker.on('exit', (code) => settle(reject, new Error(`the conversion stopped (exit code ${code})`)));
  });
}

// A folder below the models folder for the converter's inputs: created here,
// never a link or another user's.
function sourcesFolder(dir, entry) {
  let folder = dir;
  for (const part of ['sources', `${entry.repo.replace('/', '--')}-${entry.revision.slice(0, 12)}`]) {
    folder = path.join(folder, part);
    fs.mkdirSync(folder, { recursive: true });
    const stats = fs.lstatSync(folder);
    if (stats.isSymbolicLink() || !stats.isDirectory() || !ownedHere(stats)) {
      throw new ModelStorageError(`${folder} is not a folder of this user's; refusing to use it`, { path: folder, reason: 'unsafe' });
    }
  }
  return folder;
}

/**
 * Downloads a catalogue entry's transformers files (each verified, resumable,
 * with `fetchFile`) into the models folder's sources; resolves to their paths.
 */
async function fetchTransformersFiles(entry, dir, { signal, onProgress, minTransferRate, fetchFile }) {
  const folder = sourcesFolder(dir, entry);
  const inputs = {};
  try {
    for (const role of ['config', 'vocab', 'weights']) {
      const file = TRANSFORMERS_FILES[role];
      inputs[role] = await fetchFile(
        { url: transformersFileUrl(entry, role), sha256: entry[role].sha256, size: entry[role].size, file },
        { dir: folder, signal, minTransferRate, onProgress: onProgress && ((p) => onProgress({ stage: 'download', file, ...p })) });
    }
  } catch (error) {
    // What was verified, or a part to continue, stays for the next call.
    removeSources(folder, { whole: false });
    throw error;
  }
  return { inputs, folder };
}

/** What the conversion of a catalogue entry must give, as a download's source says it. */
function convertedSource(entry) {
  return { check: 'sha256', digest: entry.converted.sha256, size: entry.converted.size };
}

/**
 * Converts `inputs` into a part of its own beside `target` and moves it there
 * only when what it holds matches `expected` ({ check, digest } or null to take
 * any); resolves to the SHA-256 of what was written.
 */
async function convertIntoPlace(inputs, target, expected, { signal, onProgress }) {
  const own = uniqueSibling(`${target}.part`);
  const fd = openRegular(own, fs.constants.O_RDWR | fs.constants.O_CREAT | fs.constants.O_EXCL);
  try {
    await convertInWorker(inputs, fd, { signal, onProgress });
    const { digest, identity } = await hashOpenFile(fd, 'sha256');
    if (expected && digest !== expected.digest) {
      throw new ModelDigestError(`the model converted from ${inputs.weights} is not the one expected`,
        { check: 'sha256', expected: expected.digest, actual: digest });
    }
    placeVerified(own, target, fd, expected || { check: 'sha256', digest }, identity);
    return digest;
  } finally {
    fs.closeSync(fd);
    fs.rmSync(own, { force: true });
  }
}

// The converter's inputs: all of them (`whole`, once their output is in
// place), else only the folder when it is empty; `sources` too when nothing
// else is in it.
function removeSources(folder, { whole }) {
  if (whole) fs.rmSync(folder, { recursive: true, force: true });
  for (const empty of whole ? [path.dirname(folder)] : [folder, path.dirname(folder)]) {
    try {
      fs.rmdirSync(empty);
    } catch {
      break;  // another model's inputs, or a part to continue, are still there
    }
  }
}

// A catalogue entry's transformers weights from the hub, converted into
// `target`; resolves to the SHA-256 of what was written. `options.fetchFile`
// fetches each file as ensureModel does (the models' own entry point).
async function convertFromHub(entry, target, dir, options) {
  const { inputs, folder } = await fetchTransformersFiles(entry, dir, options);
  const sha256 = await convertIntoPlace(inputs, target, convertedSource(entry), options);
  removeSources(folder, { whole: true });
  return sha256;
}

module.exports = { convertFromHub, convertIntoPlace, convertedSource };
