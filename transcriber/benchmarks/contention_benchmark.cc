// Measures what a pass costs when other programs compete for the cores, for
// murmurline as it ships and for the same program with the OpenMP runtime's
// defaults (GOMP_SPINCOUNT=300000, libgomp's documented default when no policy
// is set, and no thread limit), side by side in one run:
//   quiet    three passes (-t 2, --step 3000 --length 6000) on an idle machine
//   loaded   the same with two CPU-bound processes at normal priority; the worst
//            run against the median quiet one is the figure that counts
//   start-up exec to "ready" against a bare model load of the same file
// Every setup runs once quiet and once loaded per round, so that a machine whose
// speed drifts (a shared host) weighs on all of them alike. A reference row does
// fixed work on two threads that never wait for each other: its worst loaded /
// quiet is what a fair share of the cores gives on this machine, noise included
// (2.0 on an ideal one).
// With ../shared/fixtures present, the same again with the library's VAD.
//
//   contention_benchmark [--rounds N] [--also NAME=VALUE ...] [--against PATH [NAME=VALUE ...]]
// --also adds a row for murmurline run with those environment settings (a
// candidate wait policy, say; several separated by spaces). --against PATH
// (another build's murmurline: an installed portable release, a build without
// OpenMP, with settings of its own in its environment if given) measures only
// its quiet pass time against this build's, interleaved, and with the fixtures
// its VAD passes too.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <whisper.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "benchmark_support.h"
#include "child_process.h"
#include "frame_writer.h"
#include "test_model.h"
#include "wav_reader.h"

