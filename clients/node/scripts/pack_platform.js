#!/usr/bin/env node
'use strict';
// Makes this machine's binary package (@murmurline/<os>-<cpu>) from a release
// install (`cmake --preset release && cmake --build --preset release && cmake
// --install build-release --prefix PREFIX`): the program, its libraries, every
// CPU variant and the runtime libraries a user's machine may lack, each finding
// the others relative to itself. Prints the tarball's path.
//
//   npm run pack-platform -- PREFIX [OUT_DIR]
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { platformPackageName } = require('../lib/platform_package');

const usage = 'usage: npm run pack-platform -- PREFIX [OUT_DIR]';
const clientRoot = path.join(__dirname, '..');
const projectRoot = path.join(clientRoot, '..', '..');

// Libraries every machine of the OS has: the C library (with its loader and
// its parts), the C++ runtime and the compiler's support library.
const SYSTEM_LIBRARY = /^(linux-vdso\.so|ld-linux[-\w.]*\.so|lib(c|m|dl|rt|pthread|stdc\+\+|gcc_s)\.so)/;

/** Every shared library `file` needs and where the loader finds it (Linux: ldd). */
function linkedLibraries(file) {
  const env = { ...process.env };
  delete env.LD_LIBRARY_PATH;
  const listing = execFileSync('ldd', [file], { encoding: 'utf8', env });
  const libraries = [];
  for (const line of listing.split('\n')) {
    const match = /^\s*(\S+)\s+=>\s+(.*?)\s+\(0x[0-9a-f]+\)$/.exec(line) || /^\s*(\S+)\s+=>\s+(not found)$/.exec(line);
    if (match) libraries.push({ name: match[1], found: match[2] === 'not found' ? null : match[2] });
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
function bundleLinuxLibraries(stage, prefix, binaries) {
  const notices = [];
  const queue = [...binaries];
  const seen = new Set();
  while (queue.length > 0) {
    const binary = queue.shift();
    for (const { name, found } of linkedLibraries(binary)) {
      if (SYSTEM_LIBRARY.test(name) || seen.has(name)) continue;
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

/** macOS: the install's own libraries; anything else must be the system's. */
function bundleMacLibraries(stage, prefix) {
  for (const name of fs.readdirSync(path.join(prefix, 'lib')).filter((n) => n.endsWith('.dylib'))) {
    fs.copyFileSync(fs.realpathSync(path.join(prefix, 'lib', name)), path.join(stage, 'lib', name));
  }
  for (const folder of ['bin', 'lib']) {
    for (const name of fs.readdirSync(path.join(stage, folder))) {
      const listing = execFileSync('otool', ['-L', path.join(stage, folder, name)], { encoding: 'utf8' });
      for (const line of listing.split('\n').slice(1)) {
        const library = line.trim().split(' ')[0];
        if (library && !/^(@rpath|@loader_path|\/usr\/lib|\/System\/Library)\//.test(library)) {
          throw new Error(`${folder}/${name} needs ${library}, which is neither the package's nor the system's`);
        }
      }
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

function readme(name) {
  return `# ${name}

The murmurline program for ${process.platform} on ${process.arch}: \`bin/murmurline\`, the CPU variants of
its recognition library beside it (the best one the processor runs is loaded at start) and its shared
libraries in \`lib/\`. It is not used on its own: install \`murmurline-client\`, which lists this package
as an optional dependency, and npm installs the one for the machine. The client checks that every file
listed under \`murmurline.files\` in package.json is present before it starts the program.

Packaged in an app (Electron and others): leave this package's \`bin/\` and \`lib/\` unpacked (for
example \`asarUnpack: ["**/node_modules/@murmurline/**"]\`); the client looks in \`app.asar.unpacked\`.

Licences: LICENSE for murmurline, THIRD_PARTY_NOTICES for the libraries it carries.
`;
}

function main() {
  const [prefixArgument, outArgument] = process.argv.slice(2);
  if (!prefixArgument || prefixArgument.startsWith('-')) {
    process.stderr.write(`${usage}\n`);
    process.exit(1);
  }
  const prefix = path.resolve(prefixArgument);
  const out = path.resolve(outArgument || '.');
  const program = path.join(prefix, 'bin', 'murmurline');
  if (!fs.existsSync(program)) throw new Error(`no release install at ${prefix} (no bin/murmurline)`);

  const client = JSON.parse(fs.readFileSync(path.join(clientRoot, 'package.json'), 'utf8'));
  const name = platformPackageName(process.platform, process.arch);
  // The package is put together in a folder of its own; only the tarball goes to `out`.
  const stage = fs.mkdtempSync(path.join(os.tmpdir(), 'murmurline-package-'));
  try {
    stagePackage(stage, prefix, name, client);
    fs.mkdirSync(out, { recursive: true });
    const tarball = execFileSync('npm', ['pack', '--silent', '--pack-destination', out, stage], { encoding: 'utf8' })
      .trim().split('\n').pop();
    process.stdout.write(`${path.join(out, tarball)}\n`);
  } finally {
    fs.rmSync(stage, { recursive: true, force: true });
  }
}

/** The package's files in `stage`: program, variants, libraries, notices, manifest. */
function stagePackage(stage, prefix, name, client) {
  fs.mkdirSync(path.join(stage, 'bin'));
  fs.mkdirSync(path.join(stage, 'lib'));

  const variants = fs.readdirSync(path.join(prefix, 'bin')).filter((n) => /^libggml-.*\.(so|dylib)$/.test(n));
  if (variants.length === 0) throw new Error(`no CPU variant libraries in ${path.join(prefix, 'bin')}`);
  const binaries = ['murmurline', ...variants].map((name) => path.join(prefix, 'bin', name));
  for (const binary of binaries) fs.copyFileSync(binary, path.join(stage, 'bin', path.basename(binary)));
  fs.chmodSync(path.join(stage, 'bin', 'murmurline'), 0o755);

  const notices = process.platform === 'darwin' ? bundleMacLibraries(stage, prefix) : bundleLinuxLibraries(stage, prefix, binaries);
  const whisperLicence = fs.readFileSync(path.join(projectRoot, 'third_party', 'whisper.cpp', 'LICENSE'), 'utf8');
  fs.writeFileSync(path.join(stage, 'THIRD_PARTY_NOTICES'),
    [`whisper.cpp and ggml (libwhisper, libggml*):\n\n${whisperLicence}`, ...notices].join(`\n${'-'.repeat(72)}\n\n`));
  fs.copyFileSync(path.join(clientRoot, 'LICENSE'), path.join(stage, 'LICENSE'));
  fs.writeFileSync(path.join(stage, 'README.md'), readme(name));

  const manifest = {
    name,
    version: client.version,
    description: `The murmurline program and its libraries for ${process.platform}-${process.arch} (used by murmurline-client)`,
    license: client.license,
    os: [process.platform],
    cpu: [process.arch],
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
