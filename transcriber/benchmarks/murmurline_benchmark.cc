// Measures murmurline as a host sees it, beside a bare whisper_full call on
// identical windows in the same run:
//   overhead  murmurline's time per pass / bare whisper_full time per window
//   latency   frame completing a step -> its segment line, minus the bare pass
//   idle      CPU used with a quiet, open input
//   memory    peak RSS while fast-feeding an hour of audio, at 10 and 60 minutes
//
//   murmurline_benchmark [--idle-seconds N] [--hours H]

#include <unistd.h>
#include <whisper.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "benchmark_support.h"
#include "child_process.h"
#include "frame_writer.h"
#include "test_model.h"

namespace {

const std::string murmurline = MURMURLINE_PATH;
constexpr int step_samples = 48000;  // --step 3000
constexpr int passes = 6;
constexpr int rounds = 3;

// whisper_full with murmurline's parameters on a loaded model, for the baseline.
class BarePass {
 public:
  explicit BarePass(const std::string& model) : window_(noise(step_samples + 3200)) {
    whisper_context_params context_params = whisper_context_default_params();
    context_params.use_gpu = true;
    context_params.flash_attn = true;
    context_ = whisper_init_from_file_with_params(model.c_str(), context_params);
    params_ = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params_.n_threads = 2;
    params_.no_context = true;
    params_.single_segment = true;
    params_.print_progress = false;
    params_.language = "en";
    run();  // the first call allocates
  }
  ~BarePass() { whisper_free(context_); }

  /// Seconds one pass over a window of one step plus the kept 200 ms takes.
  double run() {
    const clock_type::time_point start = clock_type::now();
    whisper_full(context_, params_, window_.data(), static_cast<int>(window_.size()));
    return seconds_since(start);
  }

 private:
  std::vector<float> window_;
  whisper_context* context_ = nullptr;
  whisper_full_params params_{};
};

bool start_murmurline(ChildProcess& child, const std::string& model, std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {murmurline, "-m", model, "-t", "2", "--step", "3000", "--length", "6000"};
  args.insert(args.end(), extra.begin(), extra.end());
  std::string line;
  return child.start(args) && child.next_line(line, 60000) && line.find("ready") != std::string::npos;
}

long proc_field(pid_t pid, const char* file, const char* key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return atol(line.c_str() + strlen(key));
  }
  return -1;
}

// Time the process has spent on a CPU, from the scheduler's nanosecond count
// (the tick-based counts of /proc/PID/stat are too coarse for an idle process).
double cpu_seconds_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  double nanoseconds = 0;
  in >> nanoseconds;
  return nanoseconds / 1e9;
}

void overhead_and_latency(const std::string& model) {
  BarePass bare(model);
  std::vector<double> bare_times, pass_times, latencies, latency_bare;
  const std::vector<float> step = noise(step_samples);
  const std::vector<float> tenth(step.begin(), step.begin() + 1600);
  std::string line;

  for (int round = 0; round < rounds; ++round) {
    for (int i = 0; i < passes; ++i) bare_times.push_back(bare.run());

    // Overhead: a writer keeps frames of one step each waiting in the pipe, so
    // passes follow each other back to back; a pass is the time between lines.
    ChildProcess fed;
    if (!start_murmurline(fed, model)) return;
    std::thread writer([&] {
      int64_t clock_ms = 0;
      for (int i = 0; i <= passes; ++i) write_all(fed.input_fd(), encode_frame(clock_ms += 3000, step));
    });
    fed.next_line(line, 600000);
    clock_type::time_point previous = clock_type::now();
    for (int i = 0; i < passes; ++i) {
      fed.next_line(line, 600000);
      pass_times.push_back(seconds_since(previous));
      previous = clock_type::now();
    }
    writer.join();
    fed.close_input();
    fed.wait(60000);

    // Latency: 100 ms frames as a host sends them, from writing the frame that
    // completes a step to reading its line, beside a bare pass just before.
    ChildProcess stepped;
    if (!start_murmurline(stepped, model)) return;
    int64_t clock_ms = 0;
    for (int i = 0; i < passes; ++i) {
      latency_bare.push_back(bare.run());
      for (int f = 0; f < 29; ++f) stepped.write_input(encode_frame(clock_ms += 100, tenth));
      usleep(100000);  // the program now waits for the last frame, as it does live
      const clock_type::time_point written = clock_type::now();
      stepped.write_input(encode_frame(clock_ms += 100, tenth));
      stepped.next_line(line, 600000);
      latencies.push_back(seconds_since(written));
    }
    stepped.close_input();
    stepped.wait(60000);
  }

  printf("overhead: %.4f s per pass in murmurline, %.4f s per bare whisper_full: ratio %.4f (goal <= 1.01)\n",
         median(pass_times), median(bare_times), median(pass_times) / median(bare_times));
  printf("latency added: median %.1f ms (frame written to segment line %.4f s, bare pass %.4f s; goal <= 2 ms)\n",
         (median(latencies) - median(latency_bare)) * 1000, median(latencies), median(latency_bare));
  // The figures above are only as exact as passes are alike.
  printf("noise: bare passes took %.4f to %.4f s\n", *std::min_element(bare_times.begin(), bare_times.end()),
         *std::max_element(bare_times.begin(), bare_times.end()));
}

