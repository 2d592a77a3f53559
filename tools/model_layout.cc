/*
 * Derives the tensor list of a Whisper model from its hyperparameters and writes files of that
 * shape whose bulk is skipped by seeking. whisper_tensor_layout gives names, types and extents,
 * tensor_bytes turns them into data sizes through one block table, and the write functions put
 * down the headers. No offsets are stored, so the order of writing is the format: the model header
 * once, then each tensor's header followed at once by its data.
 */
#include "model_layout.h"

#include <cstdio>
#include <map>

namespace {

constexpr uint32_t model_magic = 0x67676d6c;
constexpr int32_t n_fft = 201;

// Quantized types pack several elements together, so a size is defined per block: type 2 holds 32
// elements in 18 bytes, while plain floats are blocks of one.
struct block {
  int64_t elements, bytes;
};

// ggml's blocks: elements per block and the block's size in bytes.
const std::map<int32_t, block>& blocks() {
  // Built on the first call and shared afterwards; tensor_bytes compares an iterator from one call
  // with end() from another, which is valid only for the same map.
  static const std::map<int32_t, block> types = {
      {ggml_type_f32, {1, 4}}, {ggml_type_f16, {1, 2}}, {2, {32, 18}} /* q4_0 */, {3, {32, 20}} /* q4_1 */,
      {6, {32, 22}} /* q5_0 */, {7, {32, 24}} /* q5_1 */, {8, {32, 34}} /* q8_0 */, {12, {256, 144}} /* q4_K */,
  };
  return types;
}

void put(std::ofstream& out, int32_t value) { out.write(reinterpret_cast<const char*>(&value), sizeof value); }

}  // namespace

int32_t weight_type_of_ftype(int32_t ftype) {
  static const std::map<int32_t, int32_t> types = {{0, ggml_type_f32}, {1, ggml_type_f16}, {2, 2}, {3, 3},
                                                   {7, 8},             {8, 6},             {9, 7}, {12, 12}};
  // The remainder drops any multiple of 1000 added on top of the weight type: 2008 is looked up as
  // 8 and gives type 6.
  const auto found = types.find(ftype % 1000);
  return found == types.end() ? -1 : found->second;
}

int64_t tensor_bytes(int32_t type, const std::vector<int32_t>& dims) {
  const auto found = blocks().find(type);
  // whisper_tensor_layout passes on the -1 of an unlisted ftype as a tensor type; it is no key
  // here either, so write_model_layout learns of it from this result.
  if (found == blocks().end()) return -1;
  int64_t elements = 1;
  for (int32_t d : dims) elements *= d;
  // Sizes come in whole blocks: 64 x 256 elements of type 6 are 16384 / 32 = 512 blocks of 22
  // bytes, 11264 in all.
  return elements / found->second.elements * found->second.bytes;
}

