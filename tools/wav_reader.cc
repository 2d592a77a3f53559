#include "wav_reader.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>

bool read_wav_16k_mono(const std::string& path, std::vector<float>& samples) {
  std::ifstream in(path, std::ios::binary);
  char riff[12];
  if (!in.read(riff, 12) || memcmp(riff, "RIFF", 4) != 0 || memcmp(riff + 8, "WAVE", 4) != 0) {
    fprintf(stderr, "%s: not a WAV file\n", path.c_str());
    return false;
  }
  uint16_t format = 0, channels = 0, bits = 0;
  uint32_t rate = 0;
  char chunk[8];
  while (in.read(chunk, 8)) {
    uint32_t size;
    memcpy(&size, chunk + 4, 4);
    if (memcmp(chunk, "fmt ", 4) == 0) {
      std::vector<char> fmt(size);
      if (size < 16 || !in.read(fmt.data(), size)) break;
      memcpy(&format, &fmt[0], 2);
      memcpy(&channels, &fmt[2], 2);
      memcpy(&rate, &fmt[4], 4);
      memcpy(&bits, &fmt[14], 2);
      if (size & 1) in.seekg(1, std::ios::cur);
    } else if (memcmp(chunk, "data", 4) == 0) {
      if (format != 1 || channels != 1 || bits != 16 || rate != 16000) {
        fprintf(stderr, "%s: not 16 kHz mono 16-bit PCM\n", path.c_str());
        return false;
      }
      std::vector<int16_t> pcm(size / 2);
      in.read(reinterpret_cast<char*>(pcm.data()), static_cast<std::streamsize>(pcm.size() * 2));
      pcm.resize(static_cast<size_t>(in.gcount()) / 2);
      samples.clear();
      samples.reserve(pcm.size());
      for (int16_t v : pcm) samples.push_back(static_cast<float>(v) / 32768.0f);
      return true;
    } else {
      in.seekg(size + (size & 1), std::ios::cur);
    }
  }
  fprintf(stderr, "%s: no audio data found\n", path.c_str());
  return false;
}
