'use strict';
// The converter from transformers weights, on models written here, through the real program's loader.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { convertWhisperModel, readWeightsIndex, ModelConversionError, halfOfFloatBits } = require('../lib/whisper_conversion');
const { convertModel } = require('../lib/models');
const { murmurline } = require('./helpers');
const { writeTransformersModel } = require('./transformers_model');

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'murmurline-conversion-'));
process.on('exit', () => fs.rmSync(scratch, { recursive: true, force: true }));
let folders = 0;
const newFolder = () => path.join(scratch, `m${(folders += 1)}`);
const inputsOf = (folder) => ({
  weights: path.join(folder, 'model.safetensors'), config: path.join(folder, 'config.json'), vocab: path.join(folder, 'vocab.json'),
});

// What the program says of a model when it loads it and is given no audio.
function load(model) {
  return spawnSync(murmurline, ['-m', model, '-t', '1'], { input: '', encoding: 'utf8', timeout: 120000 });
}

const bitsOf = (value) => {
  const bytes = Buffer.alloc(4);
  bytes.writeFloatLE(value);
  return bytes.readUInt32LE();
};

test('single precision becomes the nearest half precision, ties to even', () => {
  const cases = [
    [1, 0x3c00], [-2, 0xc000], [0, 0x0000], [-0, 0x8000], [65504, 0x7bff], [65520, 0x7c00], [1e6, 0x7c00],
    [2 ** -24, 0x0001], [2 ** -25, 0x0000], [1.5 * 2 ** -25, 0x0001], [2 ** -14, 0x0400],
    [1 + 2 ** -11, 0x3c00], [1 + 3 * 2 ** -11, 0x3c02], [Infinity, 0x7c00], [-Infinity, 0xfc00], [NaN, 0x7e00],
  ];
  for (const [value, half] of cases) assert.equal(halfOfFloatBits(bitsOf(value)), half, String(value));
});

test('a converted model passes the program\'s model check and loads', () => {
  const folder = writeTransformersModel(newFolder());
  const out = path.join(scratch, 'converted.bin');
  const fd = fs.openSync(out, 'w');
  try {
    convertWhisperModel(inputsOf(folder), fd);
  } finally {
    fs.closeSync(fd);
  }
  const result = load(out);
  assert.equal(result.status, 0, result.stderr);
  assert.match(result.stdout, /"ready"/);
});

test('half-precision weights convert to the same file as single-precision ones', () => {
  const files = ['F32', 'F16'].map((dtype) => {
    const out = path.join(scratch, `from-${dtype}.bin`);
    const fd = fs.openSync(out, 'w');
    try {
      convertWhisperModel(inputsOf(writeTransformersModel(newFolder(), { dtype })), fd);
    } finally {
      fs.closeSync(fd);
    }
    return fs.readFileSync(out);
  });
  assert.ok(files[0].equals(files[1]));
});

test('weights the library cannot load are refused, naming the file and what is wrong', () => {
  const rename = (from, to) => (shapes) => shapes.map(([name, shape]) => [name === from ? to : name, shape]);
  const cases = [
    { what: 'a missing tensor', model: { change: rename('model.decoder.layers.0.fc2.bias', 'x') },
      message: /model\.safetensors: it has no tensor model\.decoder\.layers\.0\.fc2\.bias/ },
    { what: 'a misshapen tensor', model: { change: (s) => s.map(([n, shape]) => [n, n.endsWith('conv1.weight') ? [64, 80, 2] : shape]) },
      message: /tensor model\.encoder\.conv1\.weight is \[64,80,2\], not \[64,80,3\]/ },
    { what: 'another architecture', model: { config: { model_type: 'bert' } }, message: /config\.json: not the configuration of a Whisper model/ },
    { what: 'a layer width the library does not compute', model: { config: { encoder_ffn_dim: 100 } }, message: /encoder_ffn_dim is 100/ },
    { what: 'a vocabulary the library does not know', model: { config: { vocab_size: 32000 } }, message: /vocab_size is 32000/ },
  ];
  for (const c of cases) {
    const folder = writeTransformersModel(newFolder(), c.model);
    const fd = fs.openSync(path.join(scratch, 'refused.bin'), 'w');
    try {
      assert.throws(() => convertWhisperModel(inputsOf(folder), fd), (error) => error instanceof ModelConversionError
        && c.message.test(error.message), c.what);
    } finally {
      fs.closeSync(fd);
    }
  }
});

