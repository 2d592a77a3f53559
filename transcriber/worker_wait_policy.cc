#include "worker_wait_policy.h"

#include <unistd.h>

#include <cstdlib>

void use_sleeping_worker_waits(char** argv) {
  if (getenv("OMP_WAIT_POLICY") || getenv("GOMP_SPINCOUNT")) return;
  setenv("OMP_WAIT_POLICY", "passive", 1);
#if defined(__linux__)
  execv("/proc/self/exe", argv);
#else
  // LLVM's runtime (macOS) reads the variable at the first parallel region.
  (void)argv;
#endif
}
