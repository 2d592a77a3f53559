#pragma once

#include <cstdint>
#include <optional>

#include "segment_extraction.h"

/// Start and end printed in an event, in hundredths of a second on the host clock.
struct event_times {
  int64_t start = 0;
  int64_t end = 0;
  /// Host-clock end of the recognised speech, in samples (1/16000 s), unrounded.
  int64_t speech_end_time = 0;
  /// Host-clock end of the recognised words by their timestamps, in samples,
  /// when the recogniser told it.
  std::optional<int64_t> words_end_time = std::nullopt;
};

/// A host-clock time in samples as hundredths of a second, rounded once, half
/// away from zero.
int64_t hundredths_of(int64_t samples);

/// Times of the event of a pass over a window of `window_samples` samples that
/// starts at `window_start_time` and whose step ends at `step_end_time` (both
/// in samples on the host clock). A partial event spans the window; a final one
/// spans the accepted segments, clamped to the window. Never a negative start,
/// never an end before the start.
event_times compute_event_times(const extracted_text& text, int64_t window_start_time, int64_t step_end_time,
                                uint64_t window_samples, bool is_partial);
