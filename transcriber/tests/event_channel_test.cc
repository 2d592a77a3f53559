// The event channel against the real library: what the library, or a child it
// starts, writes to standard output must land among the diagnostics.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <whisper.h>

#include <csignal>
#include <cstdlib>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "event_lines.h"
#include "events.h"
#include "murmurline_harness.h"
#include "recognizer.h"

namespace {

// Runs in a child process. Events go around a pass that prints its text to
// standard output as it goes; then the library aborts, and its crash handler
// runs "gdb" from the PATH (on Linux), which prints a backtrace to standard output.
[[noreturn]] void print_events_around_library_output(const std::string& model, const std::string& tool_dir) {
  setenv("PATH", (tool_dir + ":" + getenv("PATH")).c_str(), 1);
  open_event_channel();
  print_status_event("ready");
  transcriber_params params;
  params.model_path = model;
  params.n_threads = 1;
  whisper_context* context = load_whisper_model(params);
  if (!context) _exit(3);
  whisper_full_params pass = pass_parameters(params);
  pass.print_realtime = true;
  pass.print_timestamps = true;
  pass.single_segment = false;
  const std::vector<float> silence(16000, 0.0f);
  if (whisper_full(context, pass, silence.data(), static_cast<int>(silence.size())) != 0) _exit(4);
  print_status_event("done");
  GGML_ABORT("an abort of the library's own");
}

TEST(EventChannel, TheLibrarysPrintsAndItsCrashHandlerReachOnlyStandardError) {
  const std::string model = generated_model("channel.bin", {{" Hello", " world."}, 0.0, 1.0, "en"});
  // The stand-in debugger also says where each of its descriptors leads: the
  // event channel must not be among them.
  const std::string debugger = write_file(
      "gdb", "#!/bin/sh\necho 'backtrace from the debugger'\nfor fd in /proc/$$/fd/*; do echo \"descriptor $fd: $(readlink $fd)\"; done\n");
  ASSERT_EQ(chmod(debugger.c_str(), 0755), 0);
  const std::string out = temp_file("stdout.txt"), err = temp_file("stderr.txt");

  fflush(nullptr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    for (const auto& [path, fd] : {std::pair{out, STDOUT_FILENO}, std::pair{err, STDERR_FILENO}}) {
      const int opened = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(opened, fd);
      close(opened);
    }
    print_events_around_library_output(model, debugger.substr(0, debugger.rfind('/')));
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);

  const std::string diagnostics = file_bytes(err);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << "status " << status << "\n" << diagnostics;
  EXPECT_EQ(file_bytes(out), ready_line + "\n" + done_line + "\n");
  // Each of them did write to descriptor 1, and it all reached standard error.
  EXPECT_NE(diagnostics.find(" Hello world.\n"), std::string::npos) << diagnostics;
  EXPECT_NE(diagnostics.find("an abort of the library's own"), std::string::npos) << diagnostics;
#if defined(__linux__)
  // Only on Linux does the library's crash handler start a debugger; elsewhere
  // it prints the backtrace itself.
  EXPECT_NE(diagnostics.find("backtrace from the debugger"), std::string::npos) << diagnostics;
  EXPECT_NE(diagnostics.find("descriptor /proc/"), std::string::npos) << diagnostics;
  EXPECT_EQ(diagnostics.find(": " + out + "\n"), std::string::npos) << "the debugger holds the events\n" << diagnostics;
#endif
}

}  // namespace
