// feed_audio as a shell pipeline uses it: audio in on standard input or from a
// file, in each format it takes, frames out.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "child_process.h"
#include "murmurline_harness.h"

namespace {

// 0.25 s of a ramp that 16-bit PCM holds exactly.
std::vector<float> ramp() {
  std::vector<float> samples(4000);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(static_cast<int>(i) - 2000) / 32768.0f;
  return samples;
}

std::string raw_s16(const std::vector<float>& samples) {
  std::string bytes;
  for (float s : samples) {
    const int16_t v = static_cast<int16_t>(s * 32768.0f);
    bytes.append(reinterpret_cast<const char*>(&v), 2);
  }
  return bytes;
}

std::string raw_f32(const std::vector<float>& samples) {
  return std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(float));
}

// A WAV header as a streaming writer leaves it: data size unknown (0xFFFFFFFF).
std::string wav(const std::string& data, uint16_t format, uint16_t bits) {
  auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [](uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); };
  const uint16_t block = bits / 8;
  return "RIFF" + u32(0xFFFFFFFF) + "WAVE" + "fmt " + u32(16) + u16(format) + u16(1) + u32(16000) +
         u32(16000u * block) + u16(block) + u16(bits) + "LIST" + u32(4) + "INFO" + "data" + u32(0xFFFFFFFF) + data;
}

struct frame {
  int64_t timestamp;
  std::vector<float> samples;
};

std::vector<frame> frames_of(const std::string& bytes) {
  std::vector<frame> frames;
  for (size_t at = 0; at + 12 <= bytes.size();) {
    frame f;
    uint32_t length = 0;
    memcpy(&f.timestamp, &bytes[at], 8);
    memcpy(&length, &bytes[at + 8], 4);
    f.samples.resize(length / 4);
    memcpy(f.samples.data(), &bytes[at + 12], length);
    at += 12 + length;
    frames.push_back(f);
  }
  return frames;
}

TEST(FeedAudio, StreamsEachFormatFromAPipeOrAFile) {
  const std::vector<float> audio = ramp();
  const std::string file = write_file("ramp.wav", wav(raw_s16(audio), 1, 16));
  const struct {
    const char* name;
    std::string input;  // written to standard input
    std::vector<std::string> args;
  } cases[] = {
      {"raw float32 on standard input", raw_f32(audio), {"-", "--format", "f32"}},
      {"raw int16 on standard input", raw_s16(audio), {"-", "--format", "s16"}},
      {"a float WAV stream of unknown length", wav(raw_f32(audio), 3, 32), {"-"}},
      {"a PCM16 WAV file", "", {file}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv = {FEED_AUDIO_PATH};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.push_back("--fast");
    ChildProcess feeder;
    ASSERT_TRUE(feeder.start(argv));
    feeder.write_input(c.input);
    feeder.close_input();
    ASSERT_EQ(feeder.wait(300000), 0) << feeder.err;
    const std::vector<frame> frames = frames_of(feeder.out);
    ASSERT_EQ(frames.size(), 3u);  // 1600 + 1600 + 800 samples
    std::vector<float> received;
    for (size_t i = 0; i < frames.size(); ++i) {
      received.insert(received.end(), frames[i].samples.begin(), frames[i].samples.end());
      // Stamped from sample counts: 100 ms, 100 ms, then 50 ms later.
      if (i > 0) {
        EXPECT_EQ(frames[i].timestamp - frames[i - 1].timestamp, i < 2 ? 100 : 50);
      }
    }
    EXPECT_EQ(received, audio);
  }
}

}  // namespace
