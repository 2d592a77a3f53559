'use strict';
// Whisper weights as the transformers library saves them (model.safetensors,
// config.json, vocab.json) rewritten in the recognition library's own format:
// its hyperparameters, mel filters, vocabulary and every tensor, under the
// library's names, in the order its loader expects, f16 where it expects f16.
const fs = require('node:fs');
const { slaneyMelFilters } = require('./mel_filters');
const { ModelConversionError } = require('./errors');

const MAX_CONFIG_BYTES = 1024 * 1024;
const MAX_VOCAB_BYTES = 16 * 1024 * 1024;
const MAX_WEIGHTS_HEADER_BYTES = 16 * 1024 * 1024;
/** Elements converted at a time: the largest tensor (small's token embedding) is 160 MB as f32. */
const CHUNK_ELEMENTS = 1 << 20;

const GGML_MAGIC = 0x67676d6c;
const TYPE_F32 = 0;
const TYPE_F16 = 1;
const FTYPE_F16 = 1;
const N_FFT_BINS = 201;
const SAFETENSORS_BYTES = Object.freeze({ F32: 4, F16: 2 });

function openInput(file) {
  let fd;
  try {
    fd = fs.openSync(file, 'r');
  } catch (error) {
    throw new ModelConversionError(error.code === 'ENOENT' ? 'not found' : error.message, { file });
  }
  if (!fs.fstatSync(fd).isFile()) {
    fs.closeSync(fd);
    throw new ModelConversionError('not a regular file', { file });
  }
  return fd;
}

// Reads exactly `length` bytes at `position`, or throws: the file is shorter than it says.
function readAt(fd, file, length, position) {
  const bytes = Buffer.alloc(length);
  let done = 0;
  while (done < length) {
    const n = fs.readSync(fd, bytes, done, length - done, position + done);
    if (n === 0) throw new ModelConversionError(`cut short: ${length} bytes wanted at byte ${position}`, { file });
    done += n;
  }
  return bytes;
}

function readJson(file, maxBytes) {
  const fd = openInput(file);
  try {
    const size = fs.fstatSync(fd).size;
    if (size > maxBytes) throw new ModelConversionError(`larger than ${maxBytes} bytes`, { file });
    return JSON.parse(readAt(fd, file, size, 0).toString('utf8'));
  } catch (error) {
    if (error instanceof ModelConversionError) throw error;
    throw new ModelConversionError(`not JSON: ${error.message}`, { file });
  } finally {
    fs.closeSync(fd);
  }
}

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

// The hyperparameters, each checked against what the library can load.
function hyperparameters(config, file) {
  if (!isObject(config) || config.model_type !== 'whisper') {
    throw new ModelConversionError('not the configuration of a Whisper model (model_type is not "whisper")', { file });
  }
  const field = (name, min, max) => {
    const value = config[name];
    if (!Number.isSafeInteger(value) || value < min || value > max) {
      throw new ModelConversionError(`${name} is ${JSON.stringify(value)}, not a whole number from ${min} to ${max}`, { file });
    }
    return value;
  };
  const h = {
    n_vocab: field('vocab_size', 51864, 51866),
    n_audio_ctx: field('max_source_positions', 1500, 1500),
    n_state: field('d_model', 64, 4096),
    n_audio_head: field('encoder_attention_heads', 1, 64),
    n_audio_layer: field('encoder_layers', 1, 64),
    n_text_ctx: field('max_target_positions', 448, 448),
    n_text_head: field('decoder_attention_heads', 1, 64),
    n_text_layer: field('decoder_layers', 1, 64),
    n_mels: field('num_mel_bins', 80, 128),
    eot: field('eos_token_id', 50256, 50257),
  };
  if (h.n_mels !== 80 && h.n_mels !== 128) throw new ModelConversionError(`num_mel_bins is ${h.n_mels}, not 80 or 128`, { file });
  for (const name of ['encoder_ffn_dim', 'decoder_ffn_dim']) {
    if (config[name] !== 4 * h.n_state) {
      throw new ModelConversionError(`${name} is ${JSON.stringify(config[name])}; the library needs 4 x d_model (${4 * h.n_state})`, { file });
    }
  }
  for (const heads of [h.n_audio_head, h.n_text_head]) {
    if (h.n_state % heads !== 0) throw new ModelConversionError(`d_model ${h.n_state} is not a multiple of ${heads} heads`, { file });
  }
  if (config.activation_function !== undefined && config.activation_function !== 'gelu') {
    throw new ModelConversionError(`activation_function is ${JSON.stringify(config.activation_function)}; the library computes gelu`, { file });
  }
  return h;
}

