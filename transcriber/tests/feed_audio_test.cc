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
  // The values run from -2000/32768 to 1999/32768, so a trip through 16 bits gives back the same
  // floats. `i` is unsigned: without the inner cast, `i - 2000` would wrap for the first 2000
  // samples.
  std::vector<float> samples(4000);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(static_cast<int>(i) - 2000) / 32768.0f;
  return samples;
}

std::string raw_s16(const std::vector<float>& samples) {
  std::string bytes;
  for (float s : samples) {
    // Takes samples from -1 up to, but not including, 1: full scale would give 32768, one more
    // than int16_t holds.
    const int16_t v = static_cast<int16_t>(s * 32768.0f);
    bytes.append(reinterpret_cast<const char*>(&v), 2);
  }
  return bytes;
}

std::string raw_f32(const std::vector<float>& samples) {
  return std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(float));
}

// Copies the bytes in the host's order, which matches RIFF's on a little-endian machine.
std::string u32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
std::string u16(uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); }

// A chunk as its header says: `size` is what it claims, `body` what follows.
std::string chunk(const std::string& id, uint32_t size, const std::string& body) { return id + u32(size) + body; }
// The pad byte after an odd body is not counted in the size: "odd" claims 3 bytes but takes up 4.
std::string chunk(const std::string& id, const std::string& body) {
  return chunk(id, static_cast<uint32_t>(body.size()), body + std::string(body.size() % 2, '\0'));
}

std::string format_chunk(uint16_t format, uint16_t bits) {
  const uint16_t block = bits / 8;
  // A 16-byte body for mono at 16 kHz; 16 bits give a block of 2 bytes and 32000 bytes per second.
  return chunk("fmt ", u16(format) + u16(1) + u32(16000) + u32(16000u * block) + u16(block) + u16(bits));
}

// WAVE_FORMAT_EXTENSIBLE (as sox writes 32-bit float): the format is the subformat's first two bytes.
std::string extensible_format_chunk(uint16_t subformat, uint16_t bits) {
  const uint16_t block = bits / 8;
  // The 22 extra bytes are the valid bits (2), the channel mask (4) and the subformat (16). The
  // subformat's last 14 bytes are filler, so the float case passes only if feed_audio accepts a
  // tail other than the standard one.
  return chunk("fmt ", u16(0xFFFE) + u16(1) + u32(16000) + u32(16000u * block) + u16(block) + u16(bits) + u16(22) +
                           u16(bits) + u32(4) + u16(subformat) + std::string(14, '\x01'));
}

// The overall size is left unknown too, so no case built here can rely on it to find the end.
std::string riff(const std::string& chunks) { return "RIFF" + u32(0xFFFFFFFF) + "WAVE" + chunks; }

// A WAV header as a streaming writer leaves it: data size unknown (0xFFFFFFFF).
std::string wav(const std::string& data, uint16_t format, uint16_t bits) {
  // The small LIST chunk makes the reader skip something between the format and the data.
  return riff(format_chunk(format, bits) + chunk("LIST", "INFO") + chunk("data", 0xFFFFFFFF, data));
}

struct frame {
  int64_t timestamp;
  std::vector<float> samples;
};

// Splits the output into frames of an 8-byte timestamp, a 4-byte payload length in bytes and the
// float samples. A frame of 1600 samples takes 12 + 6400 bytes, so the next header is found at
// 6412. Fewer than 12 bytes at the end are ignored.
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

