#include "segment_extraction.h"

#include <algorithm>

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

extracted_text extract_segments(const std::vector<recognized_segment>& segments, bool withhold_unfinished) {
  extracted_text result;
  const recognized_segment* last = nullptr;
  for (const recognized_segment& segment : segments) {
    if (segment.text.empty() || is_blank_or_annotation(segment.text)) continue;
    if (result.joined_text.empty()) result.first_t0 = segment.t0;
    result.last_t1 = segment.t1;
    result.last_words_end = segment.words_end;
    result.joined_text += segment.text;
    last = &segment;
  }
  if (!withhold_unfinished || last == nullptr || !last->words_end) return result;
  const std::string& tail = last->unfinished_text;
  const size_t kept = result.joined_text.size() - tail.size();
  if (tail.empty() || tail.size() >= result.joined_text.size() || result.joined_text.compare(kept, tail.size(), tail) != 0 ||
      is_blank_or_annotation(result.joined_text.substr(0, kept))) {
    return result;
  }
  result.joined_text.resize(kept);
  result.last_t1 = *last->words_end;
  result.withheld_unfinished = true;
  return result;
}

namespace {

constexpr int64_t samples_per_hundredth = sample_rate / 100;

}  // namespace

int64_t hundredths_of(int64_t samples) {
  const int64_t whole = samples / samples_per_hundredth;
  const int64_t rest = samples % samples_per_hundredth;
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
    return std::min(std::min(t, window_duration) * samples_per_hundredth, window_duration);
  };

  event_times times;
  times.speech_end_time = window_start_time + clamp(text.last_t1);
  if (text.last_words_end) times.words_end_time = window_start_time + clamp(*text.last_words_end);
  const int64_t start = is_partial ? window_start_time : window_start_time + clamp(text.first_t0);
  const int64_t end = is_partial ? step_end_time : times.speech_end_time;
  times.start = std::max<int64_t>(0, hundredths_of(start));
  times.end = std::max(times.start, hundredths_of(end));
  return times;
}
