#!/usr/bin/env node
'use strict';
// Makes the binary package (@murmurline/<os>-<cpu>) of a release install
// (`cmake --install BUILD --prefix PREFIX` of a portable release): the program,
// its libraries, every CPU variant and the runtime libraries a user's machine
// may lack, each finding the others relative to itself. The target is this
// machine's unless named; a cross build's libraries are looked up as the
// target's loader would, in its system root. Prints the tarball's path.
//
//   npm run pack-platform -- PREFIX [OUT_DIR] [--target OS-CPU]
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { platformPackageName } = require('../lib/platform_package');
const { isSystemLibrary } = require('./system_libraries');

const usage = 'usage: npm run pack-platform -- PREFIX [OUT_DIR] [--target linux-x64|linux-arm64|darwin-x64|darwin-arm64]';
const clientRoot = path.join(__dirname, '..');
const projectRoot = path.join(clientRoot, '..', '..');

// Where each Linux target's C library lives on a Debian machine, its loader,
// and how a program of it runs here (natively, or under qemu-user).
const LINUX_TARGETS = {
  x64: { sysroot: '/usr/x86_64-linux-gnu', loader: '/lib64/ld-linux-x86-64.so.2', qemu: 'qemu-x86_64' },
  arm64: { sysroot: '/usr/aarch64-linux-gnu', loader: '/lib/ld-linux-aarch64.so.1', qemu: 'qemu-aarch64' },
};


/**
 * Every shared library `file` needs and where the target's loader finds it
 * (what ldd prints): this machine's loader for its own programs, the target's
 * under qemu-user, in the target's system root, for a cross build.
 */
function linkedLibraries(file, cpu) {
  const env = { ...process.env };
  delete env.LD_LIBRARY_PATH;
  const target = LINUX_TARGETS[cpu];
  const native = os.arch() === cpu;
  // qemu-user takes the program it runs from this machine's files; the root is for what that program opens.
  const command = native ? ['ldd', file] : [target.qemu, '-L', target.sysroot, path.join(target.sysroot, target.loader), '--list', file];
  const listing = execFileSync(command[0], command.slice(1), { encoding: 'utf8', env });
  const libraries = [];
  for (const line of listing.split('\n')) {
    const match = /^\s*(\S+)\s+=>\s+(.*?)\s+\(0x[0-9a-f]+\)$/.exec(line) || /^\s*(\S+)\s+=>\s+(not found)$/.exec(line);
    if (!match) continue;
    let found = match[2] === 'not found' ? null : match[2];
    // Under qemu -L the loader names the root's files as the target sees them.
    if (found && !native && fs.existsSync(path.join(target.sysroot, found))) found = path.join(target.sysroot, found);
    libraries.push({ name: match[1], found });
  }
  return libraries;
}

