// The model-file checks against any bytes, read in place: whatever a file
// holds, a check returns (no crash, no undefined behaviour, no read past the
// end) with an answer.

#include <cstddef>
#include <cstdint>
#include <istream>

#include "bytes_buffer.h"
#include "model_file_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  BytesBuffer whisper_bytes(data, size);
  std::istream whisper_in(&whisper_bytes);
  whisper_model_problem(whisper_in);
  BytesBuffer vad_bytes(data, size);
  std::istream vad_in(&vad_bytes);
  vad_model_problem(vad_in);
  return 0;
}
