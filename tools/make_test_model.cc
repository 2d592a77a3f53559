// Writes a scripted Whisper model: make_test_model OUT [--multilingual] [--tiny]
//   [--language CODE] [--start S] [--end S] [--] TOKEN [TOKEN ...]
// The model transcribes any audio as the concatenation of the TOKENs.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "test_model.h"

namespace {

const char* const usage =
    "usage: make_test_model OUT [--multilingual] [--tiny] [--language CODE] [--start S] [--end S] [--] TOKEN "
    "[TOKEN ...]\n"
    "Writes a Whisper model to OUT that transcribes any audio as the TOKENs joined, such as \" Hello\" \" "
    "world.\",\n"
    "said from S to E seconds of each window (default 0 and 1).\n";

int refuse(const std::string& problem) {
  fprintf(stderr, "make_test_model: %s\n%s", problem.c_str(), usage);
  return 2;
}

// A number of seconds from the command line: finite, 0 or more.
bool parse_seconds(const char* text, double& seconds) {
  char* end = nullptr;
  seconds = strtod(text, &end);
  return end != text && *end == '\0' && std::isfinite(seconds) && seconds >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--") == 0) break;
    if (strcmp(argv[i], "-h") == 0 || strcmp(argv[i], "--help") == 0) {
      fputs(usage, stdout);
      return 0;
    }
  }
  if (argc < 2) return refuse("no OUT file given");
  // A name that looks like an option is a mistaken call, not a file to write.
  if (argv[1][0] == '-') return refuse(std::string("OUT must be a file name, not ") + argv[1]);
  bool multilingual = false;
  bool tiny = false;
  bool tokens_only = false;
  test_model_script script;
  for (int i = 2; i < argc; ++i) {
    const char* arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (tokens_only || arg[0] != '-' || strcmp(arg, "-") == 0) {
      script.text_tokens.push_back(arg);
    } else if (strcmp(arg, "--") == 0) {
      tokens_only = true;
    } else if (strcmp(arg, "--multilingual") == 0) {
      multilingual = true;
    } else if (strcmp(arg, "--tiny") == 0) {
      tiny = true;
    } else if (strcmp(arg, "--language") == 0 && has_value) {
      script.detected_language = argv[++i];
    } else if ((strcmp(arg, "--start") == 0 || strcmp(arg, "--end") == 0) && has_value) {
      double& seconds = arg[2] == 's' ? script.start_seconds : script.end_seconds;
      if (!parse_seconds(argv[++i], seconds)) return refuse(std::string(arg) + " needs seconds, not " + argv[i]);
    } else {
      const bool takes_value = strcmp(arg, "--language") == 0 || strcmp(arg, "--start") == 0 || strcmp(arg, "--end") == 0;
      return refuse(std::string(takes_value ? "no value for " : "unknown option ") + arg);
    }
  }
  if (script.text_tokens.empty()) {
    return refuse("no TOKEN given: the model would never say anything, which looks like a broken program");
  }
  test_model_shape shape = tiny ? tiny_model_shape(multilingual) : test_model_shape{};
  shape.multilingual = multilingual;
  return write_test_model(argv[1], shape, script) ? 0 : 1;
}
