// Measures murmurline's start-up, exec to its "ready" line (the model-file
// check, the library's load, the start again with the worker threads' settings),
// against the library's own load of the same file: in a new process too (this
// program started again to load it and say so, which is what the goal compares
// with: a host pays for a process either way), and in this process once it is
// warm. Interleaved, so that a drifting machine weighs on all alike. Two models:
// a generated one of the base model's shape and vocabulary, and the
// spoken-words model of models/.
//
//   startup_benchmark [--runs N]

#include <unistd.h>
#include <whisper.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "benchmark_support.h"
#include "child_process.h"
#include "test_model.h"

namespace {

const std::string murmurline = MURMURLINE_PATH;

std::string this_program;
constexpr const char* load_only = "--load-only";

// Seconds from exec of `argv` to its first line; negative when it never came.
double exec_to_first_line(const std::vector<std::string>& argv) {
  ChildProcess child;
  std::string line;
  const clock_type::time_point start = clock_type::now();
  if (!child.start(argv) || !child.next_line(line, 60000)) return -1;
  const double seconds = seconds_since(start);
  child.close_input();
  child.wait(60000);
  return seconds;
}

double bare_load(const std::string& model) {
  const clock_type::time_point start = clock_type::now();
  whisper_free(whisper_init_from_file_with_params(model.c_str(), whisper_context_default_params()));
  return seconds_since(start);
}

// The library's load alone in a process of its own, as the program's is: the
// model loaded with the library's defaults, a line, then the end of input.
int load_and_say_so(const std::string& model) {
  whisper_context* context = whisper_init_from_file_with_params(model.c_str(), whisper_context_default_params());
  if (!context) return 1;
  printf("loaded\n");
  fflush(stdout);
  while (getchar() != EOF) {
  }
  whisper_free(context);
  return 0;
}

void start_up(const char* title, const std::string& model, int runs) {
  std::vector<double> to_ready, new_process, warm;
  bare_load(model);  // the file in the page cache for all
  for (int i = 0; i < runs; ++i) {
    to_ready.push_back(exec_to_first_line({murmurline, "-m", model}));
    new_process.push_back(exec_to_first_line({this_program, load_only, model}));
    warm.push_back(bare_load(model));
  }
  if (*std::min_element(to_ready.begin(), to_ready.end()) < 0 ||
      *std::min_element(new_process.begin(), new_process.end()) < 0) {
    printf("%s: the program or the bare load never said it was ready\n", title);
    return;
  }
  printf("%s (medians of %d)\n", title, runs);
  printf("  murmurline, exec to ready           %.4f s\n", median(to_ready));
  printf("  the library's load, a new process   %.4f s: ratio %.3f (goal <= 1.05)\n", median(new_process),
         median(to_ready) / median(new_process));
  printf("  the library's load, this warm one   %.4f s: ratio %.3f\n", median(warm), median(to_ready) / median(warm));
  fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
  if (argc == 3 && strcmp(argv[1], load_only) == 0) return load_and_say_so(argv[2]);
  this_program = std::filesystem::canonical("/proc/self/exe").string();
  int runs = 21;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], "--runs") == 0) runs = std::max(1, atoi(argv[i + 1]));
  }
  char dir_template[] = "/tmp/murmurline-startup-XXXXXX";
  const std::string dir = mkdtemp(dir_template);
  const std::string base_shaped = dir + "/base-shaped.bin";
  test_model_shape base;
  base.n_state = 512;
  base.n_head = 8;
  base.n_audio_layer = 6;
  base.n_text_layer = 6;
  base.vocabulary_words = 50256;
  const bool written = write_test_model(base_shaped, base, {{" Hello"}, 0.0, 1.0, "en"});
  if (written) start_up("generated model of the base model's shape and vocabulary", base_shaped, runs);
  start_up("spoken-words model", std::string(PROJECT_ROOT) + "/models/spoken-words.bin", runs);
  std::filesystem::remove_all(dir);
  return written ? 0 : 1;
}
