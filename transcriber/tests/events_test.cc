#include "events.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(EscapeJsonString, EscapesEachByteAsJsonRequires) {
  const struct {
    std::string input;
    std::string expected;
  } cases[] = {
      {"", ""},
      {"plain text / slash", "plain text / slash"},
      {"say \"hi\"\\\n", "say \\\"hi\\\"\\\\\\n"},
      {"\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
      {"\x01", "\\u0001"},
      {"\x1f", "\\u001f"},
      {"\x0b", "\\u000b"},
      {"\x1b[0m", "\\u001b[0m"},
      {"\x7f", "\x7f"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"\xff", "\xff"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escape_json_string(c.input.c_str()), c.expected) << "input: " << c.input;
  }
}

TEST(EscapeJsonString, StopsAtTheFirstNul) {
  const char text[] = {'a', '\0', 'b', '\0'};
  EXPECT_EQ(escape_json_string(text), "a");
}

TEST(Events, PrintOneLineInTheExactFormat) {
  testing::internal::CaptureStdout();
  print_status_event("ready");
  print_segment_event(0, 0, 300, "He said \"hi\"\n", true, "en");
  print_segment_event(7, 2380, 4800, "", false, "");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "{\"type\":\"status\",\"message\":\"ready\"}\n"
            "{\"type\":\"segment\",\"index\":0,\"start\":0,\"end\":300,\"text\":\"He said \\\"hi\\\"\\n\","
            "\"is_partial\":true,\"lang\":\"en\"}\n"
            "{\"type\":\"segment\",\"index\":7,\"start\":2380,\"end\":4800,\"text\":\"\","
            "\"is_partial\":false,\"lang\":\"\"}\n");

  testing::internal::CaptureStderr();
  print_error_event("Transcription failed");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "{\"type\":\"error\",\"message\":\"Transcription failed\"}\n");
}

}  // namespace
