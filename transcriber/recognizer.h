#pragma once

// The only part of the program that talks to whisper.cpp.

#include <cstddef>
#include <string>
#include <vector>

#include "segment_extraction.h"
#include "transcriber_params.h"

struct whisper_context;
struct whisper_full_params;

/// Loads the model at `params.model_path` with the GPU and flash-attention
/// settings; null when it can't be loaded.
whisper_context* load_whisper_model(const transcriber_params& params);

void free_whisper_model(whisper_context* context);

/// True when the library knows `language` as a code or name.
bool is_known_language(const std::string& language);

/// False for a model that supports English only.
bool is_multilingual_model(whisper_context* context);

/// What one recognition pass produced.
struct recognition_output {
  bool succeeded = false;
  /// Code of the language the pass used or detected; empty when there is none.
  std::string language;
  std::vector<recognized_segment> segments;
};

/// The parameters of every pass: the library's greedy defaults with the fields
/// the program decides set from `params` (its strings point into `params`).
whisper_full_params pass_parameters(const transcriber_params& params);

/// Runs one pass over `count` samples with the program's pass parameters.
recognition_output recognize_window(whisper_context* context, const transcriber_params& params,
                                    const float* samples, size_t count);