void idle_cost(const std::string& model, int idle_seconds) {
  ChildProcess idle;
  if (!start_murmurline(idle, model)) return;
  const double before = cpu_seconds_of(idle.pid);
  sleep(static_cast<unsigned>(idle_seconds));
  const double used = cpu_seconds_of(idle.pid) - before;
  printf("idle: %.3f s of CPU over %d s of quiet input: %.3f %% of a core (goal <= 0.2 %%)\n", used, idle_seconds,
         used / idle_seconds * 100);
  idle.close_input();
  idle.wait(10000);
}

void memory(const std::string& model, double hours) {
  ChildProcess fed;
  if (!start_murmurline(fed, model)) return;
  const int total_steps = static_cast<int>(hours * 1200);
  const std::vector<float> step = noise(step_samples);
  int64_t clock_ms = 0;
  int events = 0;
  long at_10_minutes = -1;
  std::string line;
  const clock_type::time_point start = clock_type::now();
  for (int i = 0; i < total_steps; ++i) {
    fed.write_input(encode_frame(clock_ms += 3000, step));
    // Keep at most a few frames ahead so the marks below are where the program is.
    while (events < i - 4 && fed.next_line(line, 60000)) ++events;
    if (at_10_minutes < 0 && events >= 200) at_10_minutes = proc_field(fed.pid, "status", "VmHWM:");
  }
  while (events < total_steps && fed.next_line(line, 60000)) ++events;
  const long at_end = proc_field(fed.pid, "status", "VmHWM:");
  printf("memory: peak RSS %ld KiB at 10 min of audio, %ld KiB at %.0f min (%d passes in %.0f s)\n", at_10_minutes,
         at_end, hours * 60, events, seconds_since(start));
  fed.close_input();
  fed.wait(60000);
}

}  // namespace

int main(int argc, char** argv) {
  int idle_seconds = 30;
  double hours = 1.0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], "--idle-seconds") == 0) idle_seconds = atoi(argv[i + 1]);
    if (strcmp(argv[i], "--hours") == 0) hours = atof(argv[i + 1]);
  }
  char dir_template[] = "/tmp/murmurline-bench-XXXXXX";
  const std::string dir = mkdtemp(dir_template);
  const std::string tiny = dir + "/tiny.bin", small = dir + "/small.bin";
  const test_model_script script{{" Hello", " world."}, 0.0, 2.0, "en"};
  if (!write_test_model(tiny, tiny_model_shape(false), script) || !write_test_model(small, {}, script)) return 1;
  // The library's own log would bury the figures.
  whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);

  printf("tiny-shaped generated model, 2 threads, --step 3000 --length 6000\n");
  overhead_and_latency(tiny);
  idle_cost(tiny, idle_seconds);
  printf("small generated model (the memory run does %d passes)\n", static_cast<int>(hours * 1200));
  memory(small, hours);
  unlink(tiny.c_str());
  unlink(small.c_str());
  rmdir(dir.c_str());
  return 0;
}
