#include "events.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>

namespace {

int event_fd = STDOUT_FILENO;

// Writes all of `line` to `fd`. A descriptor may be non-blocking (inherited so,
// or one socket shared with standard input, which the reader makes
// non-blocking): a full buffer is waited out, a partial write resumed. Only a
// host that closed its end (or another hard error) stops it; the run goes on.
void write_line(int fd, const std::string& line) {
  size_t written = 0;
  while (written < line.size()) {
    const ssize_t n = write(fd, line.data() + written, line.size() - written);
    if (n > 0) {
      written += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd output{fd, POLLOUT, 0};
      if (poll(&output, 1, -1) < 0 && errno != EINTR) return;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;
    }
  }
}

}  // namespace

void open_event_channel() {
  const int events_fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (events_fd >= 0) event_fd = events_fd;
  fflush(stdout);
  if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    // No standard error either: stray prints go nowhere rather than into the events.
    const int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd > STDOUT_FILENO) {
      dup2(null_fd, STDOUT_FILENO);
      close(null_fd);
    }
  }
}

std::string escape_json_string(const char* text) {
  std::string out;
  for (const char* c = text; *c; ++c) {
    const unsigned char byte = static_cast<unsigned char>(*c);
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (byte < 0x20) {
          char escaped[8];
          snprintf(escaped, sizeof escaped, "\\u%04x", byte);
          out += escaped;
        } else {
          out += static_cast<char>(byte);
        }
    }
  }
  return out;
}

void print_status_event(const char* message) {
  write_line(event_fd, "{\"type\":\"status\",\"message\":\"" + escape_json_string(message) + "\"}\n");
}

void print_error_event(const char* message) {
  // After whatever standard error's own buffer holds, so that lines keep their order.
  fflush(stderr);
  write_line(STDERR_FILENO, "{\"type\":\"error\",\"message\":\"" + escape_json_string(message) + "\"}\n");
}

void print_segment_event(int32_t index, int64_t start, int64_t end, const std::string& text,
                         bool is_partial, const std::string& lang) {
  char numbers[96];
  snprintf(numbers, sizeof numbers, "{\"type\":\"segment\",\"index\":%" PRId32 ",\"start\":%" PRId64 ",\"end\":%" PRId64,
           index, start, end);
  write_line(event_fd, numbers + std::string(",\"text\":\"") + escape_json_string(text.c_str()) +
                           "\",\"is_partial\":" + (is_partial ? "true" : "false") + ",\"lang\":\"" + lang + "\"}\n");
}
