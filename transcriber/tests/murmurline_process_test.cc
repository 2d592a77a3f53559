// murmurline as a host sees it: a real process, real pipes, the real
// recognition library, and models generated for each test.

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "frame_writer.h"
#include "test_model.h"
#include "transcriber_params.h"
#include "wav_reader.h"

namespace fs = std::filesystem;

namespace {

const std::string murmurline = MURMURLINE_PATH;
const fs::path fixtures = fs::path(PROJECT_ROOT) / ".." / "shared" / "fixtures";

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/murmurline-test-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

const TempDir& temp_dir() {
  static TempDir dir;
  return dir;
}

std::string model(const std::string& name, const test_model_script& script, bool multilingual = false) {
  const std::string path = temp_dir().file(name);
  if (!fs::exists(path)) {
    test_model_shape shape;
    shape.multilingual = multilingual;
    EXPECT_TRUE(write_test_model(path, shape, script));
  }
  return path;
}

std::string english_model() { return model("hello.bin", {{" Hello", " world."}, 0.2, 1.0, "en"}); }

struct run_result {
  int status = -1;
  std::vector<std::string> events;
  std::string err;
};

// Runs murmurline over `frames`, then closes its input and collects everything.
run_result run(std::vector<std::string> args, const std::vector<std::string>& frames = {}) {
  args.insert(args.begin(), murmurline);
  ChildProcess child;
  EXPECT_TRUE(child.start(args));
  for (const std::string& frame : frames) child.write_input(frame);
  child.close_input();
  run_result result;
  result.status = child.wait(60000);
  result.events = lines_of(child.out);
  result.err = child.err;
  return result;
}

// Frames of `frame_samples` silent samples, timestamped from 0 on.
std::vector<std::string> frames(int count, size_t frame_samples = 1600, int64_t start_ms = 0) {
  std::vector<std::string> out;
  for (int i = 1; i <= count; ++i) {
    out.push_back(encode_frame(start_ms + i * static_cast<int64_t>(frame_samples) / 16,
                               std::vector<float>(frame_samples, 0.0f)));
  }
  return out;
}

const std::string ready = "{\"type\":\"status\",\"message\":\"ready\"}";
const std::string done = "{\"type\":\"status\",\"message\":\"done\"}";

std::string error_event(const std::string& message) {
  return "{\"type\":\"error\",\"message\":\"" + message + "\"}\n";
}

std::string segment(int index, int64_t start, int64_t end, const std::string& text, bool partial,
                    const std::string& lang) {
  return "{\"type\":\"segment\",\"index\":" + std::to_string(index) + ",\"start\":" + std::to_string(start) +
         ",\"end\":" + std::to_string(end) + ",\"text\":\"" + text + "\",\"is_partial\":" +
         (partial ? "true" : "false") + ",\"lang\":\"" + lang + "\"}";
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string usage(const std::string& threads) {
  return "\n"
         "usage: " + murmurline + " -m <model_path> [options]\n"
         "\n"
         "Reads Float32 PCM audio (16kHz mono) with 8-byte timestamp prefix from stdin.\n"
         "Outputs JSON transcription segments with absolute timestamps to stdout.\n"
         "\n"
         "Required:\n"
         "  -m,  --model PATH         path to Whisper model file\n"
         "\n"
         "Basic options:\n"
         "  -h,  --help               show this help message and exit\n"
         "  -l,  --language LANG      language code (default: de)\n"
         "  -t,  --threads N          number of threads (default: " + threads + ")\n"
         "  -tr, --translate          translate to English\n"
         "  -ng, --no-gpu             disable GPU\n"
         "  -fa, --flash-attn         enable flash attention (default: false)\n"
         "  -nfa,--no-flash-attn      disable flash attention\n"
         "\n"
         "Time window options:\n"
         "       --step N             audio step size in ms (default: 2500)\n"
         "       --length N           audio context length in ms (default: 29000)\n"
         "       --keep N             audio to keep from previous step in ms (default: 200)\n"
         "\n"
         "VAD options:\n"
         "       --vad-model PATH                 path to VAD model (enables VAD)\n"
         "       --vad-threshold F                VAD probability threshold (default: 0.35)\n"
         "       --vad-min-speech-duration-ms N   min speech duration in ms (default: 250)\n"
         "       --vad-min-silence-duration-ms N  min silence duration in ms (default: 100)\n"
         "       --vad-max-speech-duration-s F    max speech duration in seconds (default: no limit, <= 0 for no limit)\n"
         "       --vad-speech-pad-ms N            speech padding in ms (default: 30)\n"
         "       --vad-samples-overlap F          samples overlap ratio (default: 0.10)\n"
         "\n";
}

TEST(MurmurlineCommandLine, HelpShowsTheSettingsAsTheyStand) {
  const run_result r = run({"-l", "de", "-nfa", "--step", "2500ms", "--vad-threshold", "0.35", "-t", "3", "-h", "--bogus"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.events.empty());
  EXPECT_EQ(r.err, usage("3"));
}

TEST(MurmurlineCommandLine, DefaultThreadCountComesFromTheHardware) {
  const run_result r = run({"-l", "de", "-nfa", "--step", "2500", "--vad-threshold", "0.35", "--help"});
  EXPECT_EQ(r.err, usage(std::to_string(default_thread_count(std::thread::hardware_concurrency()))));
}

TEST(MurmurlineCommandLine, ErrorsEndTheRunWithStatusOne) {
  const std::string plain_usage_tail = "Reads Float32 PCM audio";
  const struct {
    std::vector<std::string> args;
    std::string first_line;
    bool usage_follows;
  } cases[] = {
      {{}, "error: model path is required (-m or --model)", true},
      {{"-m", ""}, "error: model path is required (-m or --model)", true},
      {{"-m"}, "error: -m requires an argument", false},
      {{"-m", "x", "--vad-threshold"}, "error: --vad-threshold requires an argument", false},
      {{"-m", "model.bin", "extra"}, "error: unknown argument: extra", true},
      {{"-m", "x", "--step=3000"}, "error: unknown argument: --step=3000", true},
      {{"-m", "x", "--step", "fast"}, "error: invalid value for --step: 'fast' is not a 32-bit integer", false},
      {{"-m", "x", "-t", "0"}, "error: invalid value for -t: '0' (must be at least 1)", false},
      {{"-m", "x", "--keep", "-200"}, "error: invalid value for --keep: '-200' (must be at least 0)", false},
      {{"-m", "x", "--vad-threshold", "1e99"},
       "error: invalid value for --vad-threshold: '1e99' is not a single-precision number", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first_line);
    const run_result r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.events.empty());
    EXPECT_EQ(r.err.substr(0, c.first_line.size() + 1), c.first_line + "\n");
    EXPECT_EQ(r.err.find(plain_usage_tail) != std::string::npos, c.usage_follows);
  }
}

TEST(MurmurlineStartUp, EndOfInputBeforeAnyFrame) {
  const run_result r = run({"-m", english_model()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.events, (std::vector<std::string>{ready, done}));
}

TEST(MurmurlineStartUp, FailureExits) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string event;
  } cases[] = {
      {"model missing", {"-m", temp_dir().file("no-such-model.bin")}, 2, "Failed to load whisper model"},
      {"unknown language", {"-m", english_model(), "-l", "xx"}, 3, "Unknown language"},
      {"auto with a capital", {"-m", english_model(), "-l", "Auto"}, 3, "Unknown language"},
      {"empty language", {"-m", english_model(), "-l", ""}, 3, "Unknown language"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const run_result r = run(c.args, frames(1));
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(r.events.empty());
    EXPECT_NE(r.err.find(error_event(c.event)), std::string::npos) << r.err;
  }
}

TEST(MurmurlineStartUp, AnInputThatCannotBeOpenedEndsWithStatusOne) {
  ChildProcess child;
  ASSERT_TRUE(child.start({"/bin/sh", "-c", "exec \"$0\" -m \"$1\" <&-", murmurline, english_model()}));
  EXPECT_EQ(child.wait(30000), 1);
  EXPECT_EQ(child.out, "");
  EXPECT_EQ(child.err, "error: fcntl F_GETFL failed: Bad file descriptor\n" +
                           error_event("Failed to initialize stdin audio reader"));
}

TEST(MurmurlineStartUp, EnglishOnlyModelsRunInEnglish) {
  const std::string language_warning =
      "warning: non-multilingual model only supports English, language overridden from '%s' to 'en'\n";
  const std::string translate_warning =
      "warning: translation is not supported for non-multilingual models, translation disabled\n";
  const auto warning_for = [&](const std::string& lang) {
    std::string w = language_warning;
    return w.replace(w.find("%s"), 2, lang);
  };
  const struct {
    std::vector<std::string> options;
    std::string warnings;
  } cases[] = {
      {{"-l", "en"}, ""},
      {{"-l", "en", "-tr"}, translate_warning},
      {{"-l", "de", "--translate"}, warning_for("de") + translate_warning},
      {{"-l", "auto"}, warning_for("auto")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.warnings);
    std::vector<std::string> args = {"-m", english_model(), "--step", "1000", "--length", "2000"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const run_result r = run(args, frames(10));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(count_of(r.err, "warning:"), count_of(c.warnings, "warning:"));
    if (!c.warnings.empty()) {
      EXPECT_NE(r.err.find(c.warnings), std::string::npos) << r.err;
    }
    ASSERT_EQ(r.events.size(), 3u);
    EXPECT_EQ(r.events[1], segment(0, 20, 100, " Hello world.", false, "en"));
  }
}

TEST(MurmurlineStartUp, MultilingualModelsReportTheirLanguage) {
  const std::string german = model("german.bin", {{" Hallo", " Welt"}, 0.0, 1.0, "de"}, true);
  const struct {
    std::string language;
    std::string reported;
  } cases[] = {{"auto", "de"}, {"fr", "fr"}, {"german", "german"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    const run_result r = run({"-m", german, "-l", c.language, "--step", "1000", "--length", "2000"}, frames(10));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err.find("warning:"), std::string::npos);
    ASSERT_EQ(r.events.size(), 3u);
    EXPECT_EQ(r.events[1], segment(0, 0, 100, " Hallo Welt", false, c.reported));
  }
}

TEST(MurmurlineStreaming, WorkedExampleWithDefaultSettings) {
  // 48 s of audio in 100 ms frames: 16 passes, every eighth final.
  const run_result r = run({"-m", english_model(), "-t", "2"}, frames(480));
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(r.events.size(), 18u) << r.err;
  EXPECT_EQ(r.events.front(), ready);
  for (int pass = 1; pass <= 16; ++pass) {
    const bool partial = pass % 8 != 0;
    const int64_t step_end = pass * 300;
    const int64_t window_start = pass <= 8 ? 0 : 2380;
    // Final events start at the segment's start and end, clamped, at the window's end.
    const std::string expected = segment(pass - 1, partial ? window_start : window_start + 20, step_end,
                                         " Hello world.", partial, "en");
    EXPECT_EQ(r.events[static_cast<size_t>(pass)], expected);
  }
  // Input ended right after a final event: nothing to commit.
  EXPECT_EQ(r.events[17], done);
}

TEST(MurmurlineStreaming, EndOfInputCommitsTheLastPartialUnlessAudioIsPending) {
  const run_result committed = run({"-m", english_model()}, frames(60));
  EXPECT_EQ(committed.events, (std::vector<std::string>{ready, segment(0, 0, 300, " Hello world.", true, "en"),
                                                       segment(1, 0, 600, " Hello world.", true, "en"),
                                                       segment(2, 0, 600, " Hello world.", false, "en"), done}));
  const run_result pending = run({"-m", english_model()}, frames(61));
  EXPECT_EQ(pending.events, (std::vector<std::string>{ready, segment(0, 0, 300, " Hello world.", true, "en"),
                                                     segment(1, 0, 600, " Hello world.", true, "en"), done}));
}

TEST(MurmurlineStreaming, TimesFollowTheHostClock) {
  // The first frame ends at 100.1 s on the host's clock.
  const run_result r = run({"-m", english_model(), "--step", "1000", "--length", "2000"}, frames(10, 1600, 100000));
  ASSERT_EQ(r.events.size(), 3u);
  EXPECT_EQ(r.events[1], segment(0, 10020, 10100, " Hello world.", false, "en"));
}

TEST(MurmurlineStreaming, TextIsEscapedAndAnnotationsAreDropped) {
  const std::string quoting = model("quoting.bin", {{" \"Hi\"", " C:\\", "\t"}, 0.0, 1.0, "en"});
  const run_result quoted = run({"-m", quoting, "--step", "1000", "--length", "2000"}, frames(10));
  ASSERT_EQ(quoted.events.size(), 3u);
  EXPECT_EQ(quoted.events[1], segment(0, 0, 100, " \\\"Hi\\\" C:\\\\\\t", false, "en"));

  const std::string annotation = model("annotation.bin", {{" [", "BLANK_AUDIO", "]"}, 0.0, 1.0, "en"});
  const run_result dropped = run({"-m", annotation, "--step", "1000", "--length", "2000"}, frames(30));
  EXPECT_EQ(dropped.status, 0);
  EXPECT_EQ(dropped.events, (std::vector<std::string>{ready, done}));
}

TEST(MurmurlineStreaming, AVadModelThatCannotLoadFailsEachPassAndTheRunGoesOn) {
  const run_result r = run({"-m", english_model(), "--step", "1000", "--length", "2000", "--vad-model",
                            temp_dir().file("no-such-vad.bin")},
                           frames(30));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.events, (std::vector<std::string>{ready, done}));
  EXPECT_EQ(count_of(r.err, error_event("Transcription failed")), 3u);
}

TEST(MurmurlineStreaming, VoiceActivityDetectionWithARealModel) {
  const fs::path vad_model = fixtures / "silero-vad-v6.2.0.ggml.bin";
  const fs::path speech = fixtures / "speech-11s.wav";
  if (!fs::exists(vad_model) || !fs::exists(speech)) GTEST_SKIP() << "no fixtures in " << fixtures;
  std::vector<float> audio;
  ASSERT_TRUE(read_wav_16k_mono(speech.string(), audio));

  // Speech for the first window, silence for the second.
  audio.resize(176000);
  audio.insert(audio.end(), 176000, 0.0f);
  std::vector<std::string> speech_frames;
  for (size_t offset = 0; offset < audio.size(); offset += 1600) {
    speech_frames.push_back(encode_frame(static_cast<int64_t>(offset + 1600) / 16,
                                         std::vector<float>(audio.begin() + static_cast<std::ptrdiff_t>(offset),
                                                            audio.begin() + static_cast<std::ptrdiff_t>(offset + 1600))));
  }
  const run_result r = run({"-m", english_model(), "--step", "11000", "--length", "22000", "--keep", "0",
                            "--vad-model", vad_model.string()},
                           speech_frames);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err.find("Transcription failed"), std::string::npos) << r.err;
  ASSERT_EQ(r.events.size(), 3u) << r.err;
  EXPECT_EQ(r.events[1].find("{\"type\":\"segment\",\"index\":0,"), 0u);
  EXPECT_EQ(r.events[2], done);
}

}  // namespace
