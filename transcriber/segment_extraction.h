#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

/// One segment as the recogniser reports it; times in hundredths of a second
/// from the window's first sample.
struct recognized_segment {
  std::string text;
  int64_t t0 = 0;
  int64_t t1 = 0;
  /// Where its words end, by the timestamp after them, when that is before t1.
  std::optional<int64_t> words_end = std::nullopt;
  /// The end of `text` after its last timestamp token: words the model had not
  /// closed when the window ended, the last of them often cut. words_end is
  /// that timestamp.
  std::string unfinished_text{};
};

/// What the accepted segments of one pass add up to.
struct extracted_text {
  std::string joined_text;
  int64_t first_t0 = 0;
  int64_t last_t1 = 0;
  /// Where the last segment's words end, when the recogniser told it.
  std::optional<int64_t> last_words_end = std::nullopt;
  /// The last segment's unfinished text was left out: last_t1 is its words' end.
  bool withheld_unfinished = false;
};

/// A text that is only blanks, or a bracketed annotation such as "[noise]",
/// "(music)" or "*sigh*" once leading and trailing tabs, line feeds and spaces
/// are ignored.
bool is_blank_or_annotation(const std::string& text);

/// Joins the texts of the accepted segments, unchanged and without separator,
/// and takes the first one's start and the last one's end. With
/// `withhold_unfinished`, the last segment's unfinished text is left out (when
/// something is left before it), and its end is where its closed words end.
extracted_text extract_segments(const std::vector<recognized_segment>& segments, bool withhold_unfinished = false);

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
