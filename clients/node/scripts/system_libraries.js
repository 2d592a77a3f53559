#!/usr/bin/env node
'use strict';
// The libraries a binary package may load from outside itself, because every
// machine of its system has them; all else it carries. The packing, its tests
// and the release scripts ask this one rule.
//
//   node system_libraries.js linux|darwin NAME   exits 0 when NAME is one of them

/** Linux, by file name: the C library (with its loader and its parts), the C++ runtime, the compiler's support library. */
const LINUX_SYSTEM_LIBRARY = /^(linux-vdso\.so|ld-linux[-\w.]*\.so|lib(c|m|dl|rt|pthread|stdc\+\+|gcc_s)\.so)/;

/** macOS, by install name: the system library and the C++ runtime. */
const MAC_SYSTEM_LIBRARIES = new Set(['/usr/lib/libSystem.B.dylib', '/usr/lib/libc++.1.dylib']);

/** Whether `name` (a file name or path on Linux, an install name on macOS) is a system library of `os`. */
function isSystemLibrary(os, name) {
  if (os === 'darwin') return MAC_SYSTEM_LIBRARIES.has(name);
  if (os === 'linux') return LINUX_SYSTEM_LIBRARY.test(name.split('/').pop());
  throw new TypeError(`no system libraries known for ${os}`);
}

module.exports = { isSystemLibrary };

if (require.main === module) {
  const [os, name] = process.argv.slice(2);
  if (!name) {
    process.stderr.write('usage: system_libraries.js linux|darwin NAME\n');
    process.exit(2);
  }
  process.exit(isSystemLibrary(os, name) ? 0 : 1);
}
