// Measures what passes cost when other programs compete for the cores, for
// murmurline as it ships and for the same program with the OpenMP runtime's
// defaults (GOMP_SPINCOUNT=300000, libgomp's documented default when no policy
// is set, and no thread limit), side by side in one run, on two cores (the
// last two this process may use, when it may use more):
//   quiet    the work on an idle machine
//   loaded   the same with two CPU-bound processes at normal priority on the
//            same cores; the worst run against the median quiet one is the
//            figure that counts
// The work: three passes of a generated model of the tiny model's shape (-t 2,
// --step 3000 --length 6000), which writes a few tokens a pass; a minute of
// speech (espeak-ng) through the spoken-words model at the defaults and -t 2,
// which decodes real words, thousands of short graph steps; with --model PATH
// the same speech through that model too (a published one); with
// ../shared/fixtures present, passes with the library's VAD.
// Every setup runs once quiet and once loaded per round, so that a machine whose
// speed drifts (a shared host) weighs on all of them alike. A reference row does
// fixed work on two threads that never wait for each other: its worst loaded /
// quiet is what a fair share of the cores gives on this machine, noise included
// (2.0 on an ideal one). A loaded run is marked when the kernel kept three of
// the four CPU-bound tasks on one core for most of it (core_placement.h).
//
//   contention_benchmark [--rounds N] [--model PATH] [--also NAME=VALUE ...] [--also-build PATH]
//                        [--against PATH [NAME=VALUE ...]]
// --also adds a row for murmurline run with those environment settings (a
// candidate wait policy, say; several separated by spaces); --also-build a row
// for another build's murmurline (one on ggml's own thread pool, as the macOS
// packages are). --against PATH (another build's murmurline: an installed
// portable release, a build without OpenMP, with settings of its own in its
// environment if given) measures only its quiet pass time against this
// build's, interleaved, and with the fixtures its VAD passes too.

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "benchmark_support.h"
#include "child_process.h"
#include "core_placement.h"
#include "frame_writer.h"
#include "spoken_speech.h"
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

// What one measured run does: the program's arguments, the frames written to
// it and how many lines it must print after them (0: until it ends, with its
// input closed after the frames). The model is loaded before the clock starts.
struct workload {
  std::vector<std::string> args;
  std::vector<std::string> frames;
  int lines = 0;
};

// A measured run's time (-1 when it failed) and, when it ran beside
// competitors, whether the kernel shared the cores unevenly for most of it.
struct measured_run {
  double seconds = -1;
  bool uneven = false;
};

// The competitors and `process`, whose placement a loaded run looks at; none
// for a quiet run.
std::vector<pid_t> placed(std::vector<pid_t> competitors, pid_t process) {
  if (!competitors.empty()) competitors.push_back(process);
  return competitors;
}

measured_run timed_run(const setup& s, const workload& w, const std::vector<pid_t>& competitors = {}) {
  ChildProcess child;
  std::string line;
  if (!child.start(command(s, w.args)) || !child.next_line(line, 60000)) return {};
  CorePlacement placement(placed(competitors, child.pid));
  const clock_type::time_point start = clock_type::now();
  for (const std::string& frame : w.frames) child.write_input(frame);
  bool done = true;
  if (w.lines == 0) {
    child.close_input();
    done = child.wait(1800000) == 0;
  }
  for (int i = 0; done && i < w.lines; ++i) done = child.next_line(line, 600000);
  if (!done) return {};
  const measured_run run = {seconds_since(start), placement.stop_and_tell_uneven()};
  child.close_input();
  child.wait(60000);
  return run;
}

// The last two CPUs this process may run on, for it and every process it
// starts; false when it may use fewer than two.
bool keep_to_two_cpus(std::string& which) {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) < 2) return false;
  cpu_set_t two;
  CPU_ZERO(&two);
  for (int cpu = CPU_SETSIZE - 1; cpu >= 0 && CPU_COUNT(&two) < 2; --cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    CPU_SET(cpu, &two);
    which = std::to_string(cpu) + (which.empty() ? "" : "," + which);
  }
  return sched_setaffinity(0, sizeof two, &two) == 0;
}

// About a minute of the spoken-words model's words, spoken by espeak-ng.
std::vector<float> a_minute_of_spoken_words(const std::string& dir) {
  const std::string text = spoken_words_sentences;
  return spoken_samples(text + text + text, dir);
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
  const std::vector<pid_t>& pids() const { return pids_; }

 private:
  std::vector<pid_t> pids_;
};

