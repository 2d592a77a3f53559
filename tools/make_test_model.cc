// Writes a scripted Whisper model: make_test_model OUT [--multilingual] [--tiny]
//   [--language CODE] [--start S] [--end S] [TOKEN ...]
// The model transcribes any audio as the concatenation of the TOKENs.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "test_model.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s OUT [--multilingual] [--tiny] [--language CODE] [--start S] [--end S] [TOKEN ...]\n",
            argv[0]);
    return 1;
  }
  bool multilingual = false;
  bool tiny = false;
  test_model_script script;
  for (int i = 2; i < argc; ++i) {
    const bool has_value = i + 1 < argc;
    if (strcmp(argv[i], "--multilingual") == 0) {
      multilingual = true;
    } else if (strcmp(argv[i], "--tiny") == 0) {
      tiny = true;
    } else if (strcmp(argv[i], "--language") == 0 && has_value) {
      script.detected_language = argv[++i];
    } else if (strcmp(argv[i], "--start") == 0 && has_value) {
      script.start_seconds = atof(argv[++i]);
    } else if (strcmp(argv[i], "--end") == 0 && has_value) {
      script.end_seconds = atof(argv[++i]);
    } else {
      script.text_tokens.push_back(argv[i]);
    }
  }
  test_model_shape shape = tiny ? tiny_model_shape(multilingual) : test_model_shape{};
  shape.multilingual = multilingual;
  return write_test_model(argv[1], shape, script) ? 0 : 1;
}
