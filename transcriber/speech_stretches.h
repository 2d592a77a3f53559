#pragma once

// Where a window holds speech, told by its level when no VAD model is given,
// and the pauses between.

#include <cstddef>
#include <cstdint>
#include <vector>

/// Samples from a window's first sample: [begin, end).
struct sample_stretch {
  int64_t begin = 0;
  int64_t end = 0;
};

/// Silence this long after words ends what was said.
constexpr int64_t min_pause_samples = 8000;

/// Stretches of 20 ms whose level is at least a tenth of the window's loudest
/// (and above a floor a quiet room stays under), joined across gaps shorter
/// than a pause. None when the whole window is that quiet.
std::vector<sample_stretch> speech_stretches_by_level(const float* samples, size_t count);

/// The gaps of at least min_pause_samples before, between and after `speech`
/// in a window of `window_samples`.
std::vector<sample_stretch> pauses_between(const std::vector<sample_stretch>& speech, int64_t window_samples);
