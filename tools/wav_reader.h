#pragma once

#include <string>
#include <vector>

/// Reads a 16 kHz mono 16-bit PCM WAV file as float samples in [-1, 1).
/// False (with a line on standard error) for anything else.
bool read_wav_16k_mono(const std::string& path, std::vector<float>& samples);
