#include "worker_thread_settings.h"

#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

#if defined(__linux__)
// The file this code was loaded from, from the process's own memory map.
std::string file_holding_this_code() {
  FILE* maps = fopen("/proc/self/maps", "r");
  if (!maps) return "";
  const auto here = reinterpret_cast<uintptr_t>(&file_holding_this_code);
  std::string file;
  char line[PATH_MAX + 256];
  while (fgets(line, sizeof line, maps)) {
    unsigned long start = 0, end = 0;
    int path_at = 0;
    // start-end perms offset device inode, then the path after blanks.
    if (sscanf(line, "%lx-%lx %*s %*s %*s %*s %n", &start, &end, &path_at) < 2 || path_at == 0) continue;
    if (here < start || here >= end) continue;
    file = line + path_at;
    if (!file.empty() && file.back() == '\n') file.pop_back();
    break;
  }
  fclose(maps);
  return file;
}

// The program's own file when the kernel started it directly; empty when the
// process runs another program that loaded it (the dynamic loader started by
// hand, valgrind): starting /proc/self/exe again would run that one instead.
std::string program_started_directly() {
  char exe[PATH_MAX] = {};
  const ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (length <= 0) return "";
  const std::string program(exe, static_cast<size_t>(length));
  return program == file_holding_this_code() ? program : "";
}
#endif

}  // namespace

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
  // By its own path, so that the process keeps the program's name (ps, pgrep).
  const std::string program = program_started_directly();
  if (!program.empty()) execv(program.c_str(), argv);
#else
  // LLVM's runtime (macOS) reads the variables at the first parallel region.
  (void)argv;
#endif
}
