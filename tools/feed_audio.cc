// Streams audio to standard output as timestamped frames, the way a host feeds
// murmurline, reading its input a frame at a time as it arrives:
//   feed_audio FILE|- [--format wav|f32|s16] [--frame-ms N] [--fast]
// FILE "-" is standard input. Formats: wav (16 kHz mono, 16-bit PCM or 32-bit
// float; the default), f32 and s16 (raw little-endian 16 kHz mono samples, as
// `sox IN -t raw -e float -b 32 -r 16000 -c 1 -` writes). Frames leave at
// real-time pace unless --fast is given; each is stamped with this program's
// monotonic clock at the start, in milliseconds, plus the samples sent so far.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "audio_source.h"
#include "frame_writer.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s FILE|- [--format wav|f32|s16] [--frame-ms N] [--fast]\n", argv[0]);
    return 1;
  }
  int frame_ms = 100;
  bool fast = false;
  std::string format = "wav";
  for (int i = 2; i < argc; ++i) {
    if (strcmp(argv[i], "--fast") == 0) fast = true;
    else if (strcmp(argv[i], "--frame-ms") == 0 && i + 1 < argc) frame_ms = atoi(argv[++i]);
    else if (strcmp(argv[i], "--format") == 0 && i + 1 < argc) format = argv[++i];
  }
  if (frame_ms < 1 || frame_ms > 60000) {
    fprintf(stderr, "feed_audio: --frame-ms must be from 1 to 60000\n");
    return 1;
  }
  AudioSource source;
  if (!source.open(argv[1], format)) return 1;

  using clock = std::chrono::steady_clock;
  const clock::time_point start = clock::now();
  const int64_t start_ms = std::chrono::duration_cast<std::chrono::milliseconds>(start.time_since_epoch()).count();
  std::vector<float> frame(static_cast<size_t>(frame_ms) * 16);
  int64_t sent = 0;
  for (size_t got; (got = source.read(frame.data(), frame.size())) > 0;) {
    sent += static_cast<int64_t>(got);
    const int64_t elapsed_ms = (sent * 1000 + 8000) / 16000;
    if (!fast) std::this_thread::sleep_until(start + std::chrono::milliseconds(elapsed_ms));
    frame.resize(got);  // shorter only at the end of the input
    if (!write_all(STDOUT_FILENO, encode_frame(start_ms + elapsed_ms, frame))) return 1;
  }
  return 0;
}