std::vector<model_tensor> whisper_tensor_layout(const model_layout& layout) {
  const int32_t w = weight_type_of_ftype(layout.ftype);
  // Convolution kernels are never quantized: ftype 8 gives type 6 for the matrices but f16 here.
  const int32_t conv = w == ggml_type_f32 ? ggml_type_f32 : ggml_type_f16;
  const int32_t f = ggml_type_f32;
  const int32_t s = layout.n_state;
  std::vector<model_tensor> tensors;
  // Appends one transformer block; the order of the pushes is the order in the file. The first
  // extent of a matrix is its input width, so mlp.0 widens s to 4 * s and mlp.2 narrows it again.
  const auto block_of = [&](const std::string& prefix, bool cross_attention) {
    tensors.push_back({prefix + "mlp_ln.weight", f, {s}});
    tensors.push_back({prefix + "mlp_ln.bias", f, {s}});
    tensors.push_back({prefix + "mlp.0.weight", w, {s, 4 * s}});
    tensors.push_back({prefix + "mlp.0.bias", f, {4 * s}});
    tensors.push_back({prefix + "mlp.2.weight", w, {4 * s, s}});
    tensors.push_back({prefix + "mlp.2.bias", f, {s}});
    for (const std::string a : {"attn", "cross_attn"}) {
      if (a == "cross_attn" && !cross_attention) continue;
      tensors.push_back({prefix + a + "_ln.weight", f, {s}});
      tensors.push_back({prefix + a + "_ln.bias", f, {s}});
      tensors.push_back({prefix + a + ".query.weight", w, {s, s}});
      tensors.push_back({prefix + a + ".query.bias", f, {s}});
      // The key projection is the one without a bias.
      tensors.push_back({prefix + a + ".key.weight", w, {s, s}});
      tensors.push_back({prefix + a + ".value.weight", w, {s, s}});
      tensors.push_back({prefix + a + ".value.bias", f, {s}});
      tensors.push_back({prefix + a + ".out.weight", w, {s, s}});
      tensors.push_back({prefix + a + ".out.bias", f, {s}});
    }
  };
  tensors.push_back({"encoder.positional_embedding", f, {s, layout.n_audio_ctx}});
  tensors.push_back({"encoder.conv1.weight", conv, {3, layout.n_mels, s}});
  // Two extents, unlike the other biases: the element count is the same, but the number of extents
  // is part of the tensor's header.
  tensors.push_back({"encoder.conv1.bias", f, {1, s}});
  tensors.push_back({"encoder.conv2.weight", conv, {3, s, s}});
  tensors.push_back({"encoder.conv2.bias", f, {1, s}});
  tensors.push_back({"encoder.ln_post.weight", f, {s}});
  tensors.push_back({"encoder.ln_post.bias", f, {s}});
  for (int32_t i = 0; i < layout.n_audio_layer; ++i) block_of("encoder.blocks." + std::to_string(i) + ".", false);
  tensors.push_back({"decoder.positional_embedding", f, {s, layout.n_text_ctx}});
  tensors.push_back({"decoder.token_embedding.weight", w, {s, layout.n_vocab}});
  tensors.push_back({"decoder.ln.weight", f, {s}});
  tensors.push_back({"decoder.ln.bias", f, {s}});
  for (int32_t i = 0; i < layout.n_text_layer; ++i) block_of("decoder.blocks." + std::to_string(i) + ".", true);
  return tensors;
}

void write_model_header(std::ofstream& out, const model_layout& layout, const std::vector<std::string>& words) {
  out.write(reinterpret_cast<const char*>(&model_magic), sizeof model_magic);
  // n_state and n_head are written twice, once for the encoder and once for the decoder, which
  // share one value here.
  for (int32_t value : {layout.n_vocab, layout.n_audio_ctx, layout.n_state, layout.n_head, layout.n_audio_layer,
                        layout.n_text_ctx, layout.n_state, layout.n_head, layout.n_text_layer, layout.n_mels,
                        layout.ftype}) {
    put(out, value);
  }
  put(out, layout.n_mels);
  put(out, n_fft);
  // Skips n_mels rows of n_fft floats, 80 * 201 * 4 = 64320 bytes by default; the writes that
  // follow turn the gap into zeros.
  out.seekp(int64_t{layout.n_mels} * n_fft * 4, std::ios::cur);
  put(out, static_cast<int32_t>(words.size()));
  for (const std::string& word : words) {
    put(out, static_cast<int32_t>(word.size()));
    out.write(word.data(), static_cast<std::streamsize>(word.size()));
  }
}

// No padding follows the name, so the data starts right after it: "encoder.ln_post.bias" with its
// one extent takes 16 + 20 = 36 bytes.
void write_tensor_header(std::ofstream& out, const model_tensor& tensor) {
  put(out, static_cast<int32_t>(tensor.dims.size()));
  put(out, static_cast<int32_t>(tensor.name.size()));
  put(out, tensor.type);
  for (int32_t d : tensor.dims) put(out, d);
  out.write(tensor.name.data(), static_cast<std::streamsize>(tensor.name.size()));
}

bool write_model_layout(const std::string& path, const model_layout& layout) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    fprintf(stderr, "model layout: cannot write %s\n", path.c_str());
    return false;
  }
  write_model_header(out, layout, {" "});
  for (const model_tensor& t : whisper_tensor_layout(layout)) {
    const int64_t bytes = tensor_bytes(t.type, t.dims);
    if (bytes < 0) {
      fprintf(stderr, "model layout: no block size for type %d\n", t.type);
      return false;
    }
    write_tensor_header(out, t);
    out.seekp(bytes, std::ios::cur);
  }
  // A hole at the very end would not make the file any longer: its last byte is written.
  out.seekp(-1, std::ios::cur);
  out.put('\0');
  out.close();
  // Stream errors stick, and close flushes what is buffered, so this one test covers all the
  // writes above.
  return static_cast<bool>(out);
}
