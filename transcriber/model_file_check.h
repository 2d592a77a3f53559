#pragma once

// Checks of model files made before the recognition library reads them. The
// library's loaders trust their input: a file of the right kind but the wrong
// content loads as a model that crashes the first pass, fails an assertion
// that aborts the process, writes past a buffer or sizes memory by a count no
// machine has. These checks read the files the way the loaders do, everything
// the loaders will trust, and say what is wrong, without calling the library.

#include <istream>
#include <string>

/// Why the Whisper model file at `path` cannot run a pass; empty when it can.
/// Checked: the hyperparameters (counts within what the library runs, heads
/// that divide the states, a weight type it loads), the mel filters (n_mels x
/// 201), the vocabulary, and every tensor record (at most 3 dimensions, a name
/// the model needs, once, with the type and shape its hyperparameters imply, its
/// data within the file), and that no tensor is missing.
std::string whisper_model_file_problem(const std::string& path);

/// The same for a model read from `in`, which must be seekable.
std::string whisper_model_problem(std::istream& in);

/// Why the file at `path` is not the voice-activity-detection network the
/// library runs (its graph is built for one network: the Silero VAD); empty
/// when every tensor is there with the shape and type the library expects.
std::string vad_model_file_problem(const std::string& path);

/// The same for a network read from `in`, which must be seekable.
std::string vad_model_problem(std::istream& in);
