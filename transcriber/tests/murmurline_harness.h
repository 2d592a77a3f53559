#pragma once

// Runs the built murmurline as a host does, with models generated per test run.

#include <cstdint>
#include <string>
#include <vector>

#include "test_model.h"

/// A file in a folder of this test run's own, removed when the run ends.
std::string temp_file(const std::string& name);

/// Writes `bytes` to temp_file(`name`) and returns its path.
std::string write_file(const std::string& name, const std::string& bytes);

/// Everything in the file at `path` (empty when it can't be read).
std::string file_bytes(const std::string& path);

/// `bytes` with the 32-bit field at `offset` replaced by `value`.
std::string patched(std::string bytes, size_t offset, int32_t value);

/// A small generated model that decodes as `script`, written once per run.
std::string generated_model(const std::string& name, const test_model_script& script, bool multilingual = false);

/// The model most tests use: " Hello world." from 0.2 s to 1 s of every window.
std::string english_model();

struct run_result {
  int status = -1;
  std::vector<std::string> events;
  std::string err;
  /// From closing the program's input to its exit.
  double seconds_after_input_ended = 0;
};

/// Runs murmurline with `args` (and NAME=value `environment` settings besides
/// this process's own); once it is ready (or has ended), writes `input`,
/// closes its input and collects everything it printed.
run_result run_murmurline(const std::vector<std::string>& args, const std::vector<std::string>& input = {},
                          const std::vector<std::string>& environment = {});

/// `count` frames of `frame_samples` silent samples, the first ending at
/// `start_ms` + its own length.
std::vector<std::string> silent_frames(int count, size_t frame_samples = 1600, int64_t start_ms = 0);

/// About half a minute of the spoken-words model's words spoken by espeak-ng,
/// as frames from 0 ms, made once per run; empty when espeak-ng or sox cannot.
const std::vector<std::string>& spoken_words_frames();

/// `lines` as one text, each line ended by a line feed.
std::string text_of(const std::vector<std::string>& lines);
