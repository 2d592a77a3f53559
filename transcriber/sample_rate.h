#pragma once

#include <cstdint>

/// Samples per second of all audio in the program (mono float32).
constexpr int sample_rate = 16000;

/// Samples in `ms` milliseconds, computed in double precision and truncated
/// toward zero (1001 ms gives 16015, not 16016).
inline int64_t samples_for_ms(int32_t ms) {
  return static_cast<int64_t>(static_cast<double>(ms) / 1000.0 * sample_rate);
}

/// Seconds that `samples` samples last.
inline double seconds_of(int64_t samples) { return static_cast<double>(samples) / sample_rate; }
