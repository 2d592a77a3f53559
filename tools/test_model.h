#pragma once

// Writes Whisper model files in the recognition library's legacy format whose
// greedy decoding emits a script chosen by the caller, whatever the audio.
//
// How: every encoder and decoder-block weight is zero, so the decoder never
// sees the audio and each position's state is its token embedding plus its
// positional embedding. Each script token gets its own orthonormal zero-mean
// embedding direction (every other token a zero embedding); the positional
// embedding at position p points strongly at the token wanted after p, and a
// large final layer-norm weight makes that token's logit dominate.

#include <cstdint>
#include <string>
#include <vector>

struct test_model_shape {
  int32_t n_state = 64;
  int32_t n_head = 1;
  int32_t n_audio_layer = 1;
  /// Two decoder layers would make the library treat the model as distilled.
  int32_t n_text_layer = 1;
  bool multilingual = false;
  /// Words in the vocabulary, the script's padded with filler words to this
  /// many, as a published model's is (about 50,000); 0: only the script's.
  int32_t vocabulary_words = 0;
};

/// The shape of the real "tiny" model: the right cost for benchmarks.
test_model_shape tiny_model_shape(bool multilingual);

/// What the model's decoding produces for every window.
struct test_model_script {
  /// Text tokens emitted in order; their concatenation is the segment text.
  /// Empty: the model emits no text at all.
  std::vector<std::string> text_tokens;
  /// Segment start and end, in seconds from the window's start (start at most 1 s).
  double start_seconds = 0.0;
  double end_seconds = 1.0;
  /// Multilingual models: the language that detection finds ("auto").
  std::string detected_language = "en";
};

/// Writes the model; false (with a message on standard error) when it can't.
/// `text_after_end`: text tokens emitted after the end's timestamp (given twice,
/// as a next text's start), as a published model writes a word that the
/// window's end cut: text after the last timestamp.
bool write_test_model(const std::string& path, const test_model_shape& shape, const test_model_script& script,
                      const std::vector<std::string>& text_after_end = {});
