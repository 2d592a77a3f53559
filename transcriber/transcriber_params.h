#pragma once

#include <cfloat>
#include <cstdint>
#include <string>

/// When words become final: every few steps, all a window heard (`window`);
/// or once two passes agree on them, at a pause and at the end (`agreement`).
enum class commit_policy { window, agreement };

/// Settings of one transcription run, filled from the command line.
struct transcriber_params {
  int32_t n_threads = 4;
  bool translate = false;
  bool use_gpu = true;
  bool flash_attn = true;
  /// A pass whose greedy text the library finds unlikely is decoded again at
  /// higher temperatures; off, every pass is the greedy search alone.
  bool temperature_fallback = true;
  std::string language = "en";
  std::string model_path;
  int32_t step_ms = 3000;
  int32_t length_ms = 29000;
  int32_t keep_ms = 200;
  commit_policy commit = commit_policy::window;
  std::string vad_model_path;
  float vad_threshold = 0.5f;
  int32_t vad_min_speech_duration_ms = 250;
  int32_t vad_min_silence_duration_ms = 100;
  float vad_max_speech_duration_s = FLT_MAX;
  int32_t vad_speech_pad_ms = 30;
  float vad_samples_overlap = 0.1f;
};

/// Worker threads to use by default, given the hardware thread count (0 when unknown).
int32_t default_thread_count(unsigned hardware_threads);

/// Writes the usage text to standard error, with figures taken from `params`.
void print_usage(char** argv, const transcriber_params& params);

/// Outcome of reading the command line: either go on with the run, or end the
/// process now with `exit_status` (help or a command-line error, already reported).
struct command_line_result {
  bool proceed = false;
  int exit_status = 0;
  transcriber_params params;
  /// Every how many recognition passes one is final; at least 1.
  int32_t steps_per_final = 1;
};

/// Reads the argument vector into settings, normalises the window settings and
/// derives `steps_per_final`. Diagnostics go to standard error.
command_line_result parse_command_line(int argc, char** argv);