// Two threads that each do the same fixed amount of arithmetic and never wait
// for each other; `rounds` is set so that it takes about as long as the quiet work.
measured_run fixed_work(unsigned long rounds, const std::vector<pid_t>& competitors = {}) {
  CorePlacement placement(placed(competitors, getpid()));
  const clock_type::time_point start = clock_type::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([rounds] {
      volatile unsigned long state = 88172645463325252ul;
      for (unsigned long i = 0; i < rounds; ++i) state = state ^ (state << 13) ^ (state >> 7) ^ (state << 17);
    });
  }
  for (std::thread& thread : threads) thread.join();
  const double seconds = seconds_since(start);
  return {seconds, placement.stop_and_tell_uneven()};
}

void contention(const char* title, const workload& work, int rounds) {
  printf("%s\n", title);
  // The reference's work is scaled to the quiet work's length.
  const double work_seconds = timed_run(setups.front(), work).seconds;
  if (work_seconds < 0) {
    printf("  murmurline did not finish the work\n");
    return;
  }
  const unsigned long probe = 20000000;
  const auto reference_rounds = static_cast<unsigned long>(static_cast<double>(probe) * work_seconds / fixed_work(probe).seconds);

  const size_t rows = setups.size() + 1;  // the last row is the reference
  auto run = [&](size_t row, const std::vector<pid_t>& competitors) {
    return row < setups.size() ? timed_run(setups[row], work, competitors)
                               : fixed_work(reference_rounds, competitors);
  };
  std::vector<std::vector<double>> quiet(rows), loaded(rows);
  std::vector<std::vector<bool>> uneven(rows);
  for (int round = 0; round < rounds; ++round) {
    for (size_t row = 0; row < rows; ++row) quiet[row].push_back(run(row, {}).seconds);
    Competitors competitors(2);
    for (size_t row = 0; row < rows; ++row) {
      const measured_run loaded_run = run(row, competitors.pids());
      loaded[row].push_back(loaded_run.seconds);
      uneven[row].push_back(loaded_run.uneven);
    }
  }
  for (size_t row = 0; row < rows; ++row) {
    const char* name = row < setups.size() ? setups[row].name.c_str() : "reference (no waits)";
    if (*std::min_element(quiet[row].begin(), quiet[row].end()) < 0 ||
        *std::min_element(loaded[row].begin(), loaded[row].end()) < 0) {
      printf("  %-26s failed a run\n", name);
      continue;
    }
    const double quiet_median = median(quiet[row]);
    const double worst = *std::max_element(loaded[row].begin(), loaded[row].end());
    printf("  %-26s quiet %.2f s, loaded %.2f to %.2f s (median %.2f): worst loaded / quiet %.2f, median %.2f\n", name,
           quiet_median, *std::min_element(loaded[row].begin(), loaded[row].end()), worst, median(loaded[row]),
           worst / quiet_median, median(loaded[row]) / quiet_median);
    printf("    loaded / quiet by round:");
    std::vector<double> even;
    for (size_t round = 0; round < loaded[row].size(); ++round) {
      printf(" %.2f%s", loaded[row][round] / quiet_median, uneven[row][round] ? "*" : "");
      if (!uneven[row][round]) even.push_back(loaded[row][round] / quiet_median);
    }
    if (even.empty()) {
      printf("; none with two tasks on each core\n");
    } else {
      printf("; with two tasks on each core, worst %.2f (%zu of %zu runs)\n",
             *std::max_element(even.begin(), even.end()), even.size(), loaded[row].size());
    }
  }
  printf("  goals: worst loaded / quiet <= 2.5; quiet <= 1.03 x the library defaults' quiet (here %.3f)\n",
         median(quiet[0]) / median(quiet[1]));
  printf("  * for most of the run one core held three of the four CPU-bound tasks, the other one: the working\n"
         "    threads had two thirds of a core between them where a fair share is one\n");
  fflush(stdout);
}

