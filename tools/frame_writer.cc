/*
 * Packs samples into a 12-byte header plus payload, in the machine's own byte order; whole
 * recordings are cut up and packed frame by frame.
 */
#include "frame_writer.h"

#include <algorithm>
#include <cstring>

std::string encode_frame(int64_t timestamp_ms, const std::vector<float>& samples) {
  const uint32_t length = static_cast<uint32_t>(samples.size() * sizeof(float));
  std::string bytes(12 + length, '\0');
  memcpy(&bytes[0], &timestamp_ms, 8);
  memcpy(&bytes[8], &length, 4);
  // An empty vector's data() may be null, which memcpy must not get.
  if (length) memcpy(&bytes[12], samples.data(), length);
  return bytes;
}

std::vector<std::string> encode_recording(const std::vector<float>& audio, size_t frame_samples, int64_t start_ms) {
  std::vector<std::string> frames;
  for (size_t offset = 0; offset < audio.size(); offset += frame_samples) {
    const size_t end = std::min(audio.size(), offset + frame_samples);
    const std::vector<float> samples(audio.begin() + static_cast<std::ptrdiff_t>(offset),
                                     audio.begin() + static_cast<std::ptrdiff_t>(end));
    // At 16 samples per millisecond, 2000 samples in frames of 1600 are stamped start_ms + 100 and
    // + 125.
    frames.push_back(encode_frame(start_ms + static_cast<int64_t>(end / 16), samples));
  }
  return frames;
}
