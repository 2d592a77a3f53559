// Writes a Whisper model file of any layout with all weights zero (sparse on
// disk): make_model_layout OUT [--state N] [--heads N] [--audio-layers N]
//   [--text-layers N] [--vocab N] [--mels N] [--ftype N]
// For checking the model-file check against a layout, and as fuzzing seeds.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "model_layout.h"

int main(int argc, char** argv) {
  const char* usage =
      "usage: %s OUT [--state N] [--heads N] [--audio-layers N] [--text-layers N] [--vocab N] [--mels N] "
      "[--ftype N]\n";
  if (argc < 2) {
    fprintf(stderr, usage, argv[0]);
    return 1;
  }
  model_layout layout;
  const struct {
    const char* flag;
    int32_t* field;
  } flags[] = {{"--state", &layout.n_state},       {"--heads", &layout.n_head}, {"--audio-layers", &layout.n_audio_layer},
               {"--text-layers", &layout.n_text_layer}, {"--vocab", &layout.n_vocab}, {"--mels", &layout.n_mels},
               {"--ftype", &layout.ftype}};
  for (int i = 2; i < argc; ++i) {
    bool known = false;
    for (const auto& f : flags) {
      if (strcmp(argv[i], f.flag) != 0 || i + 1 >= argc) continue;
      *f.field = static_cast<int32_t>(strtol(argv[++i], nullptr, 10));
      known = true;
      break;
    }
    if (!known) {
      fprintf(stderr, usage, argv[0]);
      return 1;
    }
  }
  return write_model_layout(argv[1], layout) ? 0 : 1;
}
