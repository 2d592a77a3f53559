#pragma once

// Checks of model files made before the recognition library reads them. The
// library's loaders trust their input: a file of the right kind but the wrong
// content loads as a model that crashes the first pass, or fails an assertion
// that aborts the process. These checks read the files the way the loaders do
// and say what is wrong, without calling the library.

#include <string>

/// Why the Whisper model file at `path` cannot run a pass (cannot be read, not
/// a model, no layers, no vocabulary, header only); empty when it looks runnable.
std::string whisper_model_file_problem(const std::string& path);

/// Why the file at `path` is not the voice-activity-detection network the
/// library runs (its graph is built for one network: the Silero VAD); empty
/// when every tensor is there with the shape and type the library expects.
std::string vad_model_file_problem(const std::string& path);
