#pragma once

// Speech made on this machine: text spoken by espeak-ng, at 16 kHz mono.

#include <string>
#include <vector>

/// Sentences of the spoken-words model's own words, about half a minute spoken;
/// they end in a space, so that copies run on.
inline constexpr const char* spoken_words_sentences =
    "Hello world. Four one five, nine two six. Yes, stop. Oh three eight, seven zero. No. "
    "Two eight one, six six four. Three nine, zero five. Hello, seven one. Stop. Yes, no, eight. "
    "Nine nine two, oh four. World, hello. Six five three, one. No, stop, yes. Zero eight seven. ";

/// `text` spoken by espeak-ng (American English, 150 words a minute) as 16 kHz
/// samples, made in `dir`; empty when espeak-ng or sox cannot make it.
std::vector<float> spoken_samples(const std::string& text, const std::string& dir);
