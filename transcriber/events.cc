#include "events.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "write_all.h"

namespace {

// Events go out whole whatever the descriptor: it may be non-blocking
// (inherited so, or one socket with standard input, which the reader makes
// non-blocking). Only a host that closed its end stops a write; the run goes on.
int event_fd = STDOUT_FILENO;

}  // namespace

void open_event_channel() {
  const int events_fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (events_fd >= 0) event_fd = events_fd;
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
  write_all(event_fd, "{\"type\":\"status\",\"message\":\"" + escape_json_string(message) + "\"}\n");
}

void print_error_event(const char* message) {
  // After whatever standard error's own buffer holds, so that lines keep their order.
  fflush(stderr);
  write_all(STDERR_FILENO, "{\"type\":\"error\",\"message\":\"" + escape_json_string(message) + "\"}\n");
}

void print_segment_event(int32_t index, int64_t start, int64_t end, const std::string& text,
                         bool is_partial, const std::string& lang) {
  write_all(event_fd, "{\"type\":\"segment\",\"index\":" + std::to_string(index) + ",\"start\":" +
                          std::to_string(start) + ",\"end\":" + std::to_string(end) + ",\"text\":\"" +
                          escape_json_string(text.c_str()) + "\",\"is_partial\":" + (is_partial ? "true" : "false") +
                          ",\"lang\":\"" + lang + "\"}\n");
}