namespace {

const std::string murmurline = MURMURLINE_PATH;
const std::filesystem::path fixtures = std::filesystem::path(PROJECT_ROOT) / ".." / "shared" / "fixtures";
constexpr int passes = 3;

struct setup {
  std::string name;
  std::vector<std::string> environment;  // NAME=value pairs put before the program
  std::string program = murmurline;
};

// The runtime's own defaults, stated so that the program keeps them: its spin
// count, and no limit on threads beyond what each parallel region asks for.
std::vector<setup> setups = {{"murmurline", {}},
                             {"library defaults", {"GOMP_SPINCOUNT=300000", "OMP_THREAD_LIMIT=2147483647"}}};

std::vector<std::string> command(const setup& s, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/env"};
  argv.insert(argv.end(), s.environment.begin(), s.environment.end());
  argv.push_back(s.program);
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// "A=1 B=2" as {"A=1", "B=2"}.
std::vector<std::string> split_words(const std::string& text) {
  std::istringstream stream(text);
  std::vector<std::string> words;
  for (std::string word; stream >> word;) words.push_back(word);
  return words;
}

// Seconds from writing the frames of three steps to the third pass's line;
// the model is loaded before the clock starts.
double three_passes(const setup& s, const std::vector<std::string>& args, const std::vector<std::string>& frames) {
  ChildProcess child;
  std::string line;
  if (!child.start(command(s, args)) || !child.next_line(line, 60000)) return -1;
  const clock_type::time_point start = clock_type::now();
  for (const std::string& frame : frames) child.write_input(frame);
  for (int i = 0; i < passes; ++i) {
    if (!child.next_line(line, 600000)) return -1;
  }
  const double seconds = seconds_since(start);
  child.close_input();
  child.wait(60000);
  return seconds;
}

class Competitors {
 public:
  explicit Competitors(int count) {
    for (int i = 0; i < count; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        for (volatile unsigned long n = 0;; n = n + 1) {
        }
      }
      pids_.push_back(pid);
    }
  }
  ~Competitors() {
    for (pid_t pid : pids_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }

 private:
  std::vector<pid_t> pids_;
};

// Two threads that each do the same fixed amount of arithmetic and never wait
// for each other; `rounds` is set so that it takes about as long as three quiet passes.
double fixed_work(unsigned long rounds) {
  const clock_type::time_point start = clock_type::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([rounds] {
      volatile unsigned long state = 88172645463325252ul;
      for (unsigned long i = 0; i < rounds; ++i) state = state ^ (state << 13) ^ (state >> 7) ^ (state << 17);
    });
  }
  for (std::thread& thread : threads) thread.join();
  return seconds_since(start);
}

void contention(const char* title, const std::vector<std::string>& args, const std::vector<std::string>& frames,
                int rounds) {
  printf("%s\n", title);
  // The reference's work is scaled to the quiet passes' length.
  const double pass_seconds = three_passes(setups.front(), args, frames);
  const unsigned long probe = 20000000;
  const auto reference_rounds = static_cast<unsigned long>(static_cast<double>(probe) * pass_seconds / fixed_work(probe));

  const size_t rows = setups.size() + 1;  // the last row is the reference
  auto run = [&](size_t row) {
    return row < setups.size() ? three_passes(setups[row], args, frames) : fixed_work(reference_rounds);
  };
  std::vector<std::vector<double>> quiet(rows), loaded(rows);
  for (int round = 0; round < rounds; ++round) {
    for (size_t row = 0; row < rows; ++row) quiet[row].push_back(run(row));
    Competitors competitors(2);
    for (size_t row = 0; row < rows; ++row) loaded[row].push_back(run(row));
  }
  for (size_t row = 0; row < rows; ++row) {
    const char* name = row < setups.size() ? setups[row].name.c_str() : "reference (no waits)";
    const double quiet_median = median(quiet[row]);
    const double worst = *std::max_element(loaded[row].begin(), loaded[row].end());
    printf("  %-26s quiet %.2f s, loaded %.2f to %.2f s (median %.2f): worst loaded / quiet %.2f, median %.2f\n", name,
           quiet_median, *std::min_element(loaded[row].begin(), loaded[row].end()), worst, median(loaded[row]),
           worst / quiet_median, median(loaded[row]) / quiet_median);
    printf("    loaded / quiet by round:");
    for (double seconds : loaded[row]) printf(" %.2f", seconds / quiet_median);
    printf("\n");
  }
  printf("  goals: worst loaded / quiet <= 2.1; quiet <= 1.02 x the library defaults' quiet (here %.3f)\n",
         median(quiet[0]) / median(quiet[1]));
  fflush(stdout);
}

// Another build of the program against this one, quiet, interleaved.
void other_against_this(const setup& other, const char* what, const std::vector<std::string>& args,
                        const std::vector<std::string>& frames) {
  const setup this_build = {"this build", {}};
  std::vector<double> these, others;
  for (int i = 0; i < 5; ++i) {
    these.push_back(three_passes(this_build, args, frames));
    others.push_back(three_passes(other, args, frames));
  }
  printf("%s: 3 passes %.3f s against this build's %.3f s (medians of 5): ratio %.3f\n", what, median(others),
         median(these), median(others) / median(these));
  fflush(stdout);
}

void start_up(const std::string& model) {
  std::vector<double> to_ready, bare_load;
  for (int i = 0; i < 7; ++i) {
    clock_type::time_point start = clock_type::now();
    whisper_free(whisper_init_from_file_with_params(model.c_str(), whisper_context_default_params()));
    bare_load.push_back(seconds_since(start));

    ChildProcess child;
    std::string line;
    start = clock_type::now();
    if (!child.start({murmurline, "-m", model}) || !child.next_line(line, 60000)) return;
    to_ready.push_back(seconds_since(start));
    child.close_input();
    child.wait(60000);
  }
  printf("start-up: exec to ready %.4f s, bare model load %.4f s (medians of 7): ratio %.3f (goal <= 1.05)\n",
         median(to_ready), median(bare_load), median(to_ready) / median(bare_load));
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 6;
  setup other;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, atoi(argv[i + 1]));
    if (strcmp(argv[i], "--also") == 0) setups.push_back({argv[i + 1], split_words(argv[i + 1])});
    if (strcmp(argv[i], "--against") == 0) {
      other = {argv[i + 1], {}, argv[i + 1]};
      for (; i + 2 < argc && strchr(argv[i + 2], '=') != nullptr; ++i) other.environment.push_back(argv[i + 2]);
    }
  }
  if (getenv("OMP_WAIT_POLICY") || getenv("GOMP_SPINCOUNT") || getenv("OMP_THREAD_LIMIT")) {
    fprintf(stderr,
            "contention_benchmark: unset OMP_WAIT_POLICY, GOMP_SPINCOUNT and OMP_THREAD_LIMIT: they decide what is "
            "measured\n");
    return 1;
  }
  char dir_template[] = "/tmp/murmurline-bench-XXXXXX";
  const std::string dir = mkdtemp(dir_template);
  const std::string model = dir + "/tiny.bin";
  if (!write_test_model(model, tiny_model_shape(false), {{" Hello", " world."}, 0.0, 2.0, "en"})) return 1;
  whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);

  const std::vector<std::string> args = {"-m", model, "-t", "2", "--step", "3000", "--length", "6000"};
  const std::vector<std::string> noise_frames = encode_recording(noise(passes * 48000), 1600, 0);
  const std::filesystem::path vad_model = fixtures / "silero-vad-v6.2.0.ggml.bin";
  std::vector<float> speech;
  const bool with_vad =
      std::filesystem::exists(vad_model) && read_wav_16k_mono((fixtures / "speech-11s.wav").string(), speech);
  std::vector<std::string> vad_args = args;
  vad_args.insert(vad_args.end(), {"--vad-model", vad_model.string()});
  speech.resize(passes * 48000);
  const std::vector<std::string> speech_frames = encode_recording(speech, 1600, 0);

  if (!other.program.empty()) {
    printf("%s%s against this build (%s)\n", other.program.c_str(), other.environment.empty() ? "" : " with settings",
           murmurline.c_str());
    other_against_this(other, "passes over noise", args, noise_frames);
    if (with_vad) other_against_this(other, "VAD passes over speech", vad_args, speech_frames);
    std::filesystem::remove_all(dir);
    return 0;
  }
  contention("tiny-shaped generated model, 2 threads, 3 passes over noise, 2 competitors on 2 cores", args,
             noise_frames, rounds);
  if (with_vad) {
    contention("the same with the library's VAD (Silero) over recorded speech", vad_args, speech_frames, rounds);
  }

  start_up(model);
  std::filesystem::remove_all(dir);
  return 0;
}
