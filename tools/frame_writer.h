#pragma once

// Writes audio frames the way a host does: int64 timestamp (ms, just after the
// frame's last sample), uint32 payload length in bytes, float32 samples.

#include <cstdint>
#include <string>
#include <vector>

/// One frame's bytes.
std::string encode_frame(int64_t timestamp_ms, const std::vector<float>& samples);

/// Writes all of `bytes` to `fd`, waiting while a pipe is full. False on error.
bool write_all(int fd, const std::string& bytes);
