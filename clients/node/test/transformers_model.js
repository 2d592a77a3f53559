'use strict';
// Small Whisper models in the transformers library's files, written here for
// the converter's tests: deterministic weights, every tensor a real model has.
const fs = require('node:fs');
const path = require('node:path');

/** GPT-2's byte-level character for each byte. */
function characterOfByte() {
  const bytes = [];
  for (let b = 33; b <= 126; b += 1) bytes.push(b);
  for (let b = 161; b <= 172; b += 1) bytes.push(b);
  for (let b = 174; b <= 255; b += 1) bytes.push(b);
  const table = new Map(bytes.map((b) => [b, String.fromCodePoint(b)]));
  let extra = 0;
  for (let b = 0; b < 256; b += 1) {
    if (!table.has(b)) {
      table.set(b, String.fromCodePoint(256 + extra));
      extra += 1;
    }
  }
  return table;
}

// The half-precision bits of k / 1024 for a whole k from 1 to 30: exact, normal numbers.
function halfBitsOfSmall(value) {
  const exponent = Math.floor(Math.log2(value));
  return ((exponent + 15) << 10) | Math.round((value / 2 ** exponent - 1) * 1024);
}

/** The tensors of a transformers Whisper model: [name, shape]. */
function tensorShapes({ d_model: s, encoder_layers: el, decoder_layers: dl, vocab_size: v, num_mel_bins: mels }) {
  const shapes = [
    ['model.encoder.conv1.weight', [s, mels, 3]], ['model.encoder.conv1.bias', [s]],
    ['model.encoder.conv2.weight', [s, s, 3]], ['model.encoder.conv2.bias', [s]],
    ['model.encoder.embed_positions.weight', [1500, s]],
    ['model.encoder.layer_norm.weight', [s]], ['model.encoder.layer_norm.bias', [s]],
    ['model.decoder.embed_tokens.weight', [v, s]], ['model.decoder.embed_positions.weight', [448, s]],
    ['model.decoder.layer_norm.weight', [s]], ['model.decoder.layer_norm.bias', [s]],
  ];
  const layer = (prefix, attentions) => {
    for (const a of attentions) {
      shapes.push([`${prefix}${a}.q_proj.weight`, [s, s]], [`${prefix}${a}.q_proj.bias`, [s]],
        [`${prefix}${a}.k_proj.weight`, [s, s]], [`${prefix}${a}.v_proj.weight`, [s, s]],
        [`${prefix}${a}.v_proj.bias`, [s]], [`${prefix}${a}.out_proj.weight`, [s, s]],
        [`${prefix}${a}.out_proj.bias`, [s]], [`${prefix}${a}_layer_norm.weight`, [s]],
        [`${prefix}${a}_layer_norm.bias`, [s]]);
    }
    shapes.push([`${prefix}fc1.weight`, [4 * s, s]], [`${prefix}fc1.bias`, [4 * s]],
      [`${prefix}fc2.weight`, [s, 4 * s]], [`${prefix}fc2.bias`, [s]],
      [`${prefix}final_layer_norm.weight`, [s]], [`${prefix}final_layer_norm.bias`, [s]]);
  };
  for (let i = 0; i < el; i += 1) layer(`model.encoder.layers.${i}.`, ['self_attn']);
  for (let i = 0; i < dl; i += 1) layer(`model.decoder.layers.${i}.`, ['self_attn', 'encoder_attn']);
  return shapes;
}

/**
 * Writes model.safetensors, config.json and vocab.json of an English-only
 * model into `folder`. `change(shapes)` may alter the tensor list ([name,
 * shape] pairs) before it is written; `config` overrides configuration fields;
 * `dtype` is F32 or F16.
 */
function writeTransformersModel(folder, { config: overrides = {}, change = (shapes) => shapes, dtype = 'F32' } = {}) {
  fs.mkdirSync(folder, { recursive: true });
  const config = {
    model_type: 'whisper', vocab_size: 51864, max_source_positions: 1500, max_target_positions: 448, d_model: 64,
    encoder_attention_heads: 1, decoder_attention_heads: 1, encoder_layers: 1, decoder_layers: 1, num_mel_bins: 80,
    encoder_ffn_dim: 256, decoder_ffn_dim: 256, eos_token_id: 50256, activation_function: 'gelu', ...overrides,
  };
  fs.writeFileSync(path.join(folder, 'config.json'), JSON.stringify(config));

  const chars = characterOfByte();
  const vocab = {};
  for (let id = 0; id < 256; id += 1) vocab[chars.get(id)] = id;
  for (let id = 256; id < 50256; id += 1) vocab[`${chars.get(32)}w${id}`] = id;
  vocab['<|endoftext|>'] = 50256;
  fs.writeFileSync(path.join(folder, 'vocab.json'), JSON.stringify(vocab));

  const shapes = change(tensorShapes(config));
  const width = dtype === 'F16' ? 2 : 4;
  const header = {};
  let offset = 0;
  for (const [name, shape] of shapes) {
    const bytes = shape.reduce((a, b) => a * b, 1) * width;
    header[name] = { dtype, shape, data_offsets: [offset, offset + bytes] };
    offset += bytes;
  }
  header.__metadata__ = { format: 'pt' };
  const json = Buffer.from(JSON.stringify(header));
  const data = Buffer.alloc(offset);
  // Small values that are exact in f16, so the conversion loses nothing.
  for (let i = 0; i < offset / width; i += 1) {
    const value = ((i % 61) - 30) / 1024;
    if (width === 4) data.writeFloatLE(value, 4 * i);
    else data.writeUInt16LE(value === 0 ? 0 : (value < 0 ? 0x8000 : 0) | halfBitsOfSmall(Math.abs(value)), 2 * i);
  }
  const length = Buffer.alloc(8);
  length.writeBigUInt64LE(BigInt(json.length));
  fs.writeFileSync(path.join(folder, 'model.safetensors'), Buffer.concat([length, json, data]));
  return folder;
}

module.exports = { writeTransformersModel, tensorShapes };
