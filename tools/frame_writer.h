#pragma once

// Writes audio frames the way a host does: int64 timestamp (ms, just after the
// frame's last sample), uint32 payload length in bytes, float32 samples.

#include <cstdint>
#include <string>
#include <vector>

#include "write_all.h"

/// One frame's bytes.
std::string encode_frame(int64_t timestamp_ms, const std::vector<float>& samples);

/// `audio` cut into frames of `frame_samples` samples (the last may be shorter),
/// each timestamped `start_ms` plus the end of its last sample, in whole milliseconds.
std::vector<std::string> encode_recording(const std::vector<float>& audio, size_t frame_samples, int64_t start_ms);

