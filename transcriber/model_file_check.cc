#include "model_file_check.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr uint32_t ggml_file_magic = 0x67676d6c;  // "ggml"

// Reads little-endian fields of a model and never past its end, through a
// buffer of its own: a skip moves the position without touching the stream, so
// the vocabulary's thousands of short skips cost no seek, and a skip past the
// buffer (a tensor's data) costs one seek at the next read.
class ModelFile {
 public:
  explicit ModelFile(std::istream& in) : in_(in) {
    in_.seekg(0, std::ios::end);
    size_ = static_cast<int64_t>(in_.tellg());
    in_.seekg(0, std::ios::beg);
    opened_ = size_ >= 0 && static_cast<bool>(in_);
  }

  bool opened() const { return opened_; }
  int64_t remaining() const { return size_ - position_; }

  template <typename T>
  bool read(T& value) {
    if (remaining() < static_cast<int64_t>(sizeof value)) return false;
    return copy_out(reinterpret_cast<char*>(&value), sizeof value);
  }

  bool read_text(std::string& text, int64_t length) {
    if (length < 0 || remaining() < length) return false;
    text.resize(static_cast<size_t>(length));
    return copy_out(text.data(), static_cast<size_t>(length));
  }

  bool skip(int64_t count) {
    if (count < 0 || remaining() < count) return false;
    position_ += count;
    return true;
  }

 private:
  // Blocks read on from where the buffer ended are large (the vocabulary);
  // one read after a skip past it holds a tensor's record and little more.
  static constexpr int64_t sequential_block = 64 * 1024;
  static constexpr int64_t record_block = 4096;

  // Copies `count` bytes from the position on, refilling the buffer where it
  // does not hold them; the caller has checked that the file does.
  bool copy_out(char* to, size_t count) {
    while (count > 0) {
      if (position_ < buffer_start_ || position_ >= buffer_end()) {
        if (!refill()) return false;
      }
      const auto offset = static_cast<size_t>(position_ - buffer_start_);
      const size_t taken = std::min(count, buffer_.size() - offset);
      std::memcpy(to, buffer_.data() + offset, taken);
      to += taken;
      count -= taken;
      position_ += static_cast<int64_t>(taken);
    }
    return true;
  }

  // Reads a block of the file from the position on.
  bool refill() {
    const bool sequential = position_ == buffer_end();
    const int64_t length = std::min(sequential ? sequential_block : record_block, remaining());
    buffer_.resize(static_cast<size_t>(length));
    in_.clear();
    in_.seekg(position_, std::ios::beg);
    in_.read(buffer_.data(), length);
    buffer_start_ = position_;
    buffer_.resize(static_cast<size_t>(in_.gcount()));
    return !buffer_.empty() && in_.gcount() == length;
  }

  int64_t buffer_end() const { return buffer_start_ + static_cast<int64_t>(buffer_.size()); }

  std::istream& in_;
  std::vector<char> buffer_;
  int64_t buffer_start_ = 0;
  int64_t size_ = -1;
  int64_t position_ = 0;
  bool opened_ = false;
};

// ggml's tensor types that the library's Whisper loader can meet, with their
// block of elements and its size in bytes.
constexpr int32_t type_f32 = 0;
constexpr int32_t type_f16 = 1;

struct type_layout {
  int64_t block_elements;
  int64_t block_bytes;
};

const std::map<int32_t, type_layout>& known_types() {
  static const std::map<int32_t, type_layout> types = {
      {type_f32, {1, 4}},  {type_f16, {1, 2}},    {2, {32, 18}} /* q4_0 */,   {3, {32, 20}} /* q4_1 */,
      {6, {32, 22}} /* q5_0 */, {7, {32, 24}} /* q5_1 */, {8, {32, 34}} /* q8_0 */, {10, {256, 84}} /* q2_K */,
      {11, {256, 110}} /* q3_K */, {12, {256, 144}} /* q4_K */, {13, {256, 176}} /* q5_K */,
      {14, {256, 210}} /* q6_K */, {30, {1, 2}} /* bf16 */,
  };
  return types;
}

// The file's weight type (its ftype, without the quantisation version) to the
// tensor type of its weight matrices; the types the library's quantiser writes.
int32_t weight_type_of(int32_t ftype) {
  static const std::map<int32_t, int32_t> types = {
      {0, type_f32}, {1, type_f16}, {2, 2}, {3, 3}, {7, 8}, {8, 6}, {9, 7},
      {10, 10}, {11, 11}, {12, 12}, {13, 13}, {14, 14}, {24, 30},
  };
  const auto found = types.find(ftype);
  return found == types.end() ? -1 : found->second;
}