/** The Debian copyright file of the package that installed `file`, if any. */
function debianCopyright(file) {
  try {
    const owner = execFileSync('dpkg', ['-S', fs.realpathSync(file)], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
    const packageName = owner.split(':')[0];
    const copyright = `/usr/share/doc/${packageName}/copyright`;
    return fs.existsSync(copyright) ? { packageName, text: fs.readFileSync(copyright, 'utf8') } : null;
  } catch {
    return null;
  }
}

/**
 * Copies the libraries that `binaries` (in the release install) need from
 * outside the C and C++ runtimes into lib/, under the names the loader asks
 * for; the binaries' run paths lead there. Gives the notices of the system
 * libraries it bundled.
 */
function bundleLinuxLibraries(stage, prefix, binaries, cpu) {
  const notices = [];
  const queue = [...binaries];
  const seen = new Set();
  while (queue.length > 0) {
    const binary = queue.shift();
    for (const { name, found } of linkedLibraries(binary, cpu)) {
      if (isSystemLibrary('linux', name) || seen.has(name)) continue;
      seen.add(name);
      if (!found) throw new Error(`${binary} needs ${name}, which is not found`);
      fs.copyFileSync(fs.realpathSync(found), path.join(stage, 'lib', name));
      queue.push(found);
      if (!path.resolve(found).startsWith(prefix + path.sep)) {
        const notice = debianCopyright(found);
        notices.push(notice ? `${name}, from Debian's ${notice.packageName}:\n\n${notice.text}` : `${name}: ${found}`);
      }
    }
  }
  return notices;
}


/** The first of `names` on the PATH (Xcode's tool on a Mac, LLVM's elsewhere). */
function firstProgram(names) {
  for (const name of names) {
    for (const folder of (process.env.PATH || '').split(path.delimiter)) {
      if (folder && fs.existsSync(path.join(folder, name))) return path.join(folder, name);
    }
  }
  throw new Error(`none of ${names.join(', ')} is on the PATH`);
}

/** The libraries a Mach-O file loads, as its load commands name them. */
function machoLibraries(file) {
  const otool = firstProgram(['otool', 'llvm-otool-14', 'llvm-otool']);
  const listing = execFileSync(otool, ['-L', file], { encoding: 'utf8' });
  // The first line names the file; a library's own id comes first among its lines.
  return listing.split('\n').slice(1).map((line) => line.trim().split(' ')[0]).filter(Boolean);
}

/**
 * macOS: the install's libraries that `binaries` load (through @rpath, from
 * the install's lib/), each copied once under the name it is loaded by;
 * anything else they load must be one of the system's few.
 */
function bundleMacLibraries(stage, prefix, binaries) {
  const queue = [...binaries];
  const copied = new Set();
  while (queue.length > 0) {
    const binary = queue.shift();
    for (const library of machoLibraries(binary)) {
      if (isSystemLibrary('darwin', library)) continue;
      // A library's listing starts with its own id (a variant's is the path it was linked at).
      if (path.basename(library) === path.basename(binary)) continue;
      const name = library.startsWith('@rpath/') ? library.slice('@rpath/'.length) : null;
      const found = name && path.join(prefix, 'lib', name);
      if (!found || !fs.existsSync(found)) {
        throw new Error(`${path.basename(binary)} loads ${library}, which is neither the package's nor the system's`);
      }
      if (copied.has(name)) continue;
      copied.add(name);
      fs.copyFileSync(fs.realpathSync(found), path.join(stage, 'lib', name));
      queue.push(found);
    }
  }
  return [];
}

/** Every file of the package below `stage`, relative and sorted. */
function listFiles(stage, folder = '') {
  return fs.readdirSync(path.join(stage, folder), { withFileTypes: true }).flatMap((entry) => {
    const relative = path.posix.join(folder, entry.name);
    return entry.isDirectory() ? listFiles(stage, relative) : [relative];
  }).sort();
}

function readme(name, target) {
  return `# ${name}

The murmurline program for ${target.os} on ${target.cpu}: \`bin/murmurline\`, the CPU variants of
its recognition library beside it (the best one the processor runs is loaded at start) and its shared
libraries in \`lib/\`. It is not used on its own: install \`murmurline-client\`, which lists this package
as an optional dependency, and npm installs the one for the machine. The client checks that every file
listed under \`murmurline.files\` in package.json is present before it starts the program.

Packaged in an app (Electron and others): leave this package's \`bin/\` and \`lib/\` unpacked (for
example \`asarUnpack: ["**/node_modules/@murmurline/**"]\`); the client looks in \`app.asar.unpacked\`.

Licences: LICENSE for murmurline, THIRD_PARTY_NOTICES for the libraries it carries.
`;
}

/** { os, cpu } of a target's name, or of this machine. */
function targetOf(name) {
  if (name === undefined) return { os: process.platform, cpu: process.arch };
  const match = /^(linux|darwin)-(x64|arm64)$/.exec(name);
  if (!match) throw new Error(`unknown target ${JSON.stringify(name)}\n${usage}`);
  return { os: match[1], cpu: match[2] };
}

function main() {
  const args = process.argv.slice(2);
  const at = args.indexOf('--target');
  const targetName = at >= 0 ? args.splice(at, 2)[1] : undefined;
  const [prefixArgument, outArgument] = args;
  if (!prefixArgument || prefixArgument.startsWith('-') || (at >= 0 && targetName === undefined) || args.length > 2) {
    process.stderr.write(`${usage}\n`);
    process.exit(1);
  }
  const target = targetOf(targetName);
  const prefix = path.resolve(prefixArgument);
  const out = path.resolve(outArgument || '.');
  const program = path.join(prefix, 'bin', 'murmurline');
  if (!fs.existsSync(program)) throw new Error(`no release install at ${prefix} (no bin/murmurline)`);

  const client = JSON.parse(fs.readFileSync(path.join(clientRoot, 'package.json'), 'utf8'));
  const name = platformPackageName(target.os, target.cpu);
  // The package is put together in a folder of its own; only the tarball goes to `out`.
  const stage = fs.mkdtempSync(path.join(os.tmpdir(), 'murmurline-package-'));
  try {
    stagePackage(stage, prefix, name, client, target);
    fs.mkdirSync(out, { recursive: true });
    const tarball = execFileSync('npm', ['pack', '--silent', '--pack-destination', out, stage], { encoding: 'utf8' })
      .trim().split('\n').pop();
    process.stdout.write(`${path.join(out, tarball)}\n`);
  } finally {
    fs.rmSync(stage, { recursive: true, force: true });
  }
}

/** The package's files in `stage`: program, variants, libraries, notices, manifest. */
function stagePackage(stage, prefix, name, client, target) {
  fs.mkdirSync(path.join(stage, 'bin'));
  fs.mkdirSync(path.join(stage, 'lib'));

  const variants = fs.readdirSync(path.join(prefix, 'bin')).filter((n) => /^libggml-.*\.(so|dylib)$/.test(n));
  if (variants.length === 0) throw new Error(`no CPU variant libraries in ${path.join(prefix, 'bin')}`);
  const binaries = ['murmurline', ...variants].map((name) => path.join(prefix, 'bin', name));
  for (const binary of binaries) fs.copyFileSync(binary, path.join(stage, 'bin', path.basename(binary)));
  fs.chmodSync(path.join(stage, 'bin', 'murmurline'), 0o755);

  const notices = target.os === 'darwin' ? bundleMacLibraries(stage, prefix, binaries)
    : bundleLinuxLibraries(stage, prefix, binaries, target.cpu);
  const whisperLicence = fs.readFileSync(path.join(projectRoot, 'third_party', 'whisper.cpp', 'LICENSE'), 'utf8');
  fs.writeFileSync(path.join(stage, 'THIRD_PARTY_NOTICES'),
    [`whisper.cpp and ggml (libwhisper, libggml*):\n\n${whisperLicence}`, ...notices].join(`\n${'-'.repeat(72)}\n\n`));
  fs.copyFileSync(path.join(clientRoot, 'LICENSE'), path.join(stage, 'LICENSE'));
  fs.writeFileSync(path.join(stage, 'README.md'), readme(name, target));

  const manifest = {
    name,
    version: client.version,
    description: `The murmurline program and its libraries for ${target.os}-${target.cpu} (used by murmurline-client)`,
    license: client.license,
    os: [target.os],
    cpu: [target.cpu],
    // Built against glibc: npm leaves it out on a musl machine rather than install a program that cannot start.
    ...(target.os === 'linux' ? { libc: ['glibc'] } : {}),
    files: ['bin', 'lib', 'THIRD_PARTY_NOTICES'],
    preferUnplugged: true,
    // A scoped package is private to its scope unless published as public.
    publishConfig: { access: 'public' },
    murmurline: { program: 'bin/murmurline', files: listFiles(stage).filter((f) => /^(bin|lib)\//.test(f)) },
  };
  fs.writeFileSync(path.join(stage, 'package.json'), `${JSON.stringify(manifest, null, 2)}\n`);
}

try {
  main();
} catch (error) {
  process.stderr.write(`pack-platform: ${error.message}\n`);
  process.exit(1);
}
