#pragma once

// The lines murmurline prints, as tests expect them.

#include <cstdint>
#include <string>

inline const std::string ready_line = "{\"type\":\"status\",\"message\":\"ready\"}";
inline const std::string done_line = "{\"type\":\"status\",\"message\":\"done\"}";

/// An error event's line, with its line feed.
inline std::string error_line(const std::string& message) {
  return "{\"type\":\"error\",\"message\":\"" + message + "\"}\n";
}

/// A segment event's line; `text` is given escaped.
inline std::string segment_line(int index, int64_t start, int64_t end, const std::string& text, bool partial,
                                const std::string& lang = "en") {
  return "{\"type\":\"segment\",\"index\":" + std::to_string(index) + ",\"start\":" + std::to_string(start) +
         ",\"end\":" + std::to_string(end) + ",\"text\":\"" + text + "\",\"is_partial\":" +
         (partial ? "true" : "false") + ",\"lang\":\"" + lang + "\"}";
}
