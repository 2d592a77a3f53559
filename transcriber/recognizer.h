#pragma once

// The only part of the program that talks to whisper.cpp.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "segment_extraction.h"
#include "speech_stretches.h"
#include "transcriber_params.h"

struct whisper_context;
struct whisper_full_params;
struct whisper_vad_context;

/// Loads the model at `params.model_path` with the GPU and flash-attention
/// settings; null when it can't be loaded.
whisper_context* load_whisper_model(const transcriber_params& params);

void free_whisper_model(whisper_context* context);

/// True when the library knows `language` as a code or name.
bool is_known_language(const std::string& language);

/// False for a model that supports English only.
bool is_multilingual_model(whisper_context* context);

/// One word by the library's token timestamps, in hundredths of a second from
/// the window's first sample.
struct recognized_word {
  /// As the model wrote it, with the blank before it.
  std::string text;
  int64_t t0 = 0;
  int64_t t1 = 0;
  /// A timestamp token follows it.
  bool closed = false;
};

/// What one recognition pass produced.
struct recognition_output {
  bool succeeded = false;
  /// Code of the language the pass used or detected; empty when there is none.
  std::string language;
  std::vector<recognized_segment> segments;
  /// The words of the segments that are not annotations; only when committing on agreement.
  std::vector<recognized_word> words{};
};

/// The parameters of every pass: the library's greedy defaults with the fields
/// the program decides set from `params` (its strings point into `params`).
whisper_full_params pass_parameters(const transcriber_params& params);

/// The VAD model at `params.vad_model_path`, loaded to find pauses; null when it can't be loaded.
whisper_vad_context* load_vad_model(const transcriber_params& params);

void free_vad_model(whisper_vad_context* context);

/// Where the VAD model hears speech in `count` samples, by the program's VAD
/// settings; none when it fails.
std::optional<std::vector<sample_stretch>> speech_stretches_by_vad(whisper_vad_context* context,
                                                                   const transcriber_params& params,
                                                                   const float* samples, size_t count);

/// Runs one pass over `count` samples with the program's pass parameters.
recognition_output recognize_window(whisper_context* context, const transcriber_params& params,
                                    const float* samples, size_t count);
