// Streams a WAV recording (16 kHz, mono, 16-bit PCM) to standard output as
// timestamped frames, the way a host feeds murmurline:
//   feed_audio FILE.wav [--frame-ms N] [--fast]
// Frames leave at real-time pace unless --fast is given; timestamps are
// milliseconds on this program's monotonic clock at the end of each frame.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "frame_writer.h"
#include "wav_reader.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s FILE.wav [--frame-ms N] [--fast]\n", argv[0]);
    return 1;
  }
  int frame_ms = 100;
  bool fast = false;
  for (int i = 2; i < argc; ++i) {
    if (strcmp(argv[i], "--fast") == 0) fast = true;
    else if (strcmp(argv[i], "--frame-ms") == 0 && i + 1 < argc) frame_ms = atoi(argv[++i]);
  }
  if (frame_ms < 1 || frame_ms > 60000) {
    fprintf(stderr, "feed_audio: --frame-ms must be from 1 to 60000\n");
    return 1;
  }
  std::vector<float> audio;
  if (!read_wav_16k_mono(argv[1], audio)) return 1;

  using clock = std::chrono::steady_clock;
  const clock::time_point start = clock::now();
  const int64_t start_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(start.time_since_epoch()).count();
  for (const std::string& frame : encode_recording(audio, static_cast<size_t>(frame_ms) * 16, start_ms)) {
    int64_t timestamp_ms = 0;
    memcpy(&timestamp_ms, frame.data(), sizeof timestamp_ms);
    if (!fast) std::this_thread::sleep_until(start + std::chrono::milliseconds(timestamp_ms - start_ms));
    if (!write_all(STDOUT_FILENO, frame)) return 1;
  }
  return 0;
}
