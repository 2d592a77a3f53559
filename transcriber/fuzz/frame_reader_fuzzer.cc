// The frame reader against any byte stream, written through a real pipe: it
// must return exactly the frames a plain parse of the bytes finds, never more
// samples than a frame carried, and end with the input.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio_reader.h"

namespace {

struct expected_frame {
  int64_t timestamp;
  std::vector<float> samples;
};

// What the stream holds when every byte is there and the writer has closed.
std::vector<expected_frame> parse(const uint8_t* data, size_t size) {
  std::vector<expected_frame> frames;
  size_t at = 0;
  while (size - at >= 12) {
    int64_t timestamp;
    uint32_t length;
    memcpy(&timestamp, data + at, 8);
    memcpy(&length, data + at + 8, 4);
    at += 12;
    if (length == 0 || length > TimestampedAudioReader::max_payload_bytes) continue;
    if (size - at < length) break;
    expected_frame frame{timestamp, std::vector<float>(length / 4)};
    if (!frame.samples.empty()) memcpy(frame.samples.data(), data + at, frame.samples.size() * 4);
    at += length;
    if (!frame.samples.empty()) frames.push_back(std::move(frame));
  }
  return frames;
}

// A frame longer than what is left of the input ends the stream in any case;
// making it only a little longer keeps the reader from zero-filling up to a
// minute of audio on most runs, which would slow the search a hundredfold.
std::vector<uint8_t> with_short_last_frames(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  size_t at = 0;
  while (size - at >= 12) {
    uint32_t length;
    memcpy(&length, &bytes[at + 8], 4);
    at += 12;
    if (length == 0 || length > TimestampedAudioReader::max_payload_bytes) continue;
    if (size - at < length) {
      length = static_cast<uint32_t>(size - at) + 1 + length % 61;
      memcpy(&bytes[at - 4], &length, 4);
      break;
    }
    at += length;
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* raw, size_t size) {
  if (size > 60000) return 0;  // what one pipe holds without a reader
  const std::vector<uint8_t> bytes = with_short_last_frames(raw, size);
  const uint8_t* data = bytes.data();
  int fds[2];
  if (pipe(fds) != 0) abort();
  const int saved = dup(STDIN_FILENO);
  dup2(fds[0], STDIN_FILENO);
  close(fds[0]);
  if (size && write(fds[1], data, size) != static_cast<ssize_t>(size)) abort();
  close(fds[1]);

  const std::vector<expected_frame> expected = parse(data, size);
  TimestampedAudioReader reader;
  if (!reader.init()) abort();
  std::vector<float> samples;
  size_t next = 0;
  for (int turns = 0; reader.is_open; ++turns) {
    if (turns > 100000) abort();  // the input ended: the reader must say so
    int64_t timestamp = 0;
    // Every byte is already in the pipe: only a stalled machine could reach
    // this deadline, and a frame dropped then would be right, not a fault.
    const uint64_t got = reader.read_timestamped_audio(samples, timestamp, 10000);
    if (samples.size() != got) abort();
    if (got == 0) continue;
    if (next >= expected.size() || expected[next].timestamp != timestamp || expected[next].samples.size() != got ||
        memcmp(expected[next].samples.data(), samples.data(), got * 4) != 0) {
      abort();
    }
    ++next;
  }
  if (next != expected.size()) abort();

  dup2(saved, STDIN_FILENO);
  close(saved);
  return 0;
}
