#include "audio_source.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

AudioSource::~AudioSource() {
  if (owns_file_) fclose(file_);
}

bool AudioSource::open(const std::string& path, const std::string& format) {
  if (path == "-") {
    file_ = stdin;
  } else {
    file_ = fopen(path.c_str(), "rb");
    owns_file_ = file_ != nullptr;
  }
  if (!file_) {
    fprintf(stderr, "%s: %s\n", path.c_str(), strerror(errno));
    return false;
  }
  const std::string name = path == "-" ? "standard input" : path;
  if (format == "wav") return read_wav_header(name);
  if (format == "f32" || format == "s16") {
    is_float_ = format == "f32";
    return true;
  }
  fprintf(stderr, "unknown audio format '%s' (wav, f32 or s16)\n", format.c_str());
  return false;
}

namespace {

// A data chunk of this size is one a streaming writer could not go back to fill in.
constexpr uint32_t unknown_data_size = 0xFFFFFFFF;

// Reads and drops `count` bytes, a block at a time (a pipe cannot seek, and a
// chunk's size comes from the file: it is never allocated). False at the end.
bool skip_bytes(FILE* file, uint64_t count) {
  char block[65536];
  while (count > 0) {
    const size_t want = count < sizeof block ? static_cast<size_t>(count) : sizeof block;
    if (fread(block, 1, want, file) != want) return false;
    count -= want;
  }
  return true;
}

}  // namespace

// Reads chunks up to the start of the samples, which then run to the data
// chunk's end (to the input's end when its size was left unknown).
bool AudioSource::read_wav_header(const std::string& name) {
  char riff[12];
  if (fread(riff, 1, 12, file_) != 12 || memcmp(riff, "RIFF", 4) != 0 || memcmp(riff + 8, "WAVE", 4) != 0) {
    fprintf(stderr, "%s: not a WAV file\n", name.c_str());
    return false;
  }
  bool has_format = false;
  uint16_t format = 0, channels = 0, bits = 0;
  uint32_t rate = 0;
  char chunk[8];
  while (fread(chunk, 1, 8, file_) == 8) {
    uint32_t size;
    memcpy(&size, chunk + 4, 4);
    // Chunks of odd size are followed by a pad byte.
    const uint64_t padded_size = uint64_t{size} + (size & 1);
    if (memcmp(chunk, "data", 4) == 0) {
      const bool pcm16 = format == 1 && bits == 16;
      const bool float32 = format == 3 && bits == 32;
      if (!has_format || channels != 1 || rate != 16000 || !(pcm16 || float32)) {
        fprintf(stderr, "%s: not 16 kHz mono 16-bit PCM or 32-bit float\n", name.c_str());
        return false;
      }
      is_float_ = float32;
      data_bytes_left_ = size == unknown_data_size ? UINT64_MAX : size;
      return true;
    }
    if (memcmp(chunk, "fmt ", 4) == 0) {
      // The fields used: the first 16 bytes, and WAVE_FORMAT_EXTENSIBLE's subformat at 24.
      unsigned char fields[26] = {};
      const size_t kept = size < sizeof fields ? size : sizeof fields;
      if (size < 16 || fread(fields, 1, kept, file_) != kept || !skip_bytes(file_, padded_size - kept)) {
        fprintf(stderr, "%s: its format chunk is cut short\n", name.c_str());
        return false;
      }
      memcpy(&format, &fields[0], 2);
      memcpy(&channels, &fields[2], 2);
      memcpy(&rate, &fields[4], 4);
      memcpy(&bits, &fields[14], 2);
      if (format == 0xFFFE && size >= 26) memcpy(&format, &fields[24], 2);
      has_format = true;
    } else if (!skip_bytes(file_, padded_size)) {
      break;
    }
  }
  fprintf(stderr, "%s: no audio data found\n", name.c_str());
  return false;
}

size_t AudioSource::read(float* samples, size_t count) {
  const size_t sample_bytes = is_float_ ? sizeof(float) : sizeof(int16_t);
  if (count > data_bytes_left_ / sample_bytes) count = static_cast<size_t>(data_bytes_left_ / sample_bytes);
  size_t got = 0;
  if (is_float_) {
    got = fread(samples, sizeof(float), count, file_);
  } else {
    std::vector<int16_t> pcm(count);
    got = fread(pcm.data(), sizeof(int16_t), count, file_);
    for (size_t i = 0; i < got; ++i) samples[i] = static_cast<float>(pcm[i]) / 32768.0f;
  }
  if (data_bytes_left_ != UINT64_MAX) data_bytes_left_ -= got * sample_bytes;
  return got;
}
