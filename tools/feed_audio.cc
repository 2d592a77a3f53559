// Streams audio to standard output as timestamped frames, the way a host feeds
// murmurline, reading its input a frame at a time as it arrives:
//   feed_audio FILE|- [--format wav|f32|s16] [--frame-ms N] [--fast]
// FILE "-" is standard input. Formats: wav (16 kHz mono, 16-bit PCM or 32-bit
// float; the default), f32 and s16 (raw little-endian 16 kHz mono samples, as
// `sox IN -t raw -e float -b 32 -r 16000 -c 1 -` writes). Frames leave at
// real-time pace unless --fast is given; each is stamped with this program's
// monotonic clock at the start, in milliseconds, plus the samples sent so far.

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "audio_source.h"
#include "frame_writer.h"

namespace {

int usage(const char* program) {
  fprintf(stderr, "usage: %s FILE|- [--format wav|f32|s16] [--frame-ms N] [--fast]\n", program);
  return 1;
}

// A whole decimal number from `low` to `high`, nothing else.
bool parse_int_in(const char* text, long low, long high, int& value) {
  char* end = nullptr;
  errno = 0;
  const long parsed = strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || parsed < low || parsed > high) return false;
  value = static_cast<int>(parsed);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '\0') return usage(argv[0]);
  int frame_ms = 100;
  bool fast = false;
  std::string format = "wav";
  for (int i = 2; i < argc; ++i) {
    const bool has_value = i + 1 < argc;
    if (strcmp(argv[i], "--fast") == 0) {
      fast = true;
    } else if (strcmp(argv[i], "--frame-ms") == 0 && has_value) {
      if (!parse_int_in(argv[++i], 1, 60000, frame_ms)) {
        fprintf(stderr, "feed_audio: --frame-ms must be a whole number from 1 to 60000, not '%s'\n", argv[i]);
        return 1;
      }
    } else if (strcmp(argv[i], "--format") == 0 && has_value) {
      format = argv[++i];
    } else {
      fprintf(stderr, "feed_audio: unknown argument or missing value: '%s'\n", argv[i]);
      return usage(argv[0]);
    }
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