// Each damage done to a good model's files, and what the converter must say of it.
const damages = [
  ['the weights cut short', (f) => fs.truncateSync(f.weights, fs.statSync(f.weights).size - 1000), /does not lie within the file/],
  ['a header longer than the file', (f) => {
    const bytes = fs.readFileSync(f.weights);
    bytes.writeBigUInt64LE(2n ** 40n);
    fs.writeFileSync(f.weights, bytes);
  }, /its header claims 1099511627776 bytes/],
  ['no weights at all', (f) => fs.writeFileSync(f.weights, ''), /too short to be a safetensors file/],
  ['a vocabulary that is not JSON', (f) => fs.writeFileSync(f.vocab, '{"a": 1'), /vocab\.json: not JSON/],
  ['a vocabulary with a token missing', (f) => {
    const vocab = JSON.parse(fs.readFileSync(f.vocab, 'utf8'));
    delete vocab[Object.keys(vocab).find((token) => vocab[token] === 300)];
    fs.writeFileSync(f.vocab, JSON.stringify(vocab));
  }, /it has no token 300/],
  ['a configuration that is missing', (f) => fs.rmSync(f.config), /config\.json: not found/],
];

test('damaged files are a clear error, and the output is never left half written', async () => {
  for (const [what, damage, message] of damages) {
    const folder = writeTransformersModel(newFolder());
    damage(inputsOf(folder));
    const out = path.join(scratch, `out-${folders}`, 'model.bin');
    fs.mkdirSync(path.dirname(out));
    await assert.rejects(convertModel(folder, out), (error) => error instanceof ModelConversionError && message.test(error.message), what);
    assert.deepEqual(fs.readdirSync(path.dirname(out)), [], `${what}: something was left beside the output`);
  }
});

test('a conversion replaces the output whole, and says what it wrote', async () => {
  const folder = writeTransformersModel(newFolder());
  const out = path.join(scratch, 'whole', 'model.bin');
  fs.mkdirSync(path.dirname(out));
  fs.writeFileSync(out, 'an older file');
  const { path: written, sha256 } = await convertModel(folder, out);
  assert.equal(written, out);
  assert.match(sha256, /^[0-9a-f]{64}$/);
  assert.equal(load(out).status, 0);
  assert.deepEqual(fs.readdirSync(path.dirname(out)).sort(), ['model.bin', 'model.bin.verified']);
});

// A seeded generator, so that every run tries the same damaged files.
function random(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state * 1664525 + 1013904223) >>> 0;
    return state / 2 ** 32;
  };
}

test('random damage to the weights\' header is refused as a conversion error, or read within the file', () => {
  const { weights } = inputsOf(writeTransformersModel(newFolder()));
  const original = fs.readFileSync(weights);
  const headerEnd = 8 + Number(original.readBigUInt64LE(0));
  const next = random(7);
  const damaged = path.join(scratch, 'damaged.safetensors');
  let refused = 0;
  const rounds = 2000;
  for (let round = 0; round < rounds; round += 1) {
    const bytes = Buffer.from(original.subarray(0, headerEnd));
    for (let flips = 1 + Math.floor(next() * 4); flips > 0; flips -= 1) {
      const at = Math.floor(next() * bytes.length);
      bytes[at] = next() < 0.5 ? Math.floor(next() * 256) : '0123456789[]{}",:-e'.charCodeAt(Math.floor(next() * 19));
    }
    const cut = next() < 0.2 ? headerEnd + Math.floor(next() * (original.length - headerEnd)) : original.length;
    // The index reads only the header and the file's size: the data is a hole.
    fs.writeFileSync(damaged, bytes);
    fs.truncateSync(damaged, cut);
    const fd = fs.openSync(damaged, 'r');
    try {
      const size = fs.fstatSync(fd).size;
      for (const [name, entry] of readWeightsIndex(fd, damaged)) {
        assert.ok(entry.begin >= 8 && entry.begin <= entry.end && entry.end <= size, `round ${round}: ${name} lies outside the file`);
      }
    } catch (error) {
      if (!(error instanceof ModelConversionError)) throw new Error(`round ${round}: ${error.stack}`);
      refused += 1;
    } finally {
      fs.closeSync(fd);
    }
  }
  assert.ok(refused > rounds / 2, `only ${refused} of ${rounds} damaged headers were refused`);
});
