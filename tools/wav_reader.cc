/*
 * Appends blocks of up to 16000 samples until a read gives none; a failed open leaves the vector
 * untouched.
 */
#include "wav_reader.h"

#include "audio_source.h"

bool read_wav_16k_mono(const std::string& path, std::vector<float>& samples) {
  AudioSource source;
  if (!source.open(path, "wav")) return false;
  samples.clear();
  float block[16000];
  for (size_t got; (got = source.read(block, 16000)) > 0;) samples.insert(samples.end(), block, block + got);
  return true;
}
