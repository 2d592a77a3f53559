// murmurline as unusual hosts and launchers start it: standard input and
// output one socket, a non-blocking standard output that the host reads late,
// the dynamic loader run by hand; and the name the process runs under.

#include <fcntl.h>
#include <link.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "event_lines.h"
#include "frame_writer.h"
#include "murmurline_harness.h"

namespace {

// One final event per frame of 200 ms.
const std::vector<std::string> one_pass_per_frame = {"--step", "200", "--length", "400", "--keep", "0"};

// Segment times count hundredths of a second, so a 200 ms frame spans 20: frame 3 gives index 3,
// from 60 to 80. Every pass is final with these settings, hence the false.
std::vector<std::string> events_of_frames(int frames) {
  std::vector<std::string> events = {ready_line};
  for (int i = 0; i < frames; ++i) events.push_back(segment_line(i, i * 20, i * 20 + 20, " Hello world.", false));
  events.push_back(done_line);
  return events;
}

// The words start at 0.0 s, so a final event starts where its window does. Their end at 1.0 s lies
// past a window of 0.2 s and is clamped to it.
std::string model_at_start() { return generated_model("hello-at-start.bin", {{" Hello", " world."}, 0.0, 1.0, "en"}); }

TEST(Launch, EveryEventReachesAHostThatReadsLate) {
  constexpr int frames = 60;
  std::string input;
  for (const std::string& frame : silent_frames(frames, 3200)) input += frame;
  for (const bool one_socket : {true, false}) {
    SCOPED_TRACE(one_socket ? "standard input and output one socket" : "a non-blocking standard output pipe");
    int host_in = -1, host_out = -1, child_in = -1, child_out = -1;
    if (one_socket) {
      int pair[2];
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
      // Room for a few events only: the program meets a full buffer soon.
      const int small = 4096;
      setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
      host_in = host_out = pair[0];
      child_in = child_out = pair[1];
    } else {
      int in[2], out[2];
      ASSERT_EQ(pipe(in), 0);
      ASSERT_EQ(pipe(out), 0);
      fcntl(out[0], F_SETPIPE_SZ, 4096);
      // The flag belongs to the open file description, which fork and dup2 share, so the child's
      // standard output starts out non-blocking.
      fcntl(out[1], F_SETFL, fcntl(out[1], F_GETFL) | O_NONBLOCK);
      host_in = in[1];
      host_out = out[0];
      child_in = in[0];
      child_out = out[1];
    }
    const std::string err = temp_file("late-reader.err");
    const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::vector<std::string> args = {MURMURLINE_PATH, "-m", model_at_start(), "--step", "200", "--length", "400",
                                           "--keep", "0"};
    fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      dup2(child_in, STDIN_FILENO);
      dup2(child_out, STDOUT_FILENO);
      dup2(err_fd, STDERR_FILENO);
      // A copy of the pipe's write end left open in the child would keep its own standard input
      // from ending. With one socket the values repeat, and the second close just returns an
      // error.
      for (int fd : {host_in, host_out, child_in, child_out, err_fd}) {
        if (fd > STDERR_FILENO) close(fd);
      }
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      // Reached only when execv fails; status 127 then fails the exit check below.
      _exit(127);
    }
    close(err_fd);
    // The program's standard input stays open here too, to see its flags after the run.
    const int shared_input = child_in;
    // While a write end stays open here, the reading loop gets no end of file from the pipe after
    // the child has gone.
    if (child_out != child_in) close(child_out);

    // The samples alone are 60 x 12800 = 768000 bytes, more than a pipe or socket holds by
    // default, so writing needs a thread of its own while this one sleeps and then reads.
    std::thread writer([&] {
      write_all(host_in, input);
      // Ends the sending direction only: the events still have to come back through the same
      // descriptor.
      if (one_socket) shutdown(host_in, SHUT_WR);
      else close(host_in);
    });
    // The host is busy elsewhere for a while: events pile up unread.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::string out;
    char buffer[4096];
    // With one socket this process holds the other end open as well, so the end of the output is
    // known by the done line.
    while (out.find(done_line) == std::string::npos) {
      const ssize_t n = read(host_out, buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<size_t>(n));
    }
    writer.join();
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << file_bytes(err);
    EXPECT_EQ(lines_of(out), events_of_frames(frames)) << file_bytes(err);
    // This descriptor and the child's standard input share one open file description, so a flag
    // the program left set would show here.
    EXPECT_EQ(fcntl(shared_input, F_GETFL) & O_NONBLOCK, 0) << "standard input left non-blocking";
    close(shared_input);
    close(host_out);
  }
}

// The dynamic loader of this test program, which murmurline shares.
std::string dynamic_loader() {
  std::string loader;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* found) {
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          // PT_INTERP holds the loader's path as a null-terminated string, and p_vaddr counts from
          // the load address. A static program has no such segment, so the result stays empty.
          if (info->dlpi_phdr[i].p_type != PT_INTERP) continue;
          *static_cast<std::string*>(found) = reinterpret_cast<const char*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
          return 1;
        }
        return 0;
      },
      &loader);
  return loader;
}

TEST(Launch, StartedThroughTheDynamicLoaderItRunsAsItself) {
  const std::string loader = dynamic_loader();
  if (loader.empty()) GTEST_SKIP() << "a static test program";
  std::vector<std::string> args = {"-m", model_at_start()};
  args.insert(args.end(), one_pass_per_frame.begin(), one_pass_per_frame.end());
  ChildProcess child;
  // The kernel executes the loader, with murmurline's path as its first argument, so
  // /proc/self/exe names the loader and not murmurline.
  std::vector<std::string> argv = {loader, MURMURLINE_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  ASSERT_TRUE(child.start(argv));
  for (const std::string& frame : silent_frames(3, 3200)) child.write_input(frame);
  child.close_input();
  EXPECT_EQ(child.wait(300000), 0) << child.err;
  EXPECT_EQ(lines_of(child.out), events_of_frames(3)) << child.err;
}

TEST(Launch, TheProcessKeepsTheProgramsName) {
  ChildProcess child;
  ASSERT_TRUE(child.start({MURMURLINE_PATH, "-m", model_at_start()}));
  std::string line;
  // The ready line shows that start-up is over, with any exec that would set the name anew. The
  // kernel takes the name from the path executed: /proc/self/exe, for instance, would give "exe".
  ASSERT_TRUE(child.next_line(line, 300000));
  EXPECT_EQ(file_bytes("/proc/" + std::to_string(child.pid) + "/comm"), "murmurline\n");
  child.close_input();
  EXPECT_EQ(child.wait(300000), 0);
}

}  // namespace
