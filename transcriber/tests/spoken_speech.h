#pragma once

// Speech made on this machine: text spoken by espeak-ng, at 16 kHz mono.

#include <string>
#include <vector>

/// `text` spoken by espeak-ng (American English, 150 words a minute) as 16 kHz
/// samples, made in `dir`; empty when espeak-ng or sox cannot make it.
std::vector<float> spoken_samples(const std::string& text, const std::string& dir);
