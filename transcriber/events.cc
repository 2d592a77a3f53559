#include "events.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace {
FILE* event_output = stdout;
}  // namespace

void open_event_channel() {
  const int events_fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (events_fd >= 0) {
    if (FILE* events = fdopen(events_fd, "w")) {
      event_output = events;
    } else {
      close(events_fd);
    }
  }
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
  fprintf(event_output, "{\"type\":\"status\",\"message\":\"%s\"}\n", escape_json_string(message).c_str());
  fflush(event_output);
}

void print_error_event(const char* message) {
  fprintf(stderr, "{\"type\":\"error\",\"message\":\"%s\"}\n", escape_json_string(message).c_str());
  fflush(stderr);
}

void print_segment_event(int32_t index, int64_t start, int64_t end, const std::string& text,
                         bool is_partial, const std::string& lang) {
  fprintf(event_output,
          "{\"type\":\"segment\",\"index\":%d,\"start\":%lld,\"end\":%lld,\"text\":\"%s\","
          "\"is_partial\":%s,\"lang\":\"%s\"}\n",
          index, static_cast<long long>(start), static_cast<long long>(end),
          escape_json_string(text.c_str()).c_str(), is_partial ? "true" : "false", lang.c_str());
  fflush(event_output);
}
