// How often the library's worker threads wait for each other while a model
// decodes real words. Every wait is a chance to lose a time slice to another
// program on a shared core, so a decoded token's graph must wait only a few
// times, not once a node. Counted, not timed: the OpenMP runtime's barrier and
// parallel-region calls, through OPENMP_WAITS_COUNTER loaded before it.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "murmurline_harness.h"

namespace {

struct openmp_waits {
  long regions = 0;
  long barriers = 0;
};

openmp_waits read_waits(const std::string& path) {
  std::istringstream counts(file_bytes(path));
  std::string regions_word, barriers_word;
  openmp_waits waits;
  counts >> regions_word >> waits.regions >> barriers_word >> waits.barriers;
  return waits;
}

TEST(WorkerThreads, ADecodedTokensGraphWaitsForThePartnerThreadOnlyAFewTimes) {
  ASSERT_FALSE(spoken_words_frames().empty()) << "espeak-ng and sox make the test's speech: install them";
  const std::string counts = temp_file("openmp-waits");
  const run_result run =
      run_murmurline({"-m", std::string(PROJECT_ROOT) + "/models/spoken-words.bin", "-t", "2"}, spoken_words_frames(),
                     {std::string("LD_PRELOAD=") + OPENMP_WAITS_COUNTER, "OPENMP_WAITS_FILE=" + counts});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string events = text_of(run.events);
  ASSERT_NE(events.find("nine two six"), std::string::npos) << "the model decoded other words:\n" << events;
  const openmp_waits waits = read_waits(counts);
  // Dozens of graphs a pass, nearly all of them a token's. When every node ends
  // at a barrier, a graph has over 250 waits (two threads, each at every node);
  // with the small nodes on one thread, about 30.
  ASSERT_GT(waits.regions, 300) << "the counter saw no decoding: is the library built on OpenMP?";
  const double waits_per_graph = static_cast<double>(waits.barriers) / static_cast<double>(waits.regions);
  printf("%ld graphs on two threads, %ld barrier waits: %.1f a graph\n", waits.regions, waits.barriers,
         waits_per_graph);
  EXPECT_LT(waits_per_graph, 60.0);
}

}  // namespace
