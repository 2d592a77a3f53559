#pragma once

// Runs a program with pipes on its three standard streams, for tests and
// benchmarks that drive murmurline as a host does.

#include <sys/types.h>

#include <string>
#include <vector>

class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  /// Kills and reaps a child that is still running.
  ~ChildProcess();

  bool start(const std::vector<std::string>& argv);

  /// Writes to the child's standard input, reading its output meanwhile so
  /// neither side can block the other. False when the child stopped reading.
  bool write_input(const std::string& bytes);
  void close_input();
  /// Closes the host's end of the child's standard output, as a host that stops listening does.
  void close_output();
  /// The write end of the child's standard input (non-blocking), for a writer thread.
  int input_fd() const { return in_fd_; }

  /// Waits up to `timeout_ms` for the next whole line of standard output.
  bool next_line(std::string& line, int timeout_ms);

  /// Waits up to `timeout_ms` for the child to exit, collecting its output.
  /// Returns the exit status, 128 + signal when killed by one, or -1 on timeout.
  int wait(int timeout_ms);

  /// Everything read so far from standard output and standard error.
  std::string out;
  std::string err;
  pid_t pid = -1;

 private:
  /// Reads what is available within `timeout_ms`; false once both outputs ended.
  bool pump(int timeout_ms);

  int in_fd_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  size_t consumed_ = 0;
  int status_ = -1;
};

/// Waits up to `timeout_ms` until the reader of the pipe whose write end is
/// `fd` has taken every byte written to it; false at the ceiling.
bool wait_until_read(int fd, int timeout_ms);

/// All of standard output split into lines.
std::vector<std::string> lines_of(const std::string& text);

/// The ids of the threads that /proc lists for process `pid` now; none where
/// there is no /proc.
std::vector<std::string> thread_ids_of(pid_t pid);