// GPT-2's byte-level alphabet: the character that stands for each byte in vocab.json.
function byteOfCharacter() {
  const bytes = [];
  for (let b = 33; b <= 126; b += 1) bytes.push(b);
  for (let b = 161; b <= 172; b += 1) bytes.push(b);
  for (let b = 174; b <= 255; b += 1) bytes.push(b);
  const chars = bytes.slice();
  let extra = 0;
  for (let b = 0; b < 256; b += 1) {
    if (!bytes.includes(b)) {
      bytes.push(b);
      chars.push(256 + extra);
      extra += 1;
    }
  }
  return new Map(chars.map((c, i) => [String.fromCodePoint(c), bytes[i]]));
}

/** The text tokens below end-of-text, as bytes, in id order. */
function vocabularyWords(vocab, eot, file) {
  if (!isObject(vocab)) throw new ModelConversionError('not an object of tokens to ids', { file });
  const alphabet = byteOfCharacter();
  const words = new Array(eot);
  for (const [token, id] of Object.entries(vocab)) {
    if (!Number.isSafeInteger(id) || id < 0) throw new ModelConversionError(`the id of ${JSON.stringify(token)} is not a whole number`, { file });
    if (id >= eot) continue;
    if (words[id] !== undefined) throw new ModelConversionError(`id ${id} is given twice`, { file });
    const bytes = [];
    for (const character of token) {
      const byte = alphabet.get(character);
      if (byte === undefined) throw new ModelConversionError(`token ${id} is not in the byte-level alphabet`, { file });
      bytes.push(byte);
    }
    words[id] = Buffer.from(bytes);
  }
  for (let id = 0; id < eot; id += 1) {
    if (words[id] === undefined) throw new ModelConversionError(`it has no token ${id} (end-of-text is ${eot})`, { file });
  }
  return words;
}

/** The tensors of a safetensors file: { name: { dtype, shape, begin, end } }, each checked to lie within the file. */
function readWeightsIndex(fd, file) {
  const size = fs.fstatSync(fd).size;
  if (size < 8) throw new ModelConversionError('too short to be a safetensors file', { file });
  const headerLength = readAt(fd, file, 8, 0).readBigUInt64LE(0);
  if (headerLength > BigInt(Math.min(MAX_WEIGHTS_HEADER_BYTES, size - 8))) {
    throw new ModelConversionError(`its header claims ${headerLength} bytes; the file has ${size}`, { file });
  }
  let header;
  try {
    header = JSON.parse(readAt(fd, file, Number(headerLength), 8).toString('utf8'));
  } catch (error) {
    throw new ModelConversionError(`its header is not JSON: ${error.message}`, { file });
  }
  if (!isObject(header)) throw new ModelConversionError('its header is not an object', { file });
  const dataStart = 8 + Number(headerLength);
  const dataBytes = size - dataStart;
  const index = new Map();
  for (const [name, entry] of Object.entries(header)) {
    if (name === '__metadata__') continue;
    const bad = (what) => new ModelConversionError(`tensor ${name}: ${what}`, { file });
    if (!isObject(entry)) throw bad('not an object');
    const { dtype, shape, data_offsets: offsets } = entry;
    if (!Array.isArray(shape) || shape.length > 4 || !shape.every((d) => Number.isSafeInteger(d) && d >= 0)) {
      throw bad(`shape ${JSON.stringify(shape)} is not up to four whole numbers`);
    }
    if (!Array.isArray(offsets) || offsets.length !== 2 || !offsets.every(Number.isSafeInteger)
        || offsets[0] < 0 || offsets[0] > offsets[1] || offsets[1] > dataBytes) {
      throw bad(`its data ${JSON.stringify(offsets)} does not lie within the file`);
    }
    const elements = shape.reduce((a, b) => a * b, 1);
    const width = Object.hasOwn(SAFETENSORS_BYTES, dtype) ? SAFETENSORS_BYTES[dtype] : null;
    if (width !== null && offsets[1] - offsets[0] !== elements * width) throw bad(`its data is not ${elements} ${dtype} values`);
    index.set(name, { dtype, shape, begin: dataStart + offsets[0], end: dataStart + offsets[1] });
  }
  return index;
}

