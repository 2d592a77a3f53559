// Loaded before the OpenMP runtime (LD_PRELOAD), counts the parallel regions a
// process starts and the barriers its threads wait at, passes each call on to
// the runtime, and at exit writes "regions N barriers M" to the file that
// OPENMP_WAITS_FILE names.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>

static atomic_long regions;
static atomic_long barrier_waits;

void GOMP_barrier(void) {
  static void (*runtime_barrier)(void);
  // POSIX's way to take a function from dlsym, which ISO C has no cast for.
  if (runtime_barrier == NULL) *(void**)&runtime_barrier = dlsym(RTLD_NEXT, "GOMP_barrier");
  atomic_fetch_add(&barrier_waits, 1);
  runtime_barrier();
}

void GOMP_parallel(void (*fn)(void*), void* data, unsigned num_threads, unsigned flags) {
  static void (*runtime_parallel)(void (*)(void*), void*, unsigned, unsigned);
  if (runtime_parallel == NULL) *(void**)&runtime_parallel = dlsym(RTLD_NEXT, "GOMP_parallel");
  atomic_fetch_add(&regions, 1);
  runtime_parallel(fn, data, num_threads, flags);
}

__attribute__((destructor)) static void write_counts(void) {
  const char* path = getenv("OPENMP_WAITS_FILE");
  if (path == NULL) return;
  FILE* file = fopen(path, "w");
  if (file == NULL) return;
  fprintf(file, "regions %ld barriers %ld\n", atomic_load(&regions), atomic_load(&barrier_waits));
  fclose(file);
}
