// How the library's worker threads behave on a machine whose cores other
// programs share, whichever thread pool the build uses (ggml's own, as the
// macOS packages do, or OpenMP's). Counted, not timed: the threads the program
// starts, and how its threads leave a core when they wait.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "murmurline_harness.h"

namespace {

const std::string spoken_words_model = std::string(PROJECT_ROOT) + "/models/spoken-words.bin";

TEST(WorkerThreads, ThePoolKeepsItsThreadsFromGraphToGraph) {
  ASSERT_FALSE(spoken_words_frames().empty()) << "espeak-ng and sox make the test's speech: install them";
  ChildProcess child;
  ASSERT_TRUE(child.start({MURMURLINE_PATH, "-m", spoken_words_model, "-t", "2"}));
  std::set<std::string> threads;
  std::atomic<bool> ended{false};
  std::thread watcher([&] {
    while (!ended.load()) {
      for (const std::string& id : thread_ids_of(child.pid)) threads.insert(id);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::string ready;
  const bool started = child.next_line(ready, 60000);
  for (const std::string& frame : spoken_words_frames()) child.write_input(frame);
  child.close_input();
  const int status = child.wait(300000);
  ended = true;
  watcher.join();
  ASSERT_TRUE(started) << "murmurline did not load the model within a minute: " << child.err;
  ASSERT_EQ(status, 0) << child.err;
  ASSERT_NE(child.out.find("nine two six"), std::string::npos) << "the model decoded other words:\n" << child.out;
  // The speech makes hundreds of graphs, a few dozen passes. Kept from graph
  // to graph, the pool's threads are a few, with one more for each pass's
  // spectrogram; a pool started anew for each graph shows over 600.
  printf("%zu threads seen\n", threads.size());
  EXPECT_LT(threads.size(), 100u);
}

struct context_switches {
  long voluntary = 0;
  long involuntary = 0;
};

context_switches of_children() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return {usage.ru_nvcsw, usage.ru_nivcsw};
}

// Runs the program's two worker threads on one CPU, where a thread that waits
// at a barrier always waits for a partner that is off its core.
TEST(WorkerThreads, AThreadWaitingForAPartnerOffItsCoreSleeps) {
  ASSERT_FALSE(spoken_words_frames().empty()) << "espeak-ng and sox make the test's speech: install them";
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const context_switches before = of_children();
  const run_result run = run_murmurline({"-m", spoken_words_model, "-t", "2"}, spoken_words_frames());
  const context_switches after = of_children();
  sched_setaffinity(0, sizeof allowed, &allowed);
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_NE(text_of(run.events).find("nine two six"), std::string::npos) << text_of(run.events);
  // A sleeping waiter leaves the core itself, one switch for each wait it
  // sleeps through; its partner, woken, takes the core back about as often.
  // A spinning or yielding one holds the core until the scheduler takes it:
  // then a voluntary switch is rare, a twelfth of the involuntary ones.
  const long voluntary = after.voluntary - before.voluntary;
  const long involuntary = after.involuntary - before.involuntary;
  printf("context switches on one CPU: %ld voluntary, %ld involuntary\n", voluntary, involuntary);
  EXPECT_GT(voluntary * 3, involuntary);
}

}  // namespace