/**
 * What the library reads, in its order: its name, the transformers name, the
 * shape the weights must have there, and the type written. The library's
 * extents are the transformers shape reversed; the convolutions' biases are
 * columns.
 */
function tensorPlan(h) {
  const s = h.n_state;
  const plan = [];
  const add = (name, source, shape, type, extents = shape.slice().reverse()) => plan.push({ name, source, shape, type, extents });
  const matrix = (name, source, shape) => add(name, source, shape, TYPE_F16);
  const vector = (name, source, length) => add(name, source, [length], TYPE_F32);
  const block = (prefix, source, crossAttention) => {
    vector(`${prefix}mlp_ln.weight`, `${source}final_layer_norm.weight`, s);
    vector(`${prefix}mlp_ln.bias`, `${source}final_layer_norm.bias`, s);
    matrix(`${prefix}mlp.0.weight`, `${source}fc1.weight`, [4 * s, s]);
    vector(`${prefix}mlp.0.bias`, `${source}fc1.bias`, 4 * s);
    matrix(`${prefix}mlp.2.weight`, `${source}fc2.weight`, [s, 4 * s]);
    vector(`${prefix}mlp.2.bias`, `${source}fc2.bias`, s);
    const attentions = [['attn', 'self_attn']];
    if (crossAttention) attentions.push(['cross_attn', 'encoder_attn']);
    for (const [a, b] of attentions) {
      vector(`${prefix}${a}_ln.weight`, `${source}${b}_layer_norm.weight`, s);
      vector(`${prefix}${a}_ln.bias`, `${source}${b}_layer_norm.bias`, s);
      matrix(`${prefix}${a}.query.weight`, `${source}${b}.q_proj.weight`, [s, s]);
      vector(`${prefix}${a}.query.bias`, `${source}${b}.q_proj.bias`, s);
      matrix(`${prefix}${a}.key.weight`, `${source}${b}.k_proj.weight`, [s, s]);
      matrix(`${prefix}${a}.value.weight`, `${source}${b}.v_proj.weight`, [s, s]);
      vector(`${prefix}${a}.value.bias`, `${source}${b}.v_proj.bias`, s);
      matrix(`${prefix}${a}.out.weight`, `${source}${b}.out_proj.weight`, [s, s]);
      vector(`${prefix}${a}.out.bias`, `${source}${b}.out_proj.bias`, s);
    }
  };
  add('encoder.positional_embedding', 'model.encoder.embed_positions.weight', [h.n_audio_ctx, s], TYPE_F32);
  add('encoder.conv1.weight', 'model.encoder.conv1.weight', [s, h.n_mels, 3], TYPE_F16);
  add('encoder.conv1.bias', 'model.encoder.conv1.bias', [s], TYPE_F32, [1, s]);
  add('encoder.conv2.weight', 'model.encoder.conv2.weight', [s, s, 3], TYPE_F16);
  add('encoder.conv2.bias', 'model.encoder.conv2.bias', [s], TYPE_F32, [1, s]);
  vector('encoder.ln_post.weight', 'model.encoder.layer_norm.weight', s);
  vector('encoder.ln_post.bias', 'model.encoder.layer_norm.bias', s);
  for (let i = 0; i < h.n_audio_layer; i += 1) block(`encoder.blocks.${i}.`, `model.encoder.layers.${i}.`, false);
  add('decoder.positional_embedding', 'model.decoder.embed_positions.weight', [h.n_text_ctx, s], TYPE_F32);
  matrix('decoder.token_embedding.weight', 'model.decoder.embed_tokens.weight', [h.n_vocab, s]);
  vector('decoder.ln.weight', 'model.decoder.layer_norm.weight', s);
  vector('decoder.ln.bias', 'model.decoder.layer_norm.bias', s);
  for (let i = 0; i < h.n_text_layer; i += 1) block(`decoder.blocks.${i}.`, `model.decoder.layers.${i}.`, true);
  return plan;
}

