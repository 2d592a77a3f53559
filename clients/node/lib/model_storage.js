'use strict';
// The files of a models folder that others may be able to write: opened
// without following links, and used only when they are regular files of this
// user's (or root's).
const fs = require('node:fs');
const crypto = require('node:crypto');
const { ModelStorageError } = require('./errors');

/** Owned by this user (or by root, who owns the system's files): no one else can change it under us. */
function ownedHere(stats) {
  const uid = typeof process.getuid === 'function' ? process.getuid() : null;
  return uid === null || stats.uid === uid || stats.uid === 0;
}

/** The ModelStorageError for `file` as `stats` (from lstat or fstat) describe it, or null when it is safe. */
function unsafeFileError(file, stats) {
  const problem = stats.isSymbolicLink() ? 'a symbolic link' : !stats.isFile() ? 'not a regular file'
    : !ownedHere(stats) ? 'another user\'s file' : null;
  return problem && new ModelStorageError(`${file} is ${problem}; refusing to use it`, { path: file, reason: 'unsafe' });
}

/**
 * Opens `file` without following a symbolic link, and refuses what is not a
 * regular file of this user's; `flags` as fs.openSync takes them.
 */
function openRegular(file, flags, mode = 0o644) {
  let fd;
  try {
    fd = fs.openSync(file, flags | fs.constants.O_NOFOLLOW, mode);
  } catch (error) {
    if (error.code === 'ELOOP' || error.code === 'EMLINK') {
      throw new ModelStorageError(`${file} is a symbolic link; refusing to use it`, { path: file, reason: 'unsafe', systemCode: error.code, cause: error });
    }
    throw error;
  }
  const unsafe = unsafeFileError(file, fs.fstatSync(fd));
  if (unsafe) {
    fs.closeSync(fd);
    throw unsafe;
  }
  return fd;
}

/** A name beside `file` that no other writer uses: FILE-PID-RANDOM (12 hexadecimal digits). */
function uniqueSibling(file) {
  return `${file}-${process.pid}-${crypto.randomBytes(6).toString('hex')}`;
}

module.exports = { ownedHere, unsafeFileError, openRegular, uniqueSibling };
