/*
 * Helpers for timing, medians and test noise; the median sorts its own copy and needs at least one
 * value.
 */
#include "benchmark_support.h"

#include <algorithm>
#include <cstdint>

double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::vector<float> noise(size_t n) {
  std::vector<float> samples(n);
  uint32_t state = 12345;
  for (float& s : samples) {
    state = state * 1664525u + 1013904223u;
    // The top 24 bits give a value in [0, 1), scaled to run from -0.1 to 0.1.
    s = static_cast<float>(state >> 8) / static_cast<float>(1 << 24) * 0.2f - 0.1f;
  }
  return samples;
}
