#pragma once

#include <cstddef>
#include <string>

/// The most words at the start of a window's text that can repeat the last
/// final's: about what the audio carried after a final holds (a cut word and
/// the keep).
constexpr size_t max_repeated_words = 3;

/// A word as words are compared: lower case, letters, digits and apostrophes
/// only (bytes of other scripts count as letters).
std::string folded_word(const std::string& word);

/// `text` without its first words when they are the last words of
/// `committed` (the last final's text), compared without case or
/// punctuation: the audio carried after a final is heard again by the next
/// window, and what it holds was committed already. The longest such run, up
/// to max_repeated_words, is removed with the blank before it; nothing is
/// removed that would leave no words.
std::string without_repeated_words(const std::string& committed, const std::string& text);

/// The length of `text`'s first words, up to the end of the last of them,
/// when they are the last words of `committed`, compared as above: the
/// longest such run of at most `max_words` words, all of `text` included;
/// 0 when none.
size_t repeated_words_length(const std::string& committed, const std::string& text, size_t max_words);