// Another build of the program against this one, quiet, interleaved.
void other_against_this(const setup& other, const char* what, const workload& work) {
  const setup this_build = {"this build", {}};
  std::vector<double> these, others;
  for (int i = 0; i < 5; ++i) {
    these.push_back(timed_run(this_build, work).seconds);
    others.push_back(timed_run(other, work).seconds);
  }
  printf("%s: %.3f s against this build's %.3f s (medians of 5): ratio %.3f\n", what, median(others), median(these),
         median(others) / median(these));
  fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 6;
  std::optional<setup> other;
  std::string published_model;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, atoi(argv[i + 1]));
    if (strcmp(argv[i], "--model") == 0) published_model = argv[i + 1];
    if (strcmp(argv[i], "--also") == 0) setups.push_back({argv[i + 1], split_words(argv[i + 1])});
    if (strcmp(argv[i], "--also-build") == 0) setups.push_back({argv[i + 1], {}, argv[i + 1]});
    if (strcmp(argv[i], "--against") == 0) {
      other = setup{argv[i + 1], {}, argv[i + 1]};
      for (; i + 2 < argc && strchr(argv[i + 2], '=') != nullptr; ++i) other->environment.push_back(argv[i + 2]);
    }
  }
  if (getenv("OMP_WAIT_POLICY") || getenv("GOMP_SPINCOUNT") || getenv("OMP_THREAD_LIMIT")) {
    fprintf(stderr,
            "contention_benchmark: unset OMP_WAIT_POLICY, GOMP_SPINCOUNT and OMP_THREAD_LIMIT: they decide what is "
            "measured\n");
    return 1;
  }
  std::string cpus;
  if (!keep_to_two_cpus(cpus)) {
    fprintf(stderr, "contention_benchmark: it needs two CPUs to run on\n");
    return 1;
  }
  printf("on CPUs %s\n", cpus.c_str());
  char dir_template[] = "/tmp/murmurline-bench-XXXXXX";
  const std::string dir = mkdtemp(dir_template);
  const std::string model = dir + "/tiny.bin";
  if (!write_test_model(model, tiny_model_shape(false), {{" Hello", " world."}, 0.0, 2.0, "en"})) return 1;

  const std::vector<std::string> args = {"-m", model, "-t", "2", "--step", "3000", "--length", "6000"};
  const workload over_noise = {args, encode_recording(noise(passes * 48000), 1600, 0), passes};
  const std::filesystem::path vad_model = fixtures / "silero-vad-v6.2.0.ggml.bin";
  std::vector<float> recorded;
  const bool with_vad =
      std::filesystem::exists(vad_model) && read_wav_16k_mono((fixtures / "speech-11s.wav").string(), recorded);
  workload vad_passes = over_noise;
  vad_passes.args.insert(vad_passes.args.end(), {"--vad-model", vad_model.string()});
  recorded.resize(passes * 48000);
  vad_passes.frames = encode_recording(recorded, 1600, 0);
  const std::vector<float> speech = a_minute_of_spoken_words(dir);
  const std::vector<std::string> speech_frames = encode_recording(speech, 1600, 0);
  const auto decoding = [&](const std::string& path) {
    return workload{{"-m", path, "-t", "2"}, speech_frames, 0};
  };
  const std::string spoken_words_model = std::string(PROJECT_ROOT) + "/models/spoken-words.bin";

  if (other) {
    printf("%s%s against this build (%s)\n", other->program.c_str(), other->environment.empty() ? "" : " with settings",
           murmurline.c_str());
    other_against_this(*other, "3 passes over noise", over_noise);
    if (with_vad) other_against_this(*other, "3 VAD passes over speech", vad_passes);
    if (!speech.empty()) other_against_this(*other, "a minute of speech, spoken-words model", decoding(spoken_words_model));
    std::filesystem::remove_all(dir);
    return 0;
  }
  contention("tiny-shaped generated model, 2 threads, 3 passes over noise, 2 competitors on 2 cores", over_noise,
             rounds);
  if (with_vad) contention("the same with the library's VAD (Silero) over recorded speech", vad_passes, rounds);
  if (speech.empty()) {
    printf("a minute of speech: espeak-ng and sox could not make it; the decoding models are not measured\n");
  } else {
    const std::string seconds = std::to_string(static_cast<int>(speech.size() / 16000));
    contention(("spoken-words model, 2 threads, " + seconds + " s of speech at the defaults, fed at once").c_str(),
               decoding(spoken_words_model), rounds);
    if (!published_model.empty()) {
      contention((published_model + ", the same speech").c_str(), decoding(published_model), rounds);
    }
  }
  std::filesystem::remove_all(dir);
  return 0;
}
