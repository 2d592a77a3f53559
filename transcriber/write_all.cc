/*
 * Loops over write, advancing an offset until it reaches the end; empty input succeeds without a
 * system call.
 */
#include "write_all.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

bool write_all(int fd, const std::string& bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    if (n > 0) {
      written += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd output{fd, POLLOUT, 0};
      // No timeout: this blocks until poll reports an event.
      if (poll(&output, 1, -1) < 0 && errno != EINTR) return false;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // A zero return also ends here, so the loop cannot spin without progress.
      return false;
    }
  }
  return true;
}