/** The IEEE half-precision bits nearest to the single-precision `bits`, ties to even. */
function halfOfFloatBits(bits) {
  const sign = (bits >>> 16) & 0x8000;
  const exponent = (bits >>> 23) & 0xff;
  const mantissa = bits & 0x7fffff;
  if (exponent === 0xff) return sign | 0x7c00 | (mantissa ? 0x200 : 0);
  const e = exponent - 112;  // rebiased from 127 to 15
  if (e >= 31) return sign | 0x7c00;
  let half;
  let rest;
  let halfway;
  if (e <= 0) {
    if (e < -10) return sign;
    const shift = 14 - e;
    const full = mantissa | 0x800000;
    half = full >>> shift;
    rest = full & ((1 << shift) - 1);
    halfway = 1 << (shift - 1);
  } else {
    half = (e << 10) | (mantissa >>> 13);
    rest = mantissa & 0x1fff;
    halfway = 0x1000;
  }
  // A carry out of the mantissa raises the exponent, up to infinity: still the nearest.
  if (rest > halfway || (rest === halfway && (half & 1))) half += 1;
  return sign | half;
}

class Output {
  constructor(fd) {
    this.fd = fd;
    this.written = 0;
  }

  write(bytes) {
    let done = 0;
    while (done < bytes.length) done += fs.writeSync(this.fd, bytes, done, bytes.length - done, this.written + done);
    this.written += bytes.length;
  }

  int32s(values) {
    const bytes = Buffer.alloc(4 * values.length);
    values.forEach((v, i) => bytes.writeInt32LE(v, 4 * i));
    this.write(bytes);
  }
}

// Copies one tensor's values from the weights to the output as `type`, a chunk at a time.
function convertTensor(weights, file, entry, type, out) {
  const elements = (entry.end - entry.begin) / SAFETENSORS_BYTES[entry.dtype];
  for (let at = 0; at < elements; at += CHUNK_ELEMENTS) {
    const count = Math.min(CHUNK_ELEMENTS, elements - at);
    const raw = readAt(weights, file, count * SAFETENSORS_BYTES[entry.dtype], entry.begin + at * SAFETENSORS_BYTES[entry.dtype]);
    if ((entry.dtype === 'F16') === (type === TYPE_F16)) {
      out.write(raw);
      continue;
    }
    const from = new DataView(raw.buffer, raw.byteOffset, raw.length);
    if (entry.dtype === 'F32') {
      const halves = Buffer.alloc(2 * count);
      const to = new DataView(halves.buffer, halves.byteOffset, halves.length);
      for (let i = 0; i < count; i += 1) to.setUint16(2 * i, halfOfFloatBits(from.getUint32(4 * i, true)), true);
      out.write(halves);
    } else {
      const floats = Buffer.alloc(4 * count);
      const to = new DataView(floats.buffer, floats.byteOffset, floats.length);
      for (let i = 0; i < count; i += 1) to.setFloat32(4 * i, floatOfHalf(from.getUint16(2 * i, true)), true);
      out.write(floats);
    }
  }
}