// Runs feed_audio with `args` on `input`; gives its status, output and diagnostics.
struct feed_result {
  int status;
  std::string out, err;
};
feed_result feed(const std::vector<std::string>& args, const std::string& input) {
  std::vector<std::string> argv = {TOOL_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildProcess feeder;
  // gtest's ASSERT macros need a function that returns void, so this one can only record the
  // failure and go on.
  EXPECT_TRUE(feeder.start(argv));
  // The result is not checked: a feeder that refuses its arguments or header may exit before
  // taking all the input, and the callers judge by its status and diagnostics.
  feeder.write_input(input);
  // With a data size of 0xFFFFFFFF, only the end of the input tells the feeder that the audio is
  // over.
  feeder.close_input();
  const int status = feeder.wait(300000);
  return {status, feeder.out, feeder.err};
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
      {"an odd-sized chunk with its pad byte",
       riff(format_chunk(1, 16) + chunk("note", "odd") + chunk("data", raw_s16(audio))), {"-"}},
      {"WAVE_FORMAT_EXTENSIBLE with a float subformat",
       riff(extensible_format_chunk(3, 32) + chunk("data", raw_f32(audio))), {"-"}},
      {"chunks after the data chunk",
       riff(format_chunk(3, 32) + chunk("data", raw_f32(audio)) + chunk("LIST", std::string(400, 'x'))), {"-"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.push_back("--fast");
    const feed_result r = feed(args, c.input);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<frame> frames = frames_of(r.out);
    ASSERT_EQ(frames.size(), 3u);  // 1600 + 1600 + 800 samples
    std::vector<float> received;
    for (size_t i = 0; i < frames.size(); ++i) {
      received.insert(received.end(), frames[i].samples.begin(), frames[i].samples.end());
      // Stamped from sample counts: 100 ms, 100 ms, then 50 ms later.
      if (i > 0) {
        // The last gap equals the last frame's own length, 800 samples or 50 ms, so a stamp marks
        // the end of its frame. Only differences are compared, because the test does not fix the
        // first stamp.
        EXPECT_EQ(frames[i].timestamp - frames[i - 1].timestamp, i < 2 ? 100 : 50);
      }
    }
    // Exact equality is meant: each format used here holds the ramp's values without rounding.
    EXPECT_EQ(received, audio);
  }
}

TEST(FeedAudio, HostileOrUnusableInputIsRefusedWithoutACrash) {
  // The data chunk itself is well formed, so a refusal comes from what stands around it or from
  // the order.
  const std::string data = chunk("data", raw_s16(ramp()));
  // In the first case substr(8) strips the good chunk's id and size, leaving its 16-byte body
  // under a false size. The LIST chunk's claim of nearly 4 GB swallows the data chunk behind it,
  // which is why that case reports no audio.
  const struct {
    const char* name;
    std::string input;
    std::string diagnostic;
  } cases[] = {
      {"a format chunk that claims 4 GB", riff(chunk("fmt ", 0xFFFFFFFF, format_chunk(1, 16).substr(8)) + data),
       "its format chunk is cut short"},
      {"a format chunk of 15 bytes", riff(chunk("fmt ", std::string(15, '\0')) + data), "its format chunk is cut short"},
      {"a chunk that claims 4 GB before the data", riff(format_chunk(1, 16) + chunk("LIST", 0xFFFFFFFE, "INFO") + data),
       "no audio data found"},
      {"data before any format", riff(data + format_chunk(1, 16)), "not 16 kHz mono 16-bit PCM or 32-bit float"},
      {"an extensible format with a PCM24 subformat", riff(extensible_format_chunk(1, 24) + data),
       "not 16 kHz mono 16-bit PCM or 32-bit float"},
      {"no RIFF header", "RIFX" + data, "not a WAV file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const feed_result r = feed({"-", "--fast"}, c.input);
    EXPECT_EQ(r.status, 1);
    // No frame may go out ahead of a refusal, or a reader down the pipe would take it for audio.
    EXPECT_EQ(r.out, "");
    // Compared whole, so the diagnostic must be the only thing printed; the prefix names the
    // source, which is "-" in all these cases.
    EXPECT_EQ(r.err, "standard input: " + c.diagnostic + "\n");
  }
}

TEST(FeedAudio, ArgumentsItDoesNotKnowAreRefusedWithTheUsage) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string diagnostic;
  } cases[] = {
      {"an unknown option", {"-", "--loud"}, "feed_audio: unknown argument or missing value: '--loud'\n"},
      {"--frame-ms without its value", {"-", "--frame-ms"}, "feed_audio: unknown argument or missing value: '--frame-ms'\n"},
      {"--format without its value", {"-", "--format"}, "feed_audio: unknown argument or missing value: '--format'\n"},
      {"--frame-ms that is not a number", {"-", "--frame-ms", "10ms"},
       "feed_audio: --frame-ms must be a whole number from 1 to 60000, not '10ms'\n"},
      {"--frame-ms out of range", {"-", "--frame-ms", "60001"},
       "feed_audio: --frame-ms must be a whole number from 1 to 60000, not '60001'\n"},
      {"no source", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The input is a good WAV stream each time, so only the arguments can cause the refusal.
    const feed_result r = feed(c.args, wav(raw_s16(ramp()), 1, 16));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test that lets the usage follow. The empty diagnostic of "no source" matches anything, which
    // leaves that case to the usage check.
    EXPECT_EQ(r.err.rfind(c.diagnostic, 0), 0u) << r.err;
    // A bad --frame-ms value gets only its own message; the usage comes with an unknown or
    // incomplete argument, or with none at all.
    const bool usage_expected = c.diagnostic.find("unknown argument") != std::string::npos || c.args.empty();
    EXPECT_EQ(r.err.find("usage: ") != std::string::npos, usage_expected) << r.err;
  }
}

}  // namespace
