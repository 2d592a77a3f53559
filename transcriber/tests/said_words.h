#pragma once

// Words and pauses of a pass as tests script them.

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "agreement_policy.h"

inline constexpr int64_t second = 16000;

// Words spaced evenly from `from` seconds, each `each` seconds long: "the cat
// sat" gives " the", " cat", " sat". A word ending in '~' was not closed by a
// timestamp token.
inline std::vector<timed_word> said(const std::string& text, double from, double each = 0.4) {
  std::vector<timed_word> words;
  std::istringstream in(text);
  std::string word;
  double at = from;
  while (in >> word) {
    timed_word w;
    w.closed = word.back() != '~';
    if (!w.closed) word.pop_back();
    w.text = " " + word;
    w.start = static_cast<int64_t>(at * second);
    w.end = static_cast<int64_t>((at + each) * second);
    words.push_back(w);
    at += each;
  }
  return words;
}

inline words_pass pass_over(double start, double end, std::vector<timed_word> words,
                     std::vector<speech_pause> pauses = {}) {
  words_pass pass;
  pass.window_start = static_cast<int64_t>(start * second);
  pass.window_end = static_cast<int64_t>(end * second);
  pass.words = std::move(words);
  pass.pauses = std::move(pauses);
  pass.language = "en";
  return pass;
}

inline speech_pause pause(double start, double end) {
  return {static_cast<int64_t>(start * second), static_cast<int64_t>(end * second)};
}

