#pragma once

#include <string>
#include <vector>

/// Reads a whole 16 kHz mono WAV file (16-bit PCM, scaled to [-1, 1), or 32-bit
/// float) as float samples. False (with a line on standard error) for anything else.
bool read_wav_16k_mono(const std::string& path, std::vector<float>& samples);
