// Measures what hostile sample values cost a recognition pass: murmurline's
// time per pass over windows of noise holding one sample of each value, as a
// ratio to its time over the noise alone, in the same run.
//
//   sample_value_benchmark [MURMURLINE]   (another build of the program, to compare)

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "benchmark_support.h"
#include "child_process.h"
#include "frame_writer.h"
#include "test_model.h"

namespace {

std::string murmurline = MURMURLINE_PATH;
constexpr int step_samples = 32000;  // --step 2000
constexpr int passes = 5;

struct sample_case {
  const char* name;
  float value;
  /// Every sample of the step, not just one.
  bool whole_step;
};

// Seconds per pass: `passes` whole steps written at once and the input closed,
// from the first write to the program's exit, over the passes (a pass over
// some values prints no event, so lines cannot mark them).
double seconds_per_pass(const std::string& model, const sample_case& c) {
  std::vector<float> step = noise(step_samples);
  if (c.whole_step) {
    for (size_t i = 0; i < step.size(); ++i) step[i] = (i / 16) % 2 == 0 ? c.value : -c.value;
  } else {
    step[step_samples / 2] = c.value;
  }
  ChildProcess fed;
  std::string line;
  if (!fed.start({murmurline, "-m", model, "-t", "2", "--step", "2000", "--length", "4000"}) ||
      !fed.next_line(line, 60000)) {
    return -1;
  }
  const clock_type::time_point start = clock_type::now();
  std::thread writer([&] {
    int64_t clock_ms = 0;
    for (int i = 0; i < passes; ++i) write_all(fed.input_fd(), encode_frame(clock_ms += 2000, step));
    fed.close_input();
  });
  const int status = fed.wait(3600000);
  const double seconds = seconds_since(start);
  writer.join();
  return status == 0 ? seconds / passes : -1;
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc > 1) murmurline = argv[1];
  char dir_template[] = "/tmp/murmurline-bench-XXXXXX";
  const std::string dir = mkdtemp(dir_template);
  const std::string model = dir + "/tiny.bin";
  if (!write_test_model(model, tiny_model_shape(false), {{" Hello", " world."}, 0.0, 2.0, "en"})) return 1;

  const float inf = std::numeric_limits<float>::infinity();
  const sample_case cases[] = {
      {"one NaN", std::nanf(""), false},   {"one +Infinity", inf, false},     {"one -Infinity", -inf, false},
      {"one 1e30", 1e30F, false},          {"one -1e30", -1e30F, false},      {"every sample NaN", std::nanf(""), true},
      {"full scale +-1.0", 1.0F, true},
  };
  printf("%s\ntiny-shaped generated model, 2 threads, --step 2000 --length 4000, %d passes each\n", murmurline.c_str(), passes);
  const double baseline = seconds_per_pass(model, {"noise", 0, false});
  printf("%-20s %.4f s per pass\n", "noise (baseline)", baseline);
  for (const sample_case& c : cases) {
    const double seconds = seconds_per_pass(model, c);
    printf("%-20s %.4f s per pass: ratio %.2f (goal <= 1.5)\n", c.name, seconds, seconds / baseline);
  }
  unlink(model.c_str());
  rmdir(dir.c_str());
  return 0;
}
