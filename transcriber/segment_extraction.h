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
