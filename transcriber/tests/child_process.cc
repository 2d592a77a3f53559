/*
 * Forks a program onto three pipes and drives it by polling. Output arrives through pump, which
 * appends it to out and err; write_input, next_line and wait call it as they go, so the child's
 * output keeps draining. A descriptor of -1 marks a closed end, and a negative status_ a child not
 * yet reaped. start has to come before the calls that use the pipes or the pid.
 */
#include "child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

namespace {

// Steady time, so setting the system clock cannot stretch or cut a deadline.
int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

ChildProcess::~ChildProcess() {
  close_input();
  // After wait has reaped the child its pid may be reused, so only an unreaped one is signalled.
  if (pid > 0 && status_ < 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
}

bool ChildProcess::start(const std::vector<std::string>& argv) {
  int in[2], out_pipe[2], err_pipe[2];
  if (pipe(in) || pipe(out_pipe) || pipe(err_pipe)) return false;
  // The host never dies of a closed pipe: a failed write says the child stopped reading.
  signal(SIGPIPE, SIG_IGN);
  pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    // If the child kept a copy of in[1], it would never see end of input after close_input.
    for (int fd : {in[0], in[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
    // The child starts as a host's child does, with SIGPIPE at its default,
    // not with the host's own choice inherited.
    signal(SIGPIPE, SIG_DFL);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    // Reached only when execv fails; _exit skips the exit handlers and stdio buffers copied from
    // the parent.
    _exit(127);
  }
  // The parent must drop its copies of the output write ends, or its reads would never report end
  // of file.
  close(in[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  in_fd_ = in[1];
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
  for (int fd : {in_fd_, out_fd_, err_fd_}) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return true;
}

// Does at most one read per stream. True also covers a timeout, so it does not mean that data
// came.
bool ChildProcess::pump(int timeout_ms) {
  // poll ignores negative descriptors, so a stream that has ended can stay in the array.
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  if (out_fd_ < 0 && err_fd_ < 0) return false;
  if (poll(fds, 2, timeout_ms) <= 0) return true;
  char buffer[65536];
  int* fd_of[2] = {&out_fd_, &err_fd_};
  std::string* text_of[2] = {&out, &err};
  for (int i = 0; i < 2; ++i) {
    if (*fd_of[i] < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    const ssize_t n = read(*fd_of[i], buffer, sizeof buffer);
    if (n > 0) {
      text_of[i]->append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EAGAIN) {
      close(*fd_of[i]);
      *fd_of[i] = -1;
    }
  }
  return true;
}

bool ChildProcess::write_input(const std::string& bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = write(in_fd_, bytes.data() + written, bytes.size() - written);
    if (n > 0) {
      written += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN) return false;
    // The pipe is full: wait briefly for room, then drain output in case the child is itself
    // blocked on writing.
    pollfd input{in_fd_, POLLOUT, 0};
    poll(&input, 1, 10);
    pump(0);
  }
  return true;
}

void ChildProcess::close_input() {
  if (in_fd_ >= 0) close(in_fd_);
  in_fd_ = -1;
}

void ChildProcess::close_output() {
  if (out_fd_ >= 0) close(out_fd_);
  out_fd_ = -1;
}

// out is never trimmed; consumed_ is the offset after the last line returned. An unfinished line
// stays there for a later call.
bool ChildProcess::next_line(std::string& line, int timeout_ms) {
  const int64_t deadline = now_ms() + timeout_ms;
  for (;;) {
    const size_t newline = out.find('\n', consumed_);
    if (newline != std::string::npos) {
      line = out.substr(consumed_, newline - consumed_);
      consumed_ = newline + 1;
      return true;
    }
    const int64_t left = deadline - now_ms();
    if (left <= 0 || (out_fd_ < 0 && err_fd_ < 0)) return false;
    pump(static_cast<int>(std::min<int64_t>(left, 50)));
  }
}

int ChildProcess::wait(int timeout_ms) {
  const int64_t deadline = now_ms() + timeout_ms;
  while (status_ < 0) {
    int raw = 0;
    const pid_t done = waitpid(pid, &raw, WNOHANG);
    if (done == pid) {
      // A child killed by SIGKILL (9) gives 137.
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      break;
    }
    if (now_ms() >= deadline) return -1;
    // With both outputs closed pump returns at once, so the sleep keeps this loop from spinning.
    if (!pump(20)) usleep(5000);
  }
  // The pipes can still hold output after the exit, so read until both end.
  while (pump(0) && (out_fd_ >= 0 || err_fd_ >= 0)) {
  }
  return status_;
}

// Text after the last line feed is dropped: "a\nb" gives only "a".
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t newline; (newline = text.find('\n', start)) != std::string::npos; start = newline + 1) {
    lines.push_back(text.substr(start, newline - start));
  }
  return lines;
}

bool wait_until_read(int fd, int timeout_ms) {
  const int64_t deadline = now_ms() + timeout_ms;
  for (;;) {
    int unread = 0;
    if (ioctl(fd, FIONREAD, &unread) == -1) return false;
    if (unread == 0) return true;
    if (now_ms() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::vector<std::string> thread_ids_of(pid_t pid) {
  std::vector<std::string> ids;
  DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
  if (dir == nullptr) return ids;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ids.push_back(entry->d_name);
  }
  closedir(dir);
  return ids;
}
