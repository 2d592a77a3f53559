#pragma once

// Reads 16 kHz mono audio from a file or from standard input as it arrives,
// a block at a time: WAV (16-bit PCM or 32-bit float), or raw little-endian
// samples (float32 or int16).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

class AudioSource {
 public:
  AudioSource() = default;
  AudioSource(const AudioSource&) = delete;
  AudioSource& operator=(const AudioSource&) = delete;
  ~AudioSource();

  /// `path` "-" is standard input. `format` is "wav" (its header is read now and
  /// must say 16 kHz mono, PCM16 or float32), "f32" or "s16". False, with a line
  /// on standard error, when the input can't be used.
  bool open(const std::string& path, const std::string& format);

  /// Up to `count` samples as floats (PCM16 scaled to [-1, 1)); fewer only at
  /// the end of the input (or of a WAV file's data chunk), 0 once it has ended.
  size_t read(float* samples, size_t count);

 private:
  bool read_wav_header(const std::string& name);

  FILE* file_ = nullptr;
  bool owns_file_ = false;
  bool is_float_ = true;
  /// What is left of a WAV file's data chunk; raw input runs to its end.
  uint64_t data_bytes_left_ = UINT64_MAX;
};
