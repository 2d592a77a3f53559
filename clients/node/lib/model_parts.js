'use strict';
// The files a model passes through in its folder: a part file of each call's
// own, taken over from an interrupted call, and the verified file put in place
// by the name of the descriptor that was hashed.
const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const { ModelStorageError } = require('./errors');
const { isRecordedAsVerified, recordVerified, fileIdentity, sameIdentity } = require('./verification_record');
const { unsafeFileError, openRegular, uniqueSibling } = require('./model_storage');

// The digest of what the open file `fd` holds, read through the descriptor itself, and the file's
// identity throughout the read: null when it changed meanwhile, as what was read is then no one's content.
async function hashOpenFile(fd, algorithm) {
  const before = fileIdentity(fd);
  const hash = crypto.createHash(algorithm);
  const stream = fs.createReadStream(null, { fd, start: 0, autoClose: false });
  for await (const chunk of stream) hash.update(chunk);
  return { digest: hash.digest('hex'), identity: sameIdentity(before, fileIdentity(fd)) ? before : null };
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

// The model already in place, if it is there, safe to use and one of `sources`
// (what the model may be: downloaded or converted): read whole only when it
// changed since it was last verified.
async function verifiedTarget(sources, target) {
  let fd;
  try {
    fd = openRegular(target, fs.constants.O_RDONLY);
  } catch (error) {
    if (error.code === 'ENOENT') return false;
    throw error;
  }
  try {
    if (sources.some((source) => isRecordedAsVerified(target, fd, source))) return true;
    const hashes = new Map();
    for (const source of sources) {
      if (!hashes.has(source.check)) hashes.set(source.check, await hashOpenFile(fd, source.check));
      const { digest, identity } = hashes.get(source.check);
      // A file written during its check is not the one checked: fetched anew, not trusted.
      if (identity === null) return false;
      if (digest === source.digest) {
        recordVerified(target, fd, source, identity);
        return true;
      }
    }
    return false;
  } finally {
    fs.closeSync(fd);
  }
}

// Whether `name` is the file open as `fd`.
function namesDescriptor(name, fd) {
  const named = fs.lstatSync(name, { throwIfNoEntry: false });
  const open = fs.fstatSync(fd);
  return Boolean(named) && named.ino === open.ino && named.dev === open.dev;
}

// Moves the verified part `own` (open as `fd`, verified while it had `identity`) to `target` and
// records what it was verified as. A rename moves a name, not a descriptor: the name must be the
// descriptor's, unchanged since its check, before the rename and after it, or nothing stays in place.
function placeVerified(own, target, fd, source, identity) {
  if (identity === null || !namesDescriptor(own, fd) || !sameIdentity(fileIdentity(fd), identity)) {
    throw new ModelStorageError(`${own} was changed or replaced while it was verified`, { path: own, reason: 'changed' });
  }
  fs.renameSync(own, target);
  // A rename may change the file's ctime: what is recorded is the file as it is now in place.
  const placed = fileIdentity(fd);
  if (!namesDescriptor(target, fd) || placed.size !== identity.size || placed.mtimeNs !== identity.mtimeNs) {
    fs.rmSync(target, { force: true });
    throw new ModelStorageError(`${target} was changed or replaced while it was put in place`, { path: target, reason: 'changed' });
  }
  recordVerified(target, fd, source, placed);
  syncFolder(path.dirname(target));
}

module.exports = { hashOpenFile, claimPart, verifiedTarget, placeVerified };