struct expected_tensor {
  int32_t type;
  std::array<int64_t, 4> shape;  // unused dimensions are 1, as the library counts them
};

// The library's Whisper hyperparameters, in the order of the file.
struct whisper_hparams {
  int32_t n_vocab, n_audio_ctx, n_audio_state, n_audio_head, n_audio_layer;
  int32_t n_text_ctx, n_text_state, n_text_head, n_text_layer, n_mels, ftype;
};

// What each count may be: the library sizes memory and fixed tables by them, and
// every published model lies within (large-v3: 128 mels, 51866 tokens, 32 layers
// of 1280). The vocabulary must hold the special and timestamp tokens, and its
// languages no more than the library knows.
struct count_bound {
  const char* name;
  int32_t whisper_hparams::*field;
  int32_t low, high;
};
constexpr count_bound count_bounds[] = {
    {"n_vocab", &whisper_hparams::n_vocab, 51864, 51866},
    {"n_audio_ctx", &whisper_hparams::n_audio_ctx, 1, 1500},
    {"n_audio_state", &whisper_hparams::n_audio_state, 1, 4096},
    {"n_audio_head", &whisper_hparams::n_audio_head, 1, 4096},
    {"n_audio_layer", &whisper_hparams::n_audio_layer, 1, 64},
    {"n_text_ctx", &whisper_hparams::n_text_ctx, 1, 448},
    {"n_text_state", &whisper_hparams::n_text_state, 1, 4096},
    {"n_text_head", &whisper_hparams::n_text_head, 1, 4096},
    {"n_text_layer", &whisper_hparams::n_text_layer, 1, 64},
};

constexpr int32_t n_fft_bins = 201;

std::string problem_with_hparams(const whisper_hparams& h) {
  for (const count_bound& bound : count_bounds) {
    const int32_t value = h.*bound.field;
    if (value < bound.low || value > bound.high) {
      return std::string("its ") + bound.name + " is " + std::to_string(value) + " (the library runs " +
             std::to_string(bound.low) + " to " + std::to_string(bound.high) + ")";
    }
  }
  if (h.n_mels != 80 && h.n_mels != 128) return "its n_mels is " + std::to_string(h.n_mels) + " (80 or 128)";
  if (h.n_audio_state != h.n_text_state) return "its audio and text states differ";
  if (h.n_audio_state % h.n_audio_head != 0) return "its n_audio_head does not divide its n_audio_state";
  if (h.n_text_state % h.n_text_head != 0) return "its n_text_head does not divide its n_text_state";
  if (weight_type_of(h.ftype % 1000) < 0) {
    return "its weight type (ftype " + std::to_string(h.ftype) + ") is not one the library loads";
  }
  // The library loads such a file, and its first pass aborts the program: the
  // CPU backend's convolution takes f16 weights only.
  if (h.ftype % 1000 == 0) return "its weights are f32 (ftype 0), which the library cannot run; use f16 weights";
  return "";
}

// The tensors of one block of layers, by their name after "encoder.blocks.N."
// or "decoder.blocks.N.": a weight matrix or an f32 vector, with its extents
// in multiples of the state (0: an extent of 1).
struct block_tensor {
  const char* suffix;
  bool weight;
  int64_t columns, rows;
  bool decoder_only;
};
constexpr block_tensor block_tensors[] = {
    {"mlp_ln.weight", false, 1, 0, false},       {"mlp_ln.bias", false, 1, 0, false},
    {"mlp.0.weight", true, 1, 4, false},         {"mlp.0.bias", false, 4, 0, false},
    {"mlp.2.weight", true, 4, 1, false},         {"mlp.2.bias", false, 1, 0, false},
    {"attn_ln.weight", false, 1, 0, false},      {"attn_ln.bias", false, 1, 0, false},
    {"attn.query.weight", true, 1, 1, false},    {"attn.query.bias", false, 1, 0, false},
    {"attn.key.weight", true, 1, 1, false},      {"attn.value.weight", true, 1, 1, false},
    {"attn.value.bias", false, 1, 0, false},     {"attn.out.weight", true, 1, 1, false},
    {"attn.out.bias", false, 1, 0, false},       {"cross_attn_ln.weight", false, 1, 0, true},
    {"cross_attn_ln.bias", false, 1, 0, true},   {"cross_attn.query.weight", true, 1, 1, true},
    {"cross_attn.query.bias", false, 1, 0, true}, {"cross_attn.key.weight", true, 1, 1, true},
    {"cross_attn.value.weight", true, 1, 1, true}, {"cross_attn.value.bias", false, 1, 0, true},
    {"cross_attn.out.weight", true, 1, 1, true}, {"cross_attn.out.bias", false, 1, 0, true},
};

