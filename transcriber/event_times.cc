/*
 * Turns the segment times of one pass into the times of its event: they are clamped to the window
 * in samples, moved onto the host clock, and only then rounded to hundredths.
 */
#include "event_times.h"

#include <algorithm>

#include "sample_rate.h"

namespace {

constexpr int64_t samples_per_hundredth = sample_rate / 100;

}  // namespace

int64_t hundredths_of(int64_t samples) {
  const int64_t whole = samples / samples_per_hundredth;
  const int64_t rest = samples % samples_per_hundredth;
  // Division truncates toward zero, so a negative rest needs its own test: at 160 samples per
  // hundredth, 80 gives 1, 79 gives 0 and -80 gives -1.
  if (2 * rest >= samples_per_hundredth) return whole + 1;
  if (2 * rest <= -samples_per_hundredth) return whole - 1;
  return whole;
}

event_times compute_event_times(const extracted_text& text, int64_t window_start_time, int64_t step_end_time,
                                uint64_t window_samples, bool is_partial) {
  const int64_t window_duration = static_cast<int64_t>(window_samples);
  // A segment time (hundredths from the window's start, as the library gives
  // it) within the window, in samples; bounded before it is scaled.
  const auto clamp = [window_duration](int64_t t) {
    if (t <= 0) return int64_t{0};
    // The inner bound only keeps a huge t from overflowing the product; the outer one clamps: t =
    // 500 in a 32000-sample window gives 80000, cut to 32000.
    return std::min(std::min(t, window_duration) * samples_per_hundredth, window_duration);
  };

  event_times times;
  times.speech_end_time = window_start_time + clamp(text.last_t1);
  if (text.last_words_end) times.words_end_time = window_start_time + clamp(*text.last_words_end);
  const int64_t start = is_partial ? window_start_time : window_start_time + clamp(text.first_t0);
  const int64_t end = is_partial ? step_end_time : times.speech_end_time;
  times.start = std::max<int64_t>(0, hundredths_of(start));
  // Compared with the start already rounded and raised to 0, so a reversed span becomes an empty
  // one.
  times.end = std::max(times.start, hundredths_of(end));
  return times;
}
