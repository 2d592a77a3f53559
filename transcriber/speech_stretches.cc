/*
 * Finds speech by comparing each short frame's RMS level with a threshold taken from the whole
 * window, and turns stretches of speech into the pauses around them.
 */
#include "speech_stretches.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr size_t frame_samples = 320;
// About -54 dBFS: a quiet room, a muted microphone's noise.
constexpr double level_floor = 0.002;
constexpr double share_of_loudest = 0.1;

}  // namespace

std::vector<sample_stretch> speech_stretches_by_level(const float* samples, size_t count) {
  std::vector<double> levels;
  levels.reserve(count / frame_samples + 1);
  for (size_t first = 0; first < count; first += frame_samples) {
    const size_t last = std::min(count, first + frame_samples);
    double sum = 0;
    for (size_t i = first; i < last; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    // The last frame may be shorter, so the sum is divided by the frame's own length.
    levels.push_back(std::sqrt(sum / static_cast<double>(last - first)));
  }
  const double loudest = levels.empty() ? 0 : *std::max_element(levels.begin(), levels.end());
  // A loudest frame of 0.3 gives a threshold of 0.03; one of 0.01 would give 0.001, so the floor
  // of 0.002 holds.
  const double threshold = std::max(level_floor, share_of_loudest * loudest);

  std::vector<sample_stretch> speech;
  for (size_t f = 0; f < levels.size(); ++f) {
    if (levels[f] < threshold) continue;
    const int64_t begin = static_cast<int64_t>(f * frame_samples);
    const int64_t end = static_cast<int64_t>(std::min(count, (f + 1) * frame_samples));
    // After speech ending at 3200, a loud frame at 10880 (gap 7680) extends the stretch, while one
    // at 11200 (gap 8000) starts another.
    if (!speech.empty() && begin - speech.back().end < min_pause_samples) {
      speech.back().end = end;
    } else {
      speech.push_back({begin, end});
    }
  }
  return speech;
}

std::vector<sample_stretch> pauses_between(const std::vector<sample_stretch>& speech, int64_t window_samples) {
  std::vector<sample_stretch> pauses;
  int64_t silent_from = 0;
  for (const sample_stretch& stretch : speech) {
    if (stretch.begin - silent_from >= min_pause_samples) pauses.push_back({silent_from, stretch.begin});
    // Expects stretches ordered by their begin; the maximum keeps one that ends inside an earlier
    // one from moving the silence back.
    silent_from = std::max(silent_from, stretch.end);
  }
  if (window_samples - silent_from >= min_pause_samples) pauses.push_back({silent_from, window_samples});
  return pauses;
}
