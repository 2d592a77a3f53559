/*
 * Turns a script into the list of token ids to emit, then into the tables that make the decoder
 * walk through that list. Filling the positional table hands out directions on demand through
 * `direction_of`, and the embedding table is copied from the same map, so it has to be built
 * second. The script is checked before the output is opened: a refused one leaves a file already
 * at the path untouched. Header and tensors then go to one stream in layout order, with zeros for
 * tensors the script does not shape.
 */
#include "test_model.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>

#include "model_layout.h"

namespace {

// Both sizes leave 1501 ids from `beg` to the end of the vocabulary: timestamps of 0 to 30 s in
// steps of 0.02 s.
constexpr int32_t english_vocab = 51864;
constexpr int32_t multilingual_vocab = 51865;

// Ids of the special tokens, as the library lays them out for each vocabulary size.
struct token_layout {
  int32_t eot, sot, beg;
};

token_layout layout_for(bool multilingual) {
  return multilingual ? token_layout{50257, 50258, 50364} : token_layout{50256, 50257, 50363};
}

// Language codes in the library's order; a language token is sot + 1 + index.
const char* const language_codes[] = {
    "en", "zh", "de", "es", "ru", "ko", "fr", "ja", "pt", "tr", "pl", "ca", "nl", "ar", "sv", "it", "id",
    "hi", "fi", "vi", "he", "uk", "el", "ms", "cs", "ro", "da", "hu", "ta", "no", "th", "ur", "hr", "bg",
    "lt", "la", "mi", "ml", "cy", "sk", "te", "fa", "lv", "bn", "sr", "az", "sl", "kn", "et", "mk", "br",
    "eu", "is", "hy", "ne", "mn", "bs", "kk", "sq", "sw", "gl", "mr", "pa", "si", "km", "sn", "yo", "so",
    "af", "oc", "ka", "be", "tg", "sd", "gu", "am", "yi", "lo", "uz", "fo", "ht", "ps", "tk", "nn", "mt",
    "sa", "lb", "my", "bo", "tl", "mg", "as", "tt", "haw", "ln", "ha", "ba", "jw", "su", "yue"};

uint16_t to_half(float value) {
  uint32_t bits;
  memcpy(&bits, &value, sizeof bits);
  const uint32_t sign = (bits >> 16) & 0x8000u;
  const int32_t exponent = static_cast<int32_t>((bits >> 23) & 0xff) - 127 + 15;
  const uint32_t mantissa = bits & 0x7fffffu;
  if (value == 0.0f || exponent <= 0) return static_cast<uint16_t>(sign);  // zero, or too small to matter
  if (exponent >= 31) return static_cast<uint16_t>(sign | 0x7c00u);
  return static_cast<uint16_t>(sign | (static_cast<uint32_t>(exponent) << 10) | (mantissa >> 13));
}

// Writes tensor records with their data.
class TensorWriter {
 public:
  explicit TensorWriter(std::ofstream& out) : out_(out) {}

  // `data` must hold exactly the product of `tensor.dims`: the record carries no byte count, so a
  // reader would look for the next record in the wrong place.
  void f32(const model_tensor& tensor, const std::vector<float>& data) {
    write_tensor_header(out_, tensor);
    out_.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size() * sizeof(float)));
  }

  void f16(const model_tensor& tensor, const std::vector<float>& data) {
    write_tensor_header(out_, tensor);
    std::vector<uint16_t> halves(data.size());
    for (size_t i = 0; i < data.size(); ++i) halves[i] = to_half(data[i]);
    out_.write(reinterpret_cast<const char*>(halves.data()), static_cast<std::streamsize>(halves.size() * 2));
  }

  void zeros(const model_tensor& tensor) {
    size_t n = 1;
    for (int32_t d : tensor.dims) n *= static_cast<size_t>(d);
    if (tensor.type == ggml_type_f32) f32(tensor, std::vector<float>(n));
    else f16(tensor, std::vector<float>(n));
  }

 private:
  std::ofstream& out_;
};

// Row k (k >= 1) of a Walsh-Hadamard matrix of size n (a power of two), scaled to
// unit length: the rows are orthogonal, and all but row 0 sum to zero.
std::vector<float> hadamard_row(int32_t k, int32_t n, int32_t n_state) {
  // Entries from `n` on stay zero: with a state of 384, `n` is 256 and the last 128 are unused.
  // This keeps rows orthogonal and their sums zero, so the final layer norm subtracts no mean from
  // them.
  std::vector<float> row(static_cast<size_t>(n_state), 0.0f);
  const float scale = 1.0f / std::sqrt(static_cast<float>(n));
  for (int32_t i = 0; i < n; ++i) row[static_cast<size_t>(i)] = (__builtin_popcount(static_cast<unsigned>(i & k)) % 2) ? -scale : scale;
  return row;
}

}  // namespace

test_model_shape tiny_model_shape(bool multilingual) {
  test_model_shape shape;
  shape.n_state = 384;
  shape.n_head = 6;
  shape.n_audio_layer = 4;
  shape.n_text_layer = 4;
  shape.multilingual = multilingual;
  return shape;
}