// Tensors in one block of the decoder, or of the encoder (no cross attention).
constexpr int64_t tensors_per_block(bool decoder) {
  int64_t count = 0;
  for (const block_tensor& b : block_tensors) count += decoder || !b.decoder_only;
  return count;
}

// The layer number of a name's "N." after `prefix` as the library prints it
// (decimal, no leading zero), below `layers`; -1 otherwise. `rest`: what follows.
int64_t layer_of(const std::string& name, const std::string& prefix, int32_t layers, std::string& rest) {
  if (name.compare(0, prefix.size(), prefix) != 0) return -1;
  size_t at = prefix.size();
  int64_t layer = 0;
  const size_t first_digit = at;
  while (at < name.size() && name[at] >= '0' && name[at] <= '9' && at - first_digit < 4) {
    layer = layer * 10 + (name[at] - '0');
    ++at;
  }
  const bool digits = at > first_digit && (name[first_digit] != '0' || at == first_digit + 1);
  if (!digits || at >= name.size() || name[at] != '.' || layer >= layers) return -1;
  rest = name.substr(at + 1);
  return layer;
}

// The tensors outside the blocks of layers, with their types and shapes; `w`:
// the type of the weight matrices.
std::map<std::string, expected_tensor> whisper_tensors_outside_blocks(const whisper_hparams& h, int32_t w) {
  const int32_t conv = w == type_f32 ? type_f32 : type_f16;
  const int64_t a = h.n_audio_state;
  const int64_t t = h.n_text_state;
  return {
      {"encoder.positional_embedding", {type_f32, {a, h.n_audio_ctx, 1, 1}}},
      {"encoder.conv1.weight", {conv, {3, h.n_mels, a, 1}}},
      {"encoder.conv1.bias", {type_f32, {1, a, 1, 1}}},
      {"encoder.conv2.weight", {conv, {3, a, a, 1}}},
      {"encoder.conv2.bias", {type_f32, {1, a, 1, 1}}},
      {"encoder.ln_post.weight", {type_f32, {a, 1, 1, 1}}},
      {"encoder.ln_post.bias", {type_f32, {a, 1, 1, 1}}},
      {"decoder.positional_embedding", {type_f32, {t, h.n_text_ctx, 1, 1}}},
      {"decoder.token_embedding.weight", {w, {t, h.n_vocab, 1, 1}}},
      {"decoder.ln.weight", {type_f32, {t, 1, 1, 1}}},
      {"decoder.ln.bias", {type_f32, {t, 1, 1, 1}}},
  };
}

// The tensor of `name` that the library's loader creates for these
// hyperparameters, with its type and shape; false when it creates none.
// `w`: the type of the weight matrices; `outside_blocks`: whisper_tensors_outside_blocks(h, w).
bool whisper_tensor(const whisper_hparams& h, int32_t w, const std::map<std::string, expected_tensor>& outside_blocks,
                    const std::string& name, expected_tensor& tensor) {
  const auto found = outside_blocks.find(name);
  if (found != outside_blocks.end()) {
    tensor = found->second;
    return true;
  }
  std::string rest;
  const bool decoder = layer_of(name, "decoder.blocks.", h.n_text_layer, rest) >= 0;
  if (!decoder && layer_of(name, "encoder.blocks.", h.n_audio_layer, rest) < 0) return false;
  const int64_t s = decoder ? h.n_text_state : h.n_audio_state;
  for (const block_tensor& b : block_tensors) {
    if (rest != b.suffix || (b.decoder_only && !decoder)) continue;
    tensor = {b.weight ? w : type_f32, {b.columns * s, b.rows == 0 ? 1 : b.rows * s, 1, 1}};
    return true;
  }
  return false;
}

std::string shape_text(const std::array<int64_t, 4>& shape) {
  return "[" + std::to_string(shape[0]) + ", " + std::to_string(shape[1]) + ", " + std::to_string(shape[2]) + ", " +
         std::to_string(shape[3]) + "]";
}

