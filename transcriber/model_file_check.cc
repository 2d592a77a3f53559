#include "model_file_check.h"

#include <array>
#include <cstdint>
#include <fstream>
#include <map>

namespace {

constexpr uint32_t ggml_file_magic = 0x67676d6c;  // "ggml"

// Reads little-endian fields of a model file and never past its end.
class ModelFile {
 public:
  explicit ModelFile(const std::string& path) : in_(path, std::ios::binary) {
    if (!in_) return;
    in_.seekg(0, std::ios::end);
    size_ = static_cast<int64_t>(in_.tellg());
    in_.seekg(0, std::ios::beg);
    position_ = 0;
    opened_ = size_ >= 0 && static_cast<bool>(in_);
  }

  bool opened() const { return opened_; }
  int64_t remaining() const { return size_ - position_; }

  template <typename T>
  bool read(T& value) {
    if (remaining() < static_cast<int64_t>(sizeof value)) return false;
    in_.read(reinterpret_cast<char*>(&value), sizeof value);
    position_ += static_cast<int64_t>(sizeof value);
    return static_cast<bool>(in_);
  }

  bool read_text(std::string& text, int64_t length) {
    if (length < 0 || remaining() < length) return false;
    text.resize(static_cast<size_t>(length));
    in_.read(text.data(), length);
    position_ += length;
    return static_cast<bool>(in_);
  }

  bool skip(int64_t count) {
    if (count < 0 || remaining() < count) return false;
    position_ += count;
    in_.seekg(position_, std::ios::beg);
    return static_cast<bool>(in_);
  }

 private:
  std::ifstream in_;
  int64_t size_ = -1;
  int64_t position_ = 0;
  bool opened_ = false;
};

constexpr int32_t type_f32 = 0;
constexpr int32_t type_f16 = 1;

struct expected_tensor {
  int32_t type;
  std::array<int64_t, 4> shape;  // unused dimensions are 1, as the library counts them
};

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

std::string read_vad_tensors(ModelFile& file) {
  std::map<std::string, bool> seen;
  // Fewer bytes than a record header end the library's reading, as here.
  while (file.remaining() >= 12) {
    int32_t n_dims = 0, name_length = 0, type = 0;
    file.read(n_dims);
    file.read(name_length);
    file.read(type);
    if (n_dims < 0 || n_dims > 4) return "a tensor has " + std::to_string(n_dims) + " dimensions";
    std::array<int64_t, 4> shape = {1, 1, 1, 1};
    for (int32_t i = 0; i < n_dims; ++i) {
      int32_t extent = 0;
      if (!file.read(extent)) return "the file ends inside a tensor header";
      shape[static_cast<size_t>(i)] = extent;
    }
    std::string name;
    if (name_length <= 0 || name_length > 256 || !file.read_text(name, name_length)) {
      return "a tensor name is cut or out of range";
    }
    const auto expected = silero_tensors().find(name);
    if (expected == silero_tensors().end()) return "unknown tensor '" + name + "'";
    if (seen[name]) return "tensor '" + name + "' appears twice";
    seen[name] = true;
    if (shape != expected->second.shape || type != expected->second.type) {
      return "tensor '" + name + "' has another shape or type than the library's network";
    }
    int64_t bytes = type == type_f16 ? 2 : 4;
    for (int64_t extent : shape) bytes *= extent;
    if (!file.skip(bytes)) return "the file ends inside tensor '" + name + "'";
  }
  if (seen.size() != silero_tensors().size()) {
    return std::to_string(silero_tensors().size() - seen.size()) + " of the network's tensors are missing";
  }
  return "";
}

}  // namespace

std::string whisper_model_file_problem(const std::string& path) {
  ModelFile file(path);
  if (!file.opened()) return "it cannot be read";
  uint32_t magic = 0;
  if (!file.read(magic) || magic != ggml_file_magic) return "it is not a ggml model file";

  static const char* const names[] = {"n_vocab",     "n_audio_ctx",  "n_audio_state", "n_audio_head",
                                      "n_audio_layer", "n_text_ctx", "n_text_state",  "n_text_head",
                                      "n_text_layer", "n_mels",      "ftype"};
  int32_t hparams[11] = {};
  for (int32_t& value : hparams) {
    if (!file.read(value)) return "its header is cut short";
  }
  for (int i = 0; i < 10; ++i) {
    if (hparams[i] <= 0) return std::string("its ") + names[i] + " is " + std::to_string(hparams[i]);
  }
  if (hparams[2] != hparams[6]) return "its audio and text states differ";

  int32_t n_mel = 0, n_fft = 0;
  if (!file.read(n_mel) || !file.read(n_fft) || n_mel <= 0 || n_fft <= 0 ||
      !file.skip(int64_t{n_mel} * n_fft * 4)) {
    return "it has no mel filters";
  }

  int32_t n_tokens = 0;
  if (!file.read(n_tokens) || n_tokens <= 0) return "it has no vocabulary";
  for (int32_t i = 0; i < n_tokens; ++i) {
    uint32_t length = 0;
    if (!file.read(length) || !file.skip(length)) return "its vocabulary is cut short";
  }
  if (file.remaining() < 12) return "it holds no tensors";
  return "";
}

std::string vad_model_file_problem(const std::string& path) {
  ModelFile file(path);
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
  return read_vad_tensors(file);
}
