/*
 * Joins the segments of one pass that hold words and, on request, cuts the last accepted segment's
 * unclosed words off the end of the result.
 */
#include "segment_extraction.h"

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
  // A lone "*" would be its own opening and closing mark and "**" encloses nothing, so starred
  // text needs three characters.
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
  // Wraps around when the tail is longer than the joined text; the size test below must come
  // before `compare`, which throws on a position past the end.
  const size_t kept = result.joined_text.size() - tail.size();
  // With " it got cold" and the tail " cold", `kept` is 7 and " it got" stays.
  if (tail.empty() || tail.size() >= result.joined_text.size() || result.joined_text.compare(kept, tail.size(), tail) != 0 ||
      is_blank_or_annotation(result.joined_text.substr(0, kept))) {
    return result;
  }
  result.joined_text.resize(kept);
  result.last_t1 = *last->words_end;
  result.withheld_unfinished = true;
  return result;
}
