// escape_json_string on any bytes: placed between quotes the output is one
// JSON string (no raw control character, only valid escapes) that decodes to
// the input's bytes up to its first NUL.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "events.h"

namespace {

// Decodes a JSON string body as JSON defines it; false for anything JSON refuses.
bool decode_json_string(const std::string& body, std::string& out) {
  for (size_t i = 0; i < body.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(body[i]);
    if (c < 0x20 || c == '"') return false;
    if (c != '\\') {
      out += static_cast<char>(c);
      continue;
    }
    if (++i >= body.size()) return false;
    switch (body[i]) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        if (i + 4 >= body.size()) return false;
        const std::string hex = body.substr(i + 1, 4);
        if (hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
        const long code = strtol(hex.c_str(), nullptr, 16);
        if (code >= 0x80) return false;  // the escaper only writes control characters this way
        out += static_cast<char>(code);
        i += 4;
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string escaped = escape_json_string(input.c_str());
  std::string decoded;
  if (!decode_json_string(escaped, decoded)) abort();
  if (decoded != std::string(input.c_str())) abort();
  return 0;
}
