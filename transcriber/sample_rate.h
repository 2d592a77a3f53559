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

/// Times on the host's clock are counted in samples (1/16000 s): a frame's
/// millisecond timestamp and the sample counts then add up exactly, whatever
/// the framing. A timestamp must lie within this many milliseconds of the
/// clock's zero (4.5 million years), so that no sum of times can overflow.
constexpr int64_t max_timestamp_ms = INT64_MAX / 64;

/// The host-clock time of a millisecond timestamp within max_timestamp_ms, in samples.
inline int64_t samples_of_timestamp(int64_t ms) { return ms * (sample_rate / 1000); }
