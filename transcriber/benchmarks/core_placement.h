#pragma once

// Where the kernel runs the tasks of a loaded run: on a busy pair of cores,
// four CPU-bound tasks (two competitors, two working threads) share them fairly
// only when each core holds two. Some kernels leave three on one core and one
// on the other for a whole run; then any two working threads get two thirds of
// a core between them and take three times their quiet time, waits or none.

#include <sys/types.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

/// Looks, every 10 ms while it lives, at which core each running task of the
/// given processes is on (threads in this process too when one of them is this
/// process, the sampler's own left out); with no processes, at nothing.
class CorePlacement {
 public:
  explicit CorePlacement(std::vector<pid_t> processes);
  CorePlacement(const CorePlacement&) = delete;
  CorePlacement& operator=(const CorePlacement&) = delete;
  ~CorePlacement();

  /// Stops looking; true when, in most looks that found four tasks running,
  /// one core held three or four of them.
  bool stop_and_tell_uneven();

 private:
  // One look at every task of the processes.
  void look();

  std::vector<pid_t> processes_;
  std::string own_thread_;  // the sampler's thread id, as /proc lists it
  std::atomic<bool> stopping_{false};
  int looks_with_four_ = 0;
  int uneven_looks_ = 0;
  std::thread sampler_;
};