// Bytes of a tensor's data: whole blocks of its type per row, in checked 64-bit
// arithmetic; -1 when the rows are not whole blocks or the size overflows.
int64_t data_bytes(const type_layout& layout, const std::array<int64_t, 4>& shape) {
  if (shape[0] % layout.block_elements != 0) return -1;
  int64_t bytes = shape[0] / layout.block_elements;
  if (__builtin_mul_overflow(bytes, layout.block_bytes, &bytes)) return -1;
  for (size_t i = 1; i < shape.size(); ++i) {
    if (__builtin_mul_overflow(bytes, shape[i], &bytes)) return -1;
  }
  return bytes;
}

// Reads the tensor records to the end of the file, as the library's loaders do
// (fewer bytes than a record's header end it), and checks each against what
// `expected` says of its name (false: no such tensor); `count` tensors must
// be there. `max_dims`: the most dimensions a record of this kind may have.
template <typename Expected>
std::string read_tensors(ModelFile& file, Expected expected, int64_t count, int32_t max_dims) {
  std::set<std::string> seen;
  while (file.remaining() >= 12) {
    int32_t n_dims = 0, name_length = 0, type = 0;
    file.read(n_dims);
    file.read(name_length);
    file.read(type);
    const std::string record = "tensor record " + std::to_string(seen.size() + 1);
    if (n_dims < 0 || n_dims > max_dims) return record + " has " + std::to_string(n_dims) + " dimensions";
    std::array<int64_t, 4> shape = {1, 1, 1, 1};
    for (int32_t i = 0; i < n_dims; ++i) {
      int32_t extent = 0;
      if (!file.read(extent)) return "the file ends inside " + record;
      shape[static_cast<size_t>(i)] = extent;
    }
    std::string name;
    if (name_length <= 0 || name_length > 256 || !file.read_text(name, name_length)) {
      return record + " has a name that is cut or out of range";
    }
    expected_tensor wanted{};
    if (!expected(name, wanted)) return "unknown tensor '" + name + "'";
    if (!seen.insert(name).second) return "tensor '" + name + "' appears twice";
    if (type != wanted.type) {
      return "tensor '" + name + "' has type " + std::to_string(type) + ", not " + std::to_string(wanted.type);
    }
    if (shape != wanted.shape) {
      return "tensor '" + name + "' has shape " + shape_text(shape) + ", not " + shape_text(wanted.shape);
    }
    const auto layout = known_types().find(type);
    const int64_t bytes = layout == known_types().end() ? -1 : data_bytes(layout->second, shape);
    if (bytes < 0) return "tensor '" + name + "' does not fit its type";
    if (!file.skip(bytes)) return "the file ends inside tensor '" + name + "'";
  }
  const int64_t missing = count - static_cast<int64_t>(seen.size());
  if (missing > 0) return std::to_string(missing) + " of its tensors are missing";
  return "";
}

// The Silero network, as the library's VAD graph is built: four convolutions
// (channels 129-128-64-64-128, kernel 3), an LSTM of 128, a final 1x1 convolution.
const std::map<std::string, expected_tensor>& silero_tensors() {
  static const std::map<std::string, expected_tensor> tensors = {
      {"_model.stft.forward_basis_buffer", {type_f16, {256, 1, 258, 1}}},
      {"_model.encoder.0.reparam_conv.weight", {type_f16, {3, 129, 128, 1}}},
      {"_model.encoder.0.reparam_conv.bias", {type_f32, {128, 1, 1, 1}}},
      {"_model.encoder.1.reparam_conv.weight", {type_f16, {3, 128, 64, 1}}},
      {"_model.encoder.1.reparam_conv.bias", {type_f32, {64, 1, 1, 1}}},
      {"_model.encoder.2.reparam_conv.weight", {type_f16, {3, 64, 64, 1}}},
      {"_model.encoder.2.reparam_conv.bias", {type_f32, {64, 1, 1, 1}}},
      {"_model.encoder.3.reparam_conv.weight", {type_f16, {3, 64, 128, 1}}},
      {"_model.encoder.3.reparam_conv.bias", {type_f32, {128, 1, 1, 1}}},
      {"_model.decoder.rnn.weight_ih", {type_f32, {128, 512, 1, 1}}},
      {"_model.decoder.rnn.weight_hh", {type_f32, {128, 512, 1, 1}}},
      {"_model.decoder.rnn.bias_ih", {type_f32, {512, 1, 1, 1}}},
      {"_model.decoder.rnn.bias_hh", {type_f32, {512, 1, 1, 1}}},
      {"_model.decoder.decoder.2.weight", {type_f16, {128, 1, 1, 1}}},
      {"_model.decoder.decoder.2.bias", {type_f32, {1, 1, 1, 1}}},
  };
  return tensors;
}

