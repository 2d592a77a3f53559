#include "audio_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

using steady = std::chrono::steady_clock;

// Poll in bounded slices so a deadline is checked against the clock regularly.
constexpr int poll_slice_ms = 50;

int64_t elapsed_ms(steady::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - start).count();
}

}  // namespace

bool TimestampedAudioReader::init() {
  const int flags = fcntl(STDIN_FILENO, F_GETFL);
  if (flags == -1) {
    fprintf(stderr, "error: fcntl F_GETFL failed: %s\n", strerror(errno));
    return false;
  }
  if (fcntl(STDIN_FILENO, F_SETFL, flags | O_NONBLOCK) == -1) {
    fprintf(stderr, "error: fcntl F_SETFL failed: %s\n", strerror(errno));
    return false;
  }
  original_flags_ = flags;
  is_open = true;
  return true;
}

TimestampedAudioReader::~TimestampedAudioReader() {
  if (original_flags_ != -1) fcntl(STDIN_FILENO, F_SETFL, original_flags_);
}

bool TimestampedAudioReader::has_waiting_input() const {
  pollfd input{STDIN_FILENO, POLLIN, 0};
  return is_open && poll(&input, 1, 0) > 0;
}

size_t TimestampedAudioReader::read_bytes(void* buffer, size_t count, int32_t timeout_ms) {
  const steady::time_point start = steady::now();
  if (count == 0) return 0;
  const bool has_deadline = timeout_ms >= 0;
  char* bytes = static_cast<char*>(buffer);
  size_t total = 0;
  // Bytes that are already there are read without waiting first: a live stream
  // nearly always has its next bytes waiting, and this halves the system calls.
  bool read_before_waiting = true;

  while (is_open) {
    int wait_ms = -1;
    if (has_deadline) {
      const int64_t remaining = timeout_ms - elapsed_ms(start);
      if (remaining <= 0) return total;
      wait_ms = static_cast<int>(std::min<int64_t>(remaining, poll_slice_ms));
    }

    const bool waited = !read_before_waiting;
    if (waited) {
      pollfd input{STDIN_FILENO, POLLIN, 0};
      const int ready = poll(&input, 1, wait_ms);
      if (ready < 0) {
        is_open = false;
        return total;
      }
      if (ready == 0) continue;  // this slice passed quietly
    }
    // Ready may mean data, hang-up or an error: the read tells which.
    const ssize_t got = read(STDIN_FILENO, bytes + total, count - total);
    read_before_waiting = got > 0;
    if (got > 0) {
      total += static_cast<size_t>(got);
    } else if (got == 0) {
      is_open = false;
      return total;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // Nothing there yet: wait for it. After a wait that said ready, give up.
      if (waited) return total;
    } else {
      is_open = false;
      return total;
    }
    if (total >= count) return total;
  }
  return total;
}

uint64_t TimestampedAudioReader::read_timestamped_audio(std::vector<float>& samples, int64_t& timestamp,
                                                        int32_t timeout_ms) {
  unsigned char header[8];
  if (read_bytes(header, sizeof header, timeout_ms) < sizeof header) {
    samples.clear();
    timestamp = 0;
    return 0;
  }
  memcpy(&timestamp, header, sizeof timestamp);

  uint32_t length = 0;
  if (read_bytes(&length, sizeof length, timeout_ms) < sizeof length) {
    samples.clear();
    return 0;
  }
  if (length == 0 || length > max_payload_bytes) {
    if (!reported_unframed_input) {
      // Raw audio piped in without framing is the usual first mistake: say so once.
      fprintf(stderr,
              "warning: the input does not look like timestamped frames (a frame length of %u bytes); each frame is "
              "an 8-byte timestamp, a 4-byte length of 1 to %u bytes and that many bytes of float32 samples\n",
              length, max_payload_bytes);
      fflush(stderr);
      reported_unframed_input = true;
    }
    samples.clear();
    return 0;
  }

  // The samples go straight into the caller's array. A length that is not a
  // whole number of samples is read in full, so the stream stays in step with
  // the host, and its last 1 to 3 bytes are dropped.
  const size_t sample_count = length / sizeof(float);
  const size_t whole_bytes = sample_count * sizeof(float);
  samples.resize(sample_count);
  char* destination = reinterpret_cast<char*>(samples.data());
  unsigned char tail[sizeof(float)];

  const steady::time_point start = steady::now();
  size_t got = 0;
  while (is_open) {
    int32_t wait_ms = -1;
    if (timeout_ms >= 0) {
      const int64_t remaining = timeout_ms - elapsed_ms(start);
      if (remaining <= 0) break;
      wait_ms = static_cast<int32_t>(remaining);
    }
    const size_t n = got < whole_bytes
                         ? read_bytes(destination + got, whole_bytes - got, wait_ms)
                         : read_bytes(tail + (got - whole_bytes), length - got, wait_ms);
    if (n == 0) break;
    got += n;
    if (got == length) return sample_count;
  }
  samples.clear();
  return 0;
}
