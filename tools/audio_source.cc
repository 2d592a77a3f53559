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

// Reads chunks up to the start of the samples; a stream's data size (often
// unknown when written to a pipe) is not used: samples run to the end.
bool AudioSource::read_wav_header(const std::string& name) {
  char riff[12];
  if (fread(riff, 1, 12, file_) != 12 || memcmp(riff, "RIFF", 4) != 0 || memcmp(riff + 8, "WAVE", 4) != 0) {
    fprintf(stderr, "%s: not a WAV file\n", name.c_str());
    return false;
  }
  uint16_t format = 0, channels = 0, bits = 0;
  uint32_t rate = 0;
  char chunk[8];
  while (fread(chunk, 1, 8, file_) == 8) {
    uint32_t size;
    memcpy(&size, chunk + 4, 4);
    if (memcmp(chunk, "data", 4) == 0) {
      const bool pcm16 = format == 1 && bits == 16;
      const bool float32 = format == 3 && bits == 32;
      if (channels != 1 || rate != 16000 || !(pcm16 || float32)) {
        fprintf(stderr, "%s: not 16 kHz mono 16-bit PCM or 32-bit float\n", name.c_str());
        return false;
      }
      is_float_ = float32;
      return true;
    }
    // Other chunks are skipped by reading, which works on pipes too.
    std::vector<char> body(size + (size & 1));
    if (fread(body.data(), 1, body.size(), file_) != body.size()) break;
    if (memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
      memcpy(&format, &body[0], 2);
      memcpy(&channels, &body[2], 2);
      memcpy(&rate, &body[4], 4);
      memcpy(&bits, &body[14], 2);
      if (format == 0xFFFE && size >= 26) memcpy(&format, &body[24], 2);  // WAVE_FORMAT_EXTENSIBLE's subformat
    }
  }
  fprintf(stderr, "%s: no audio data found\n", name.c_str());
  return false;
}

size_t AudioSource::read(float* samples, size_t count) {
  if (is_float_) return fread(samples, sizeof(float), count, file_);
  std::vector<int16_t> pcm(count);
  const size_t got = fread(pcm.data(), sizeof(int16_t), count, file_);
  for (size_t i = 0; i < got; ++i) samples[i] = static_cast<float>(pcm[i]) / 32768.0f;
  return got;
}
