#!/usr/bin/env node
'use strict';
// Makes the package of a model that ships as one (@murmurline/model-NAME) from
// the tree's models/ folder, its digest checked against the client's pin, and
// packs it into OUT_DIR. Prints the tarball's path.
//
//   node scripts/pack_model.js NAME OUT_DIR
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const crypto = require('node:crypto');
const { execFileSync } = require('node:child_process');
const { BUNDLED_MODELS } = require('../lib/bundled_models');

const clientRoot = path.join(__dirname, '..');
const modelsDir = path.join(clientRoot, '..', '..', 'models');

function readme(name, entry) {
  return `# ${entry.package}

The murmurline ${name} model, as a package: \`ensureModel('${name}')\` of murmurline-client finds it
installed beside the client and checks its SHA-256, with no download, for machines that must not
download (a host's CI, an offline install).

It knows sixteen English words, nothing else: the digits "zero" to "nine", "oh", "hello", "world",
"stop", "yes" and "no". Any other speech comes out as some of those words, or as nothing. It is for
tests and demos; for real speech use a published Whisper model (\`ensureModel('base.en')\`).

| | |
|---|---|
| File | \`${entry.file}\`, ${entry.size.toLocaleString('en')} bytes |
| SHA-256 | \`${entry.sha256}\` |
| Languages | ${entry.languages.join(', ')} |
| Licence | MIT (LICENSE). It was trained for murmurline on speech synthesised by espeak-ng; nothing in it comes from elsewhere. |

In an Electron app packed into \`app.asar\`, unpack this package (\`asarUnpack\`): the program reads
the model from the unpacked copy beside the archive.
`;
}

function main() {
  const [name, outDir] = process.argv.slice(2);
  const entry = BUNDLED_MODELS[name];
  if (!entry || !outDir) throw new Error(`usage: pack_model.js NAME OUT_DIR (NAME: ${Object.keys(BUNDLED_MODELS).join(', ')})`);
  const source = path.join(modelsDir, entry.file);
  const digest = crypto.createHash('sha256').update(fs.readFileSync(source)).digest('hex');
  if (digest !== entry.sha256) throw new Error(`${source} is not the pinned ${name} model (sha256 ${digest})`);
  const client = JSON.parse(fs.readFileSync(path.join(clientRoot, 'package.json'), 'utf8'));
  const stage = fs.mkdtempSync(path.join(os.tmpdir(), 'murmurline-model-'));
  try {
    fs.copyFileSync(source, path.join(stage, entry.file));
    fs.copyFileSync(path.join(clientRoot, 'LICENSE'), path.join(stage, 'LICENSE'));
    fs.writeFileSync(path.join(stage, 'README.md'), readme(name, entry));
    fs.writeFileSync(path.join(stage, 'package.json'), `${JSON.stringify({
      name: entry.package,
      version: client.version,
      description: `The murmurline ${name} model (for murmurline-client's ensureModel('${name}'))`,
      license: client.license,
      files: [entry.file],
      publishConfig: { access: 'public' },
      murmurline: { model: entry.file, sha256: entry.sha256, size: entry.size, languages: entry.languages },
    }, null, 2)}\n`);
    fs.mkdirSync(outDir, { recursive: true });
    const tarball = execFileSync('npm', ['pack', '--silent', '--pack-destination', path.resolve(outDir), stage],
      { encoding: 'utf8' }).trim().split('\n').pop();
    process.stdout.write(`${path.join(path.resolve(outDir), tarball)}\n`);
  } finally {
    fs.rmSync(stage, { recursive: true, force: true });
  }
}

try {
  main();
} catch (error) {
  process.stderr.write(`pack-model: ${error.message}\n`);
  process.exit(1);
}
