'use strict';
// What ensureModel verified, kept beside the model (FILE.verified), so that a
// model already checked is not read whole again at every launch: the record
// holds the digest with the file's size, identity and change times, and any
// change to the file (a write, a replacement, a chmod) changes its ctime,
// which no one can set back.
const fs = require('node:fs');
const { openRegular, uniqueSibling } = require('./model_storage');

/** A record is a short line of JSON; anything longer is not one of ours. */
const MAX_RECORD_BYTES = 4096;

// What identifies the open file's content: it changes whenever the content may have.
function fileIdentity(fd) {
  const stats = fs.fstatSync(fd, { bigint: true });
  return {
    size: String(stats.size), dev: String(stats.dev), ino: String(stats.ino),
    mtimeNs: String(stats.mtimeNs), ctimeNs: String(stats.ctimeNs),
  };
}

function recordPath(target) {
  return `${target}.verified`;
}

/**
 * Whether the record beside `target` says that the file open as `fd` was
 * verified as `source` and has not changed since. A record that is missing,
 * unreadable, a link, another user's, or of something else counts as none.
 */
function isRecordedAsVerified(target, fd, source) {
  let recordFd;
  try {
    recordFd = openRegular(recordPath(target), fs.constants.O_RDONLY);
  } catch {
    return false;
  }
  try {
    if (fs.fstatSync(recordFd).size > MAX_RECORD_BYTES) return false;
    const record = JSON.parse(fs.readFileSync(recordFd, 'utf8'));
    const now = fileIdentity(fd);
    return record !== null && typeof record === 'object' && record.check === source.check
      && record.digest === source.digest && sameIdentity(now, record);
  } catch {
    return false;
  } finally {
    fs.closeSync(recordFd);
  }
}

function sameIdentity(a, b) {
  return Object.keys(a).every((key) => a[key] === b[key]);
}

/**
 * Records that the file open as `fd`, now at `target`, was verified as
 * `source` while it had `verifiedIdentity` (its fileIdentity throughout the
 * check): written to a name of its own, then renamed over the old record.
 * A file that changed since is not recorded; a record that cannot be written
 * costs only a check at the next call.
 */
function recordVerified(target, fd, source, verifiedIdentity) {
  if (!sameIdentity(fileIdentity(fd), verifiedIdentity)) return;
  const temporary = uniqueSibling(recordPath(target));
  try {
    const out = fs.openSync(temporary,
      fs.constants.O_WRONLY | fs.constants.O_CREAT | fs.constants.O_EXCL | fs.constants.O_NOFOLLOW, 0o644);
    try {
      fs.writeFileSync(out, `${JSON.stringify({ check: source.check, digest: source.digest, ...verifiedIdentity })}\n`);
    } finally {
      fs.closeSync(out);
    }
    fs.renameSync(temporary, recordPath(target));
  } catch {
    fs.rmSync(temporary, { force: true });
  }
}

module.exports = { isRecordedAsVerified, recordVerified, fileIdentity, sameIdentity };
