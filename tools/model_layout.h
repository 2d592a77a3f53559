#pragma once

// The layout of a Whisper model file in the recognition library's legacy
// format: its hyperparameters and every tensor the library's loader reads, in
// the order the library's converter writes them. Shared by the scripted test
// models and by the layouts of the published models that tests check.

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

/// ggml tensor types used here.
constexpr int32_t ggml_type_f32 = 0;
constexpr int32_t ggml_type_f16 = 1;

struct model_layout {
  int32_t n_vocab = 51864;
  int32_t n_audio_ctx = 1500;
  int32_t n_state = 64;
  int32_t n_head = 1;
  int32_t n_audio_layer = 1;
  int32_t n_text_ctx = 448;
  int32_t n_text_layer = 1;
  int32_t n_mels = 80;
  /// The weight type as the file names it: 0 f32, 1 f16, 8 q5_0, 9 q5_1, 7 q8_0, ...
  int32_t ftype = 1;
};

struct model_tensor {
  std::string name;
  int32_t type;
  std::vector<int32_t> dims;
};

/// The ggml type of the weight matrices of `ftype`; -1 for one not listed here.
int32_t weight_type_of_ftype(int32_t ftype);

/// Bytes of a tensor of `type` with `dims`; -1 for a type not listed here.
int64_t tensor_bytes(int32_t type, const std::vector<int32_t>& dims);

/// Every tensor of the layout, in file order.
std::vector<model_tensor> whisper_tensor_layout(const model_layout& layout);

/// Writes what comes before the tensors: the magic, the hyperparameters, zero
/// mel filters (a hole) and the vocabulary `words`.
void write_model_header(std::ofstream& out, const model_layout& layout, const std::vector<std::string>& words);

/// Writes a tensor record up to its data: dimensions, name length, type, extents, name.
void write_tensor_header(std::ofstream& out, const model_tensor& tensor);

/// Writes a file of the layout whose weights and filters are all zero, with a
/// vocabulary of one token. The zeros are holes: a large layout costs no disk.
bool write_model_layout(const std::string& path, const model_layout& layout);