// Window, layer count, (in, out, kernel) of each layer, LSTM input and hidden
// sizes, final convolution in and out: the values the graph is written for.
constexpr std::array<int32_t, 2 + 1 + 12 + 4> silero_hyperparameters = {
    512, 64, 4, 129, 128, 3, 128, 64, 3, 64, 64, 3, 64, 128, 3, 128, 128, 128, 1};

}  // namespace

std::string whisper_model_problem(std::istream& in) {
  ModelFile file(in);
  if (!file.opened()) return "it cannot be read";
  uint32_t magic = 0;
  if (!file.read(magic) || magic != ggml_file_magic) return "it is not a ggml model file";

  whisper_hparams h{};
  for (int32_t* field : {&h.n_vocab, &h.n_audio_ctx, &h.n_audio_state, &h.n_audio_head, &h.n_audio_layer,
                         &h.n_text_ctx, &h.n_text_state, &h.n_text_head, &h.n_text_layer, &h.n_mels, &h.ftype}) {
    if (!file.read(*field)) return "its header is cut short";
  }
  const std::string hparams_problem = problem_with_hparams(h);
  if (!hparams_problem.empty()) return hparams_problem;

  int32_t n_mel = 0, n_fft = 0;
  if (!file.read(n_mel) || !file.read(n_fft)) return "it has no mel filters";
  if (n_mel != h.n_mels || n_fft != n_fft_bins) {
    return "its mel filters are " + std::to_string(n_mel) + " x " + std::to_string(n_fft) + ", not " +
           std::to_string(h.n_mels) + " x " + std::to_string(n_fft_bins);
  }
  if (!file.skip(int64_t{n_mel} * n_fft * 4)) return "it has no mel filters";

  int32_t n_tokens = 0;
  if (!file.read(n_tokens) || n_tokens <= 0) return "it has no vocabulary";
  if (n_tokens > h.n_vocab) return "its vocabulary holds more than its n_vocab tokens";
  for (int32_t i = 0; i < n_tokens; ++i) {
    uint32_t length = 0;
    if (!file.read(length) || !file.skip(length)) return "its vocabulary is cut short";
  }
  // The library loads a file without tensors as an empty model whose first pass crashes.
  if (file.remaining() < 12) return "it holds no tensors";
  const int32_t w = weight_type_of(h.ftype % 1000);
  const auto outside_blocks = whisper_tensors_outside_blocks(h, w);
  const auto expected = [&](const std::string& name, expected_tensor& tensor) {
    return whisper_tensor(h, w, outside_blocks, name, tensor);
  };
  const int64_t count = static_cast<int64_t>(outside_blocks.size()) + tensors_per_block(false) * h.n_audio_layer +
                        tensors_per_block(true) * h.n_text_layer;
  return read_tensors(file, expected, count, 3);
}

std::string vad_model_problem(std::istream& in) {
  ModelFile file(in);
  if (!file.opened()) return "it cannot be read";
  uint32_t magic = 0;
  if (!file.read(magic) || magic != ggml_file_magic) return "it is not a ggml model file";

  int32_t type_length = 0;
  std::string type;
  if (!file.read(type_length) || type_length < 0 || type_length > 256 || !file.read_text(type, type_length)) {
    return "its model type is cut or out of range";
  }
  int32_t version[3] = {};
  for (int32_t& part : version) {
    if (!file.read(part)) return "its header is cut short";
  }
  for (size_t i = 0; i < silero_hyperparameters.size(); ++i) {
    int32_t value = 0;
    if (!file.read(value)) return "its header is cut short";
    // The second value (context size) is not used by the library's graph.
    if (i != 1 && value != silero_hyperparameters[i]) return "it is not the network the library runs";
  }
  const auto expected = [](const std::string& name, expected_tensor& tensor) {
    const auto found = silero_tensors().find(name);
    if (found == silero_tensors().end()) return false;
    tensor = found->second;
    return true;
  };
  return read_tensors(file, expected, static_cast<int64_t>(silero_tensors().size()), 4);
}

std::string whisper_model_file_problem(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "it cannot be read";
  return whisper_model_problem(in);
}

std::string vad_model_file_problem(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "it cannot be read";
  return vad_model_problem(in);
}
