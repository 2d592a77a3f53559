/*
 * Checks the event printers byte for byte: the escaping of text, the exact JSON lines, and that a
 * line leaves the process as soon as it is printed. The format test captures the streams in this
 * process, while the flush test needs a forked child that ends without flushing.
 */
#include "events.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "child_process.h"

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
  // Empty text and an empty language still print their fields.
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

// Each event is on its way to the host once printed: a child prints one of each
// kind on the event channel and then ends without flushing anything itself.
TEST(Events, EachIsFlushedAsItIsPrinted) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  // Text still buffered at the fork would be copied into the child, whose first flush could send
  // it out among the events.
  fflush(nullptr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(pipe_fds[1], STDOUT_FILENO);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    open_event_channel();
    print_status_event("ready");
    print_segment_event(3, 10, 20, " Hi", false, "en");
    _exit(0);  // without the stdio buffers' flush at exit
  }
  // The read loop ends only when no write end is left open, and this process holds one too.
  close(pipe_fds[1]);
  std::string out;
  char buffer[256];
  for (ssize_t got; (got = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(got));
  close(pipe_fds[0]);
  ASSERT_EQ(waitpid(pid, nullptr, 0), pid);
  // lines_of drops an unfinished line, so this also proves that the last event's line feed
  // arrived.
  EXPECT_EQ(lines_of(out), (std::vector<std::string>{
                               "{\"type\":\"status\",\"message\":\"ready\"}",
                               "{\"type\":\"segment\",\"index\":3,\"start\":10,\"end\":20,\"text\":\" Hi\","
                               "\"is_partial\":false,\"lang\":\"en\"}"}));
}

}  // namespace