bool write_test_model(const std::string& path, const test_model_shape& shape, const test_model_script& script,
                      const std::vector<std::string>& text_after_end) {
  const token_layout tokens = layout_for(shape.multilingual);
  const int32_t n_vocab = shape.multilingual ? multilingual_vocab : english_vocab;
  const int32_t s = shape.n_state;
  model_layout layout;
  layout.n_vocab = n_vocab;
  layout.n_state = s;
  layout.n_head = shape.n_head;
  layout.n_audio_layer = shape.n_audio_layer;
  layout.n_text_layer = shape.n_text_layer;
  const int32_t n_text_ctx = layout.n_text_ctx;

  // Vocabulary: a single space first (the library needs one), then the script's words.
  std::vector<std::string> words = {" "};
  std::map<std::string, int32_t> word_ids;
  std::vector<int32_t> emitted;
  // Rounds to the nearest step: 1.0 s is `beg` + 50, so 50413 for an English-only model. Seconds
  // must lie in 0 to 30 for the id to stay in the vocabulary.
  const auto timestamp = [&](double seconds) { return tokens.beg + static_cast<int32_t>(std::lround(seconds / 0.02)); };
  // A text's id is its index in `words`, so the first one gets 1, after the space. A repeated text
  // reuses its id and thus its direction.
  const auto emit_text = [&](const std::string& text) {
    auto found = word_ids.find(text);
    if (found == word_ids.end()) {
      found = word_ids.emplace(text, static_cast<int32_t>(words.size())).first;
      words.push_back(text);
    }
    emitted.push_back(found->second);
  };
  emitted.push_back(timestamp(script.start_seconds));
  for (const std::string& text : script.text_tokens) emit_text(text);
  emitted.push_back(timestamp(script.end_seconds));
  // The library's rules ask for timestamps in pairs between texts: the end's
  // is the next text's start too.
  if (!text_after_end.empty()) emitted.push_back(timestamp(script.end_seconds));
  for (const std::string& text : text_after_end) emit_text(text);
  emitted.push_back(tokens.eot);
  // Fillers stop at `eot`, as the ids from there on belong to special tokens. They come after the
  // script's words, whose ids are already fixed.
  while (static_cast<int32_t>(words.size()) < std::min(shape.vocabulary_words, tokens.eot)) {
    words.push_back(" filler" + std::to_string(words.size()));
  }

  int32_t language_index = -1;
  for (size_t i = 0; i < sizeof language_codes / sizeof language_codes[0]; ++i) {
    if (script.detected_language == language_codes[i]) language_index = static_cast<int32_t>(i);
  }
  if (shape.multilingual && language_index < 0) {
    fprintf(stderr, "test model: unknown language '%s'\n", script.detected_language.c_str());
    return false;
  }

  // Each distinct script token gets one embedding direction.
  int32_t hadamard_size = 1;
  while (hadamard_size * 2 <= s) hadamard_size *= 2;
  std::map<int32_t, std::vector<float>> directions;
  auto direction_of = [&](int32_t token) -> const std::vector<float>& {
    auto found = directions.find(token);
    if (found == directions.end()) {
      // Counting from 1 skips row 0, whose sum is not zero: the layer norm would remove it.
      const int32_t row = static_cast<int32_t>(directions.size()) + 1;
      found = directions.emplace(token, hadamard_row(row, hadamard_size, s)).first;
    }
    return found->second;
  };

  // The prompt is [sot] for English-only models and [sot, language, task] for
  // multilingual ones; the first output comes from the prompt's last position.
  const int32_t prompt_length = shape.multilingual ? 3 : 1;
  const int32_t positions_needed = prompt_length + static_cast<int32_t>(emitted.size());
  // Rows run up to the emitted count plus one, for the language token, and must stay below
  // `hadamard_size`. A state of 64 allows 61 emitted tokens, timestamps and `eot` included.
  if (static_cast<int32_t>(emitted.size()) + 2 >= hadamard_size || positions_needed > n_text_ctx) {
    fprintf(stderr, "test model: the script is too long for this shape\n");
    return false;
  }

  // The state is the last token's direction plus 16 times the wanted one's, so the wanted logit is
  // about 16 times that of the token just read, which would otherwise compete.
  constexpr float position_gain = 16.0f;
  std::vector<float> positional(static_cast<size_t>(s) * n_text_ctx, 0.0f);
  auto point_position_at = [&](int32_t position, int32_t token) {
    const std::vector<float>& d = direction_of(token);
    for (int32_t i = 0; i < s; ++i) positional[static_cast<size_t>(position) * s + i] = position_gain * d[i];
  };
  if (shape.multilingual) point_position_at(0, tokens.sot + 1 + language_index);  // language detection
  for (size_t k = 0; k < emitted.size(); ++k) {
    // The output at a position is the token after it, hence the minus one. English-only models
    // start at position 0; multilingual ones start at 2, and position 1 stays zero.
    point_position_at(prompt_length - 1 + static_cast<int32_t>(k), emitted[k]);
  }

  std::vector<float> embedding(static_cast<size_t>(s) * n_vocab, 0.0f);
  for (const auto& [token, d] : directions) {
    std::copy(d.begin(), d.end(), embedding.begin() + static_cast<std::ptrdiff_t>(token) * s);
  }

  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    fprintf(stderr, "test model: cannot write %s\n", path.c_str());
    return false;
  }
  write_model_header(out, layout, words);

  TensorWriter w(out);
  for (const model_tensor& t : whisper_tensor_layout(layout)) {
    if (t.name == "decoder.positional_embedding") {
      w.f32(t, positional);
    } else if (t.name == "decoder.token_embedding.weight") {
      w.f16(t, embedding);
    } else if (t.name == "decoder.ln.weight") {
      // Large enough that the wanted token's logit (about 8 x sqrt(n_state)) leaves no doubt.
      w.f32(t, std::vector<float>(static_cast<size_t>(s), 8.0f));
    } else {
      w.zeros(t);
    }
  }

  // Closing flushes what is still buffered, so the check after it also catches a disk that fills
  // up at the very end.
  out.close();
  if (!out) {
    fprintf(stderr, "test model: writing %s failed\n", path.c_str());
    return false;
  }
  return true;
}
