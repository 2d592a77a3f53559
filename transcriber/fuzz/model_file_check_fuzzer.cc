// The model-file checks against any bytes, read in place: whatever a file
// holds, a check returns (no crash, no undefined behaviour, no read past the
// end) with an answer.

#include <cstddef>
#include <cstdint>
#include <istream>
#include <streambuf>

#include "model_file_check.h"

namespace {

// A seekable stream over bytes that stay where they are.
class BytesBuffer : public std::streambuf {
 public:
  BytesBuffer(const uint8_t* data, size_t size) {
    char* begin = const_cast<char*>(reinterpret_cast<const char*>(data));
    setg(begin, begin, begin + size);
  }

 protected:
  pos_type seekoff(off_type offset, std::ios_base::seekdir from, std::ios_base::openmode) override {
    const off_type size = egptr() - eback();
    const off_type base = from == std::ios_base::beg ? 0 : from == std::ios_base::cur ? gptr() - eback() : size;
    if (offset < -base || offset > size - base) return pos_type(off_type(-1));
    setg(eback(), eback() + base + offset, egptr());
    return pos_type(base + offset);
  }
  pos_type seekpos(pos_type position, std::ios_base::openmode which) override {
    return seekoff(off_type(position), std::ios_base::beg, which);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  BytesBuffer whisper_bytes(data, size);
  std::istream whisper_in(&whisper_bytes);
  whisper_model_problem(whisper_in);
  BytesBuffer vad_bytes(data, size);
  std::istream vad_in(&vad_bytes);
  vad_model_problem(vad_in);
  return 0;
}
