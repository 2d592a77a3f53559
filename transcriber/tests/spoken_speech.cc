/*
 * Turns text into samples in three steps that hand on files: espeak-ng writes spoken.wav, sox
 * converts it to 16 kHz mono 16-bit in speech.wav, and the reader loads that.
 */
#include "spoken_speech.h"

#include "child_process.h"
#include "wav_reader.h"

namespace {

// Runs `argv` to its end; false when it fails.
bool run_to_end(const std::vector<std::string>& argv) {
  ChildProcess child;
  if (!child.start(argv)) return false;
  child.close_input();
  return child.wait(120000) == 0;
}

}  // namespace

std::vector<float> spoken_samples(const std::string& text, const std::string& dir) {
  const std::string spoken = dir + "/spoken.wav";
  const std::string speech = dir + "/speech.wav";
  std::vector<float> samples;
  // Each step needs the file of the one before, so the first failure skips the rest.
  if (!run_to_end({"/usr/bin/espeak-ng", "-v", "en-us", "-s", "150", "-w", spoken, text}) ||
      !run_to_end({"/usr/bin/sox", spoken, "-r", "16000", "-c", "1", "-b", "16", speech}) ||
      !read_wav_16k_mono(speech, samples)) {
    return {};
  }
  return samples;
}
