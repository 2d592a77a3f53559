#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

/// Reads timestamped frames of float32 samples from standard input, never
/// waiting longer than the caller's deadline for any one part of a frame.
///
/// Frame: int64 timestamp (ms, host clock, just after the last sample),
/// uint32 payload length L in bytes, then L bytes of samples; native byte order.
class TimestampedAudioReader {
 public:
  /// Largest accepted payload: one minute of audio.
  static constexpr uint32_t max_payload_bytes = 3840000;

  TimestampedAudioReader() = default;
  TimestampedAudioReader(const TimestampedAudioReader&) = delete;
  TimestampedAudioReader& operator=(const TimestampedAudioReader&) = delete;
  /// Gives standard input back its flags as `init` found them: the host (or
  /// the program's own standard output, when both are one socket) shares them.
  ~TimestampedAudioReader();

  /// Switches standard input to non-blocking mode. False (with a line on
  /// standard error) when its flags can't be read or written.
  bool init();

  /// Reads one whole frame into `samples`. Returns its sample count, or 0 when no
  /// whole frame was read (then `samples` is empty; `is_open` tells a quiet input
  /// from an ended one). A negative `timeout_ms` waits without a deadline.
  uint64_t read_timestamped_audio(std::vector<float>& samples, int64_t& timestamp, int32_t timeout_ms);

  /// Standard input has bytes (or its end) waiting to be read now.
  bool has_waiting_input() const;

  /// Reads up to `count` bytes within `timeout_ms` and returns how many it read.
  size_t read_bytes(void* buffer, size_t count, int32_t timeout_ms);

  /// The input is usable: false before `init` and for good once it ends or fails.
  bool is_open = false;
  /// A frame length out of range was reported (once per reader).
  bool reported_unframed_input = false;

 private:
  /// Standard input's flags before `init`; -1 when it changed nothing.
  int original_flags_ = -1;
};