// What a planned tensor's data takes in the output.
function bytesOf(tensor) {
  return tensor.extents.reduce((a, b) => a * b, 1) * (tensor.type === TYPE_F16 ? 2 : 4);
}

function floatOfHalf(half) {
  const sign = half & 0x8000 ? -1 : 1;
  const exponent = (half >>> 10) & 0x1f;
  const mantissa = half & 0x3ff;
  if (exponent === 0) return sign * mantissa * 2 ** -24;
  if (exponent === 31) return mantissa ? NaN : sign * Infinity;
  return sign * (1024 + mantissa) * 2 ** (exponent - 25);
}

/**
 * Writes the Whisper model of the transformers files `{ weights, config, vocab }`
 * (paths) to the open file `outFd`, from its start, in the library's format
 * with f16 weights. `onProgress({ written, total })` follows the tensors.
 * Throws a ModelConversionError naming the file and what is wrong with it.
 */
function convertWhisperModel({ weights: weightsFile, config: configFile, vocab: vocabFile }, outFd, { onProgress } = {}) {
  const h = hyperparameters(readJson(configFile, MAX_CONFIG_BYTES), configFile);
  const words = vocabularyWords(readJson(vocabFile, MAX_VOCAB_BYTES), h.eot, vocabFile);
  const weights = openInput(weightsFile);
  try {
    const index = readWeightsIndex(weights, weightsFile);
    const plan = tensorPlan(h);
    for (const tensor of plan) {
      const entry = index.get(tensor.source);
      if (!entry) throw new ModelConversionError(`it has no tensor ${tensor.source}`, { file: weightsFile });
      if (entry.shape.length !== tensor.shape.length || entry.shape.some((d, i) => d !== tensor.shape[i])) {
        throw new ModelConversionError(`tensor ${tensor.source} is ${JSON.stringify(entry.shape)}, not ${JSON.stringify(tensor.shape)}`, { file: weightsFile });
      }
      if (!Object.hasOwn(SAFETENSORS_BYTES, entry.dtype)) {
        throw new ModelConversionError(`tensor ${tensor.source} is ${JSON.stringify(entry.dtype)}; F32 and F16 are read`, { file: weightsFile });
      }
    }
    const total = plan.reduce((sum, t) => sum + bytesOf(t), 0);
    fs.ftruncateSync(outFd, 0);
    const out = new Output(outFd);
    out.int32s([GGML_MAGIC | 0, h.n_vocab, h.n_audio_ctx, h.n_state, h.n_audio_head, h.n_audio_layer, h.n_text_ctx,
      h.n_state, h.n_text_head, h.n_text_layer, h.n_mels, FTYPE_F16, h.n_mels, N_FFT_BINS]);
    const filters = slaneyMelFilters({ sampleRate: 16000, fftSize: 400, melCount: h.n_mels });
    const filterBytes = Buffer.alloc(4 * filters.length);
    filters.forEach((v, i) => filterBytes.writeFloatLE(v, 4 * i));
    out.write(filterBytes);
    out.int32s([words.length]);
    for (const word of words) {
      out.int32s([word.length]);
      out.write(word);
    }
    let done = 0;
    for (const tensor of plan) {
      const name = Buffer.from(tensor.name);
      out.int32s([tensor.extents.length, name.length, tensor.type, ...tensor.extents]);
      out.write(name);
      convertTensor(weights, weightsFile, index.get(tensor.source), tensor.type, out);
      done += bytesOf(tensor);
      if (onProgress) onProgress({ written: done, total });
    }
    fs.fsyncSync(outFd);
    return { bytes: out.written };
  } finally {
    fs.closeSync(weights);
  }
}

module.exports = { convertWhisperModel, readWeightsIndex, ModelConversionError, halfOfFloatBits };
