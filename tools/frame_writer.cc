#include "frame_writer.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

std::string encode_frame(int64_t timestamp_ms, const std::vector<float>& samples) {
  const uint32_t length = static_cast<uint32_t>(samples.size() * sizeof(float));
  std::string bytes(12 + length, '\0');
  memcpy(&bytes[0], &timestamp_ms, 8);
  memcpy(&bytes[8], &length, 4);
  if (length) memcpy(&bytes[12], samples.data(), length);
  return bytes;
}

bool write_all(int fd, const std::string& bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    if (n > 0) {
      written += static_cast<size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      pollfd out{fd, POLLOUT, 0};
      poll(&out, 1, -1);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}
