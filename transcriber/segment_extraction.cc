#include "segment_extraction.h"

#include <algorithm>
#include <cmath>

#include "sample_rate.h"

bool is_blank_or_annotation(const std::string& text) {
  const auto is_blank = [](char c) { return c == '\t' || c == '\n' || c == ' '; };
  size_t first = 0;
  size_t last = text.size();
  while (first < last && is_blank(text[first])) ++first;
  while (last > first && is_blank(text[last - 1])) --last;
  if (first == last) return true;

  const char open = text[first];
  const char close = text[last - 1];
  const size_t length = last - first;
  return (open == '(' && close == ')') || (open == '[' && close == ']') ||
         (open == '*' && close == '*' && length >= 3);
}

extracted_text extract_segments(const std::vector<recognized_segment>& segments) {
  extracted_text result;
  for (const recognized_segment& segment : segments) {
    if (segment.text.empty() || is_blank_or_annotation(segment.text)) continue;
    if (result.joined_text.empty()) result.first_t0 = segment.t0;
    result.last_t1 = segment.t1;
    result.joined_text += segment.text;
  }
  return result;
}

int64_t to_hundredths(double seconds) {
  return static_cast<int64_t>(std::llround(seconds * 100.0));
}

event_times compute_event_times(const extracted_text& text, double window_start_time,
                                double step_end_time, uint64_t window_samples, bool is_partial) {
  const double window_duration = seconds_of(static_cast<int64_t>(window_samples));
  const auto clamp = [window_duration](int64_t t) {
    const double seconds = static_cast<double>(t) / 100.0;
    return seconds < 0 ? 0.0 : std::min(seconds, window_duration);
  };

  event_times times;
  times.speech_end_time = window_start_time + clamp(text.last_t1);
  const double start = is_partial ? window_start_time : window_start_time + clamp(text.first_t0);
  const double end = is_partial ? step_end_time : times.speech_end_time;
  times.start = std::max<int64_t>(0, to_hundredths(start));
  times.end = std::max(times.start, to_hundredths(end));
  return times;
}
