#include "worker_thread_settings.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

void apply_worker_thread_settings(char** argv, int32_t n_threads) {
  bool changed = false;
  if (!getenv("OMP_WAIT_POLICY") && !getenv("GOMP_SPINCOUNT")) {
    setenv("GOMP_SPINCOUNT", "3000", 1);
    changed = true;
  }
  if (!getenv("OMP_THREAD_LIMIT")) {
    setenv("OMP_THREAD_LIMIT", std::to_string(n_threads).c_str(), 1);
    changed = true;
  }
  if (!changed) return;
#if defined(__linux__)
  execv("/proc/self/exe", argv);
#else
  // LLVM's runtime (macOS) reads the variables at the first parallel region.
  (void)argv;
#endif
}
