// The command-line stage on any argument vector (arguments split at NUL
// bytes): an orderly end with status 0 or 1, or settings the later stages can
// run with. Run it with -close_fd_mask=2: the usage texts are not what is checked.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "transcriber_params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args = {"murmurline"};
  std::string current;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  if (!current.empty()) args.push_back(current);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  const command_line_result r = parse_command_line(static_cast<int>(args.size()), argv.data());
  if (!r.proceed) {
    if (r.exit_status != 0 && r.exit_status != 1) abort();
    return 0;
  }
  const transcriber_params& p = r.params;
  if (p.model_path.empty() || p.n_threads < 1 || p.step_ms < 1 || p.keep_ms < 0 || p.keep_ms > p.step_ms ||
      p.length_ms < p.step_ms || r.steps_per_final < 1 || r.steps_per_final != (p.length_ms / p.step_ms >= 3 ? p.length_ms / p.step_ms - 1 : 1) ||
      p.vad_max_speech_duration_s <= 0) {
    abort();
  }
  return 0;
}
