#include "repeated_words.h"

#include <algorithm>
#include <cctype>
#include <vector>

std::string folded_word(const std::string& word) {
  std::string folded;
  for (const char byte : word) {
    const unsigned char c = static_cast<unsigned char>(byte);
    // Bytes of other scripts count as letters: only ASCII punctuation is ignored.
    if (std::isalnum(c) || c == '\'' || c >= 0x80) folded += static_cast<char>(std::tolower(c));
  }
  return folded;
}

namespace {

struct word {
  std::string folded;  // lower case, letters, digits and apostrophes only
  size_t begin = 0;    // where it starts in its text, blanks before it excluded
  size_t end = 0;
};

std::vector<word> words_of(const std::string& text) {
  std::vector<word> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i == text.size()) break;
    word w;
    w.begin = i;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    w.end = i;
    w.folded = folded_word(text.substr(w.begin, w.end - w.begin));
    if (!w.folded.empty()) words.push_back(w);
  }
  return words;
}

// Where the longest run of at most `most` first words of `after` that are
// the last words of `before` ends in its text; 0 when none.
size_t repeated_run_end(const std::vector<word>& before, const std::vector<word>& after, size_t most) {
  for (size_t k = std::min({most, before.size(), after.size()}); k > 0; --k) {
    bool same = true;
    for (size_t j = 0; j < k && same; ++j) same = before[before.size() - k + j].folded == after[j].folded;
    if (same) return after[k - 1].end;
  }
  return 0;
}

}  // namespace

std::string without_repeated_words(const std::string& committed, const std::string& text) {
  const std::vector<word> after = words_of(text);
  if (after.empty()) return text;
  // At least one word stays.
  return text.substr(repeated_run_end(words_of(committed), after, std::min(max_repeated_words, after.size() - 1)));
}

size_t repeated_words_length(const std::string& committed, const std::string& text, size_t max_words) {
  return repeated_run_end(words_of(committed), words_of(text), max_words);
}
