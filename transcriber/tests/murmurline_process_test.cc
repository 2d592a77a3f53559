// murmurline as a host sees it: a real process, real pipes, the real
// recognition library, and models generated for each test.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "event_lines.h"
#include "frame_writer.h"
#include "model_layout.h"
#include "murmurline_harness.h"
#include "transcriber_params.h"
#include "wav_reader.h"

// glibc declares it with _GNU_SOURCE, macOS in no header.
extern char** environ;

namespace fs = std::filesystem;

namespace {

const std::string murmurline = MURMURLINE_PATH;
// The fixtures may be absent, so each test that uses one checks first that it exists.
const fs::path fixtures = fs::path(PROJECT_ROOT) / ".." / "shared" / "fixtures";

// The search resumes one character after each match, so overlapping matches count too: "aa" is
// found twice in "aaa".
size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The whole help text, compared byte for byte. Only the thread count and the commit policy vary
// here, so a test that passes other options must give them the values printed below.
std::string usage(const std::string& threads, const std::string& commit = "window") {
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
         "  -nf, --no-fallback        greedy decoding only: no second try at a higher temperature\n"
         "\n"
         "Time window options:\n"
         "       --step N             audio step size in ms (default: 2500)\n"
         "       --length N           audio context length in ms (default: 29000)\n"
         "       --keep N             audio to keep from previous step in ms (default: 200)\n"
         "       --commit POLICY      when words become final (default: " + commit + "):\n"
         "                              window: each few steps, what the whole window heard\n"
         "                              agreement: once two passes agree on them, at a pause\n"
         "                              and at the end; --length is then the longest window\n"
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
  // The values given are also the printed ones, except for the threads and the policy. "2500ms"
  // must be read as 2500, and "--bogus" after -h must go unreported, since the help is shown as
  // soon as -h is reached.
  const run_result r = run_murmurline(
      {"-l", "de", "-nfa", "--step", "2500ms", "--vad-threshold", "0.35", "-t", "3", "--commit", "agreement", "-h", "--bogus"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.events.empty());
  EXPECT_EQ(r.err, usage("3", "agreement"));
}

TEST(MurmurlineCommandLine, DefaultThreadCountComesFromTheHardware) {
  const run_result r = run_murmurline({"-l", "de", "-nfa", "--step", "2500", "--vad-threshold", "0.35", "--help"});
  // No -t is given, so the number shown must be the one default_thread_count makes from this same
  // machine's hardware count.
  EXPECT_EQ(r.err, usage(std::to_string(default_thread_count(std::thread::hardware_concurrency()))));
}

TEST(MurmurlineCommandLine, ErrorsEndTheRunWithStatusOne) {
  // A phrase that stands in the usage text but in none of the error lines, so finding it tells
  // whether the usage was printed.
  const std::string plain_usage_tail = "Reads Float32 PCM audio";
  const struct {
    std::vector<std::string> args;
    std::string first_line;
    // True where the command line as a whole is wrong (no model, an unknown argument). An option
    // with a missing or bad value gets its one error line without the usage.
    bool usage_follows;
  } cases[] = {
      {{}, "error: model path is required (-m or --model)", true},
      {{"-m", ""}, "error: model path is required (-m or --model)", true},
      {{"-m"}, "error: -m requires an argument", false},
      {{"-m", "x", "--vad-threshold"}, "error: --vad-threshold requires an argument", false},
      {{"-m", "model.bin", "extra"}, "error: unknown argument: extra", true},
      {{"-m", "x", "--step=3000"}, "error: unknown argument: --step=3000", true},
      {{"-m", "x", "--step", "fast"}, "error: invalid value for --step: 'fast' is not a 32-bit integer", false},
      {{"-m", "x", "--step", "99999999999"}, "error: invalid value for --step: '99999999999' is not a 32-bit integer", false},
      // Values that parse but that no run could survive: memory, threads, the library's arithmetic.
      {{"-m", "x", "-t", "0"}, "error: invalid value for -t: '0' (must be from 1 to 512, the library's limit)", false},
      {{"-m", "x", "-t", "40000"}, "error: invalid value for -t: '40000' (must be from 1 to 512, the library's limit)", false},
      {{"-m", "x", "--step", "0"}, "error: invalid value for --step: '0' (must be from 1 to 3600000, one hour)", false},
      {{"-m", "x", "--step", "2147483647"},
       "error: invalid value for --step: '2147483647' (must be from 1 to 3600000, one hour)", false},
      {{"-m", "x", "--length", "2147483647"},
       "error: invalid value for --length: '2147483647' (must be from 0 to 3600000, one hour)", false},
      {{"-m", "x", "--keep", "-200"}, "error: invalid value for --keep: '-200' (must be from 0 to 3600000, one hour)", false},
      {{"-m", "x", "--vad-threshold", "1e99"},
       "error: invalid value for --vad-threshold: '1e99' is not a finite single-precision number", false},
      {{"-m", "x", "--vad-threshold", "nan"},
       "error: invalid value for --vad-threshold: 'nan' is not a finite single-precision number", false},
      {{"-m", "x", "--vad-threshold", "inf"},
       "error: invalid value for --vad-threshold: 'inf' is not a finite single-precision number", false},
      {{"-m", "x", "--vad-threshold", "1.5"},
       "error: invalid value for --vad-threshold: '1.5' (must be from 0 to 1, a probability)", false},
      {{"-m", "x", "--vad-samples-overlap", "nan"},
       "error: invalid value for --vad-samples-overlap: 'nan' is not a finite single-precision number", false},
      {{"-m", "x", "--vad-samples-overlap", "1e30"},
       "error: invalid value for --vad-samples-overlap: '1e30' (must be from 0 to 3600, one hour)", false},
      {{"-m", "x", "--vad-samples-overlap", "-0.1"},
       "error: invalid value for --vad-samples-overlap: '-0.1' (must be from 0 to 3600, one hour)", false},
      {{"-m", "x", "--vad-max-speech-duration-s", "-inf"},
       "error: invalid value for --vad-max-speech-duration-s: '-inf' is not a finite single-precision number", false},
      {{"-m", "x", "--vad-max-speech-duration-s", "1e308"},
       "error: invalid value for --vad-max-speech-duration-s: '1e308' is not a finite single-precision number", false},
      {{"-m", "x", "--vad-speech-pad-ms", "-30"},
       "error: invalid value for --vad-speech-pad-ms: '-30' (must be from 0 to 60000, one minute)", false},
      {{"-m", "x", "--vad-min-silence-duration-ms", "200000"},
       "error: invalid value for --vad-min-silence-duration-ms: '200000' (must be from 0 to 60000, one minute)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first_line);
    const run_result r = run_murmurline(c.args);
    // A model that cannot be loaded ends with status 2, so status 1 for a path like "x" shows that
    // the arguments are checked before the model is opened.
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.events.empty());
    // One character more than the message is compared, so the line must end exactly there: a
    // longer message with the same beginning would fail.
    EXPECT_EQ(r.err.substr(0, c.first_line.size() + 1), c.first_line + "\n");
    EXPECT_EQ(r.err.find(plain_usage_tail) != std::string::npos, c.usage_follows);
  }
}

TEST(MurmurlineStartUp, EndOfInputBeforeAnyFrame) {
  // With no input given, the harness closes the program's input right after the ready line. The
  // run must still finish normally, with no segment between ready and done.
  const run_result r = run_murmurline({"-m", english_model()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.events, (std::vector<std::string>{ready_line, done_line}));
}

// Both prefixes are needed: a name such as GOMP_SPINCOUNT does not begin with "OMP_", because the
// match is made at position 0 only.
bool is_worker_thread_setting(const std::string& entry) {
  return entry.rfind("OMP_", 0) == 0 || entry.rfind("GOMP_", 0) == 0;
}

// `env` with every OpenMP setting of this test's own environment taken out, so
// that what a case sets is all the program gets.
std::vector<std::string> env_without_worker_thread_settings() {
  std::vector<std::string> argv = {"/usr/bin/env"};
  // environ is an array of NAME=value strings ended by a null pointer.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string setting = *entry;
    if (!is_worker_thread_setting(setting)) continue;
    // env's -u takes the name alone, so the entry is cut at its first '=': "OMP_NUM_THREADS=4"
    // becomes "-u", "OMP_NUM_THREADS".
    argv.insert(argv.end(), {"-u", setting.substr(0, setting.find('='))});
  }
  return argv;
}

// The worker threads' settings that the program runs with, as its environment
// shows once it is ready; what the user set is kept.
TEST(MurmurlineStartUp, WorkerThreadSettingsAreTheProgramsUnlessTheUserSetThem) {
  if (!fs::exists("/proc/self/environ")) GTEST_SKIP() << "a process's environment is read from /proc";
  struct settings_case {
    std::vector<std::string> user;
    std::vector<std::string> expected;
  };
  // With -t 3 and nothing set, the program adds a spin count of 3000 and a thread limit of 3. A
  // wait policy set by the user keeps the spin count from being added, but not the limit. Where
  // the user set both values, both stay, even a limit of 1 that is below -t.
  const std::vector<settings_case> cases = {
      {{}, {"GOMP_SPINCOUNT=3000", "OMP_THREAD_LIMIT=3"}},
      {{"OMP_WAIT_POLICY=active"}, {"OMP_WAIT_POLICY=active", "OMP_THREAD_LIMIT=3"}},
      {{"GOMP_SPINCOUNT=7", "OMP_THREAD_LIMIT=1"}, {"GOMP_SPINCOUNT=7", "OMP_THREAD_LIMIT=1"}},
  };
  for (const settings_case& c : cases) {
    SCOPED_TRACE(c.user.empty() ? "nothing set" : c.user.front());
    std::vector<std::string> argv = env_without_worker_thread_settings();
    // The order matters to env: first its -u options, then the NAME=value settings, then the
    // program and its arguments. A setting placed after the program's name would be passed to it
    // as an argument.
    argv.insert(argv.end(), c.user.begin(), c.user.end());
    argv.insert(argv.end(), {MURMURLINE_PATH, "-m", english_model(), "-t", "3"});
    ChildProcess child;
    ASSERT_TRUE(child.start(argv));
    std::string line;
    // The ready line has to come first. Before it the process may still be env, or the program
    // before its settings are in place.
    ASSERT_TRUE(child.next_line(line, 60000)) << child.err;
    // The kernel shows here the environment that the running program was started with; a later
    // setenv does not appear. env replaces itself with the program, so the child's process id is
    // still the right one.
    std::ifstream environ_file("/proc/" + std::to_string(child.pid) + "/environ", std::ios::binary);
    std::vector<std::string> settings;
    // Entries in this file are separated by null bytes, not line feeds, hence the binary mode and
    // the '\0' delimiter.
    for (std::string entry; std::getline(environ_file, entry, '\0');) {
      if (is_worker_thread_setting(entry)) settings.push_back(entry);
    }
    // The order of an environment carries no meaning, so both lists are sorted before they are
    // compared. Equality also rules out any further OpenMP setting.
    std::sort(settings.begin(), settings.end());
    std::vector<std::string> expected = c.expected;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(settings, expected);
    child.close_input();
    EXPECT_EQ(child.wait(60000), 0);
  }
}

TEST(MurmurlineStartUp, FailureExits) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    // 2 stands for a model that cannot be loaded, 3 for a language that is not known. A host can
    // tell the two apart without reading the message.
    int status;
    std::string event;
  } cases[] = {
      {"model missing", {"-m", temp_file("no-such-model.bin")}, 2, "Failed to load whisper model"},
      {"unknown language", {"-m", english_model(), "-l", "xx"}, 3, "Unknown language"},
      {"auto with a capital", {"-m", english_model(), "-l", "Auto"}, 3, "Unknown language"},
      {"empty language", {"-m", english_model(), "-l", ""}, 3, "Unknown language"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One frame is sent although the program may already have ended by then. The harness ignores
    // the result of the write, so only the exit status and the messages count.
    const run_result r = run_murmurline(c.args, silent_frames(1));
    EXPECT_EQ(r.status, c.status);
    // Not even the ready line may appear: a bad model or language is found before the program says
    // that it is ready, and the error goes to standard error.
    EXPECT_TRUE(r.events.empty());
    EXPECT_NE(r.err.find(error_line(c.event)), std::string::npos) << r.err;
  }
}

// A generated layout with its weights all zero (sparse on disk), changed by `change`.
template <typename Change>
std::string layout_file(const std::string& name, Change change) {
  // `change` runs on the default layout before the file is written, so the tensors follow the
  // changed header. Unlike generated_model, this does not look for an existing file, so a name can
  // be reused for another layout.
  model_layout layout;
  change(layout);
  const std::string path = temp_file(name);
  EXPECT_TRUE(write_model_layout(path, layout));
  return path;
}

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer reserves terabytes of address space: no limit can be set.
const std::vector<std::string> within_memory_limit = {};
#else
// A file that makes the library size memory by its counts would pass this.
const std::vector<std::string> within_memory_limit = {"/bin/sh", "-c", "ulimit -v 2000000 && exec \"$@\"", "sh"};
#endif

// Each case damages one thing in a model that works and expects the exact diagnostic for it. The
// offsets are worked out from the file itself, so the cases stay right when the token list changes
// in length.
TEST(MurmurlineStartUp, ModelFilesThatCannotRunAPassAreNotLoaded) {
  // Layout: magic, 11 hyperparameters, mel filter sizes and data, token count,
  // tokens, tensor records (n_dims, name length, type, extents, name, data).
  const std::string model = file_bytes(english_model());
  // The magic takes 4 bytes and the 11 hyperparameters 44, so the two filter sizes stand at 48 and
  // 52 and the filter data begins at 56.
  int32_t n_mel = 0, n_fft = 0;
  memcpy(&n_mel, &model[48], 4);
  memcpy(&n_fft, &model[52], 4);
  // For 80 x 201 filters of 4-byte floats this is 56 + 64320 = 64376; the first token then begins
  // at 64380.
  const size_t token_count_at = 56 + static_cast<size_t>(n_mel) * static_cast<size_t>(n_fft) * 4;
  size_t tensors_at = token_count_at + 4;
  int32_t tokens = 0;
  memcpy(&tokens, &model[token_count_at], 4);
  // Tokens have no fixed size: each is a 4-byte length and that many bytes. The only way to the
  // first tensor record is to step over them all.
  for (int32_t i = 0; i < tokens; ++i) {
    uint32_t length = 0;
    memcpy(&length, &model[tensors_at], 4);
    tensors_at += 4 + length;
  }
  // The first record is encoder.positional_embedding (f32, 64 x 1500); the last
  // one decoder.blocks.0.cross_attn.out.bias (f32, 64).
  const std::string last_name = "decoder.blocks.0.cross_attn.out.bias";
  // Three 4-byte fields (dimensions, name length, type), one extent, the 36 characters of the name
  // and 64 floats: 12 + 4 + 36 + 256 = 308 bytes. Taking exactly these off the end leaves a
  // well-formed file with one tensor too few.
  const size_t last_record_bytes = 12 + 4 + last_name.size() + 64 * 4;
  const std::string last_record = model.substr(model.size() - last_record_bytes);
  std::string misnamed = model;
  // The first record has two extents, so its name starts 12 + 8 = 20 bytes in. Index 27 is the
  // last of its 28 characters, which turns "embedding" into "embeddinX" without changing any
  // length.
  misnamed[tensors_at + 20 + 27] = 'X';
  // Hyperparameter i, counted from 0, stands at 4 + 4 * i: offset 20 is number 4, n_audio_layer.
  // The head counts 7 and 3 are chosen because neither divides the state of 64. Where a changed
  // count would also change tensor shapes (mels, vocabulary), layout_file builds matching tensors,
  // so that the count itself is what gets refused and not a shape.
  const struct {
    const char* name;
    std::string path;
    std::string diagnostic;
  } cases[] = {
      {"the magic bytes only", write_file("magic-only.bin", "lmgg"), "its header is cut short"},
      {"no audio layers", write_file("no-layers.bin", patched(model, 20, 0)),
       "its n_audio_layer is 0 (the library runs 1 to 64)"},
      {"10^8 audio layers", write_file("many-layers.bin", patched(model, 20, 100000000)),
       "its n_audio_layer is 100000000 (the library runs 1 to 64)"},
      {"2 x 10^5 text layers", write_file("many-text-layers.bin", patched(model, 36, 200000)),
       "its n_text_layer is 200000 (the library runs 1 to 64)"},
      {"an audio context of 10^5", write_file("long-context.bin", patched(model, 8, 100000)),
       "its n_audio_ctx is 100000 (the library runs 1 to 1500)"},
      {"an audio head count that does not divide the state", write_file("audio-heads.bin", patched(model, 16, 7)),
       "its n_audio_head does not divide its n_audio_state"},
      {"a text head count that does not divide the state", write_file("text-heads.bin", patched(model, 32, 3)),
       "its n_text_head does not divide its n_text_state"},
      {"a weight type the library does not load", write_file("ftype.bin", patched(model, 44, 5)),
       "its weight type (ftype 5) is not one the library loads"},
      {"1 mel, its convolution to match", layout_file("one-mel.bin", [](model_layout& l) { l.n_mels = 1; }),
       "its n_mels is 1 (80 or 128)"},
      {"a vocabulary of 100, its embedding to match",
       layout_file("small-vocabulary.bin", [](model_layout& l) { l.n_vocab = 100; }),
       "its n_vocab is 100 (the library runs 51864 to 51866)"},
      {"mel filters of 201 x 80", write_file("mel-block.bin", patched(patched(model, 48, 201), 52, 80)),
       "its mel filters are 201 x 80, not 80 x 201"},
      {"no vocabulary", write_file("no-vocabulary.bin", patched(model, token_count_at, 0)), "it has no vocabulary"},
      {"header only", write_file("header-only.bin", model.substr(0, tensors_at)), "it holds no tensors"},
      {"a first tensor record of 40 dimensions", write_file("forty-dims.bin", patched(model, tensors_at, 40)),
       "tensor record 1 has 40 dimensions"},
      {"a tensor of another type", write_file("tensor-type.bin", patched(model, tensors_at + 8, 1)),
       "tensor 'encoder.positional_embedding' has type 1, not 0"},
      {"a tensor of another shape", write_file("tensor-shape.bin", patched(model, tensors_at + 12, 32)),
       "tensor 'encoder.positional_embedding' has shape [32, 1500, 1, 1], not [64, 1500, 1, 1]"},
      {"a tensor the model does not have", write_file("misnamed.bin", misnamed),
       "unknown tensor 'encoder.positional_embeddinX'"},
      {"a tensor twice", write_file("twice.bin", model + last_record), "tensor '" + last_name + "' appears twice"},
      {"a tensor missing", write_file("missing.bin", model.substr(0, model.size() - last_record_bytes)),
       "1 of its tensors are missing"},
      {"a tensor cut short", write_file("cut.bin", model.substr(0, model.size() - 10)),
       "the file ends inside tensor '" + last_name + "'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChildProcess child;
    // The shell's command ends in "$@", so the program, -m and the path are appended as its
    // arguments. The shell then execs the program, and the status waited for below is the
    // program's own.
    std::vector<std::string> argv = within_memory_limit;
    for (const std::string& a : {std::string(MURMURLINE_PATH), std::string("-m"), c.path}) argv.push_back(a);
    ASSERT_TRUE(child.start(argv));
    // Nothing is written and no ready line is awaited: the file must be refused without any audio.
    // Closing the input also lets a program that wrongly loaded the model end instead of waiting
    // for frames.
    child.close_input();
    EXPECT_EQ(child.wait(300000), 2) << child.err;
    EXPECT_EQ(child.out, "");
    // The line feed at the end pins the whole diagnostic, so extra words after it would fail. The
    // general error line looked for next must be there as well.
    EXPECT_NE(child.err.find("error: cannot use model '" + c.path + "': " + c.diagnostic + "\n"), std::string::npos)
        << child.err;
    EXPECT_NE(child.err.find(error_line("Failed to load whisper model")), std::string::npos) << child.err;
  }
}

TEST(MurmurlineStartUp, PublishedLayoutsLoadInTheLibrary) {
  // Tiny-sized, in each kind the check accepts: the library loads them as well.
  const struct {
    const char* name;
    // The three numbers vary together as in real models: 51864 tokens for English only, 51865 for
    // multilingual, and 51866 with 128 mels for the large-v3 kind.
    int32_t n_vocab, n_mels, ftype;
  } cases[] = {
      {"English-only f16", 51864, 80, 1},      {"large-v3 kind, q5_0", 51866, 128, 8},
      {"q5_1", 51864, 80, 9},                  {"q8_0", 51864, 80, 7},             {"q4_0", 51865, 80, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same file is rewritten for every case. That works because each run has ended before the
    // next layout is written.
    const std::string path = layout_file("published.bin", [&](model_layout& l) {
      l.n_state = 384;
      // 6 heads divide the state of 384 into 64 each; a count that does not divide it would be
      // refused before the library saw the file.
      l.n_head = 6;
      l.n_audio_layer = 4;
      l.n_text_layer = 4;
      l.n_vocab = c.n_vocab;
      l.n_mels = c.n_mels;
      l.ftype = c.ftype;
    });
    // No audio is sent, so no pass runs on the all-zero weights. The ready line alone shows that
    // the library accepted the file.
    const run_result r = run_murmurline({"-m", path}, {});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.events, (std::vector<std::string>{ready_line, done_line})) << r.err;
  }
}

TEST(MurmurlineStartUp, AModelWithF32WeightsIsRefusedBeforeItsFirstPassWouldAbort) {
  const std::string path = layout_file("f32.bin", [](model_layout& l) {
    l.n_state = 384;
    l.n_head = 6;
    l.n_vocab = 51865;
    l.ftype = 0;
  });
  // 30 frames are 3 s of audio, enough for a first pass with the default step. A model that got
  // through loading would therefore really be run, and the status would not be 2.
  const run_result r = run_murmurline({"-m", path}, silent_frames(30));
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("its weights are f32 (ftype 0), which the library cannot run; use f16 weights"), std::string::npos)
      << r.err;
}

TEST(MurmurlineStartUp, AnInputThatCannotBeOpenedEndsWithStatusOne) {
  ChildProcess child;
  // After -c the shell takes its first argument as $0, here the program, and the next as $1, the
  // model. "<&-" closes descriptor 0, so the program starts with no standard input at all, which
  // is not the same as an empty one.
  ASSERT_TRUE(child.start({"/bin/sh", "-c", "exec \"$0\" -m \"$1\" <&-", murmurline, english_model()}));
  EXPECT_EQ(child.wait(30000), 1);
  EXPECT_EQ(child.out, "");
  // The whole of standard error is compared, so these two lines must be all that is printed: first
  // the failed system call with its reason, then the error for the host.
  EXPECT_EQ(child.err, "error: fcntl F_GETFL failed: Bad file descriptor\n" +
                           error_line("Failed to initialize stdin audio reader"));
}

TEST(MurmurlineStartUp, EnglishOnlyModelsRunInEnglish) {
  // The "%s" is only a mark for warning_for to replace with the language the user asked for;
  // nothing here formats it with printf.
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
    // 10 frames make 1 s, just one step, and with these two values every pass is final. Each run
    // therefore gives a single segment between ready and done.
    std::vector<std::string> args = {"-m", english_model(), "--step", "1000", "--length", "2000"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const run_result r = run_murmurline(args, silent_frames(10));
    EXPECT_EQ(r.status, 0);
    // The counts are compared first, so that a warning nobody expected fails too. In the first
    // case the expected text is empty, and only this line checks that the program stays silent.
    EXPECT_EQ(count_of(r.err, "warning:"), count_of(c.warnings, "warning:"));
    if (!c.warnings.empty()) {
      EXPECT_NE(r.err.find(c.warnings), std::string::npos) << r.err;
    }
    ASSERT_EQ(r.events.size(), 3u);
    // The words start 0.2 s into the window, hence 20 hundredths; the event ends with the audio,
    // at 100. The language is "en" whatever was asked for.
    EXPECT_EQ(r.events[1], segment_line(0, 20, 100, " Hello world.", false, "en"));
  }
}

TEST(MurmurlineStartUp, MultilingualModelsReportTheirLanguage) {
  const std::string german = generated_model("german.bin", {{" Hallo", " Welt"}, 0.0, 1.0, "de"}, true);
  const struct {
    std::string language;
    std::string reported;
  } cases[] = {{"auto", "de"}, {"fr", "fr"}, {"german", "german"}};
  // "auto" reports the language that the model detects, "de" here. A language given by the user
  // comes back just as it was written: "german" is accepted and not shortened to "de". The words
  // stay the same because the model's script fixes them.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    const run_result r = run_murmurline({"-m", german, "-l", c.language, "--step", "1000", "--length", "2000"}, silent_frames(10));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err.find("warning:"), std::string::npos);
    ASSERT_EQ(r.events.size(), 3u);
    EXPECT_EQ(r.events[1], segment_line(0, 0, 100, " Hallo Welt", false, c.reported));
  }
}

TEST(MurmurlineStreaming, WorkedExampleWithDefaultSettings) {
  // 48 s of audio in 100 ms frames: 16 passes, every eighth final.
  const run_result r = run_murmurline({"-m", english_model(), "-t", "2"}, silent_frames(480));
  EXPECT_EQ(r.status, 0);
  // The ready line, 16 passes and the done line make 18.
  ASSERT_EQ(r.events.size(), 18u) << r.err;
  EXPECT_EQ(r.events.front(), ready_line);
  for (int pass = 1; pass <= 16; ++pass) {
    // Passes 8 and 16 are final; the other fourteen are partial.
    const bool partial = pass % 8 != 0;
    const int64_t step_end = pass * 300;
    // The ninth pass starts a new window. The eighth ended at 8 x 300 = 2400, and the default
    // --keep of 200 ms takes 20 off that: 2380. So pass 9 is expected as a partial from 2380 to
    // 2700, and pass 16 as a final from 2400 to 4800.
    const int64_t window_start = pass <= 8 ? 0 : 2380;
    // Final events start at the segment's start and end, clamped, at the window's end.
    const std::string expected = segment_line(pass - 1, partial ? window_start : window_start + 20, step_end,
                                         " Hello world.", partial, "en");
    EXPECT_EQ(r.events[static_cast<size_t>(pass)], expected);
  }
  // Input ended right after a final event: nothing to commit.
  EXPECT_EQ(r.events[17], done_line);
}

TEST(MurmurlineStreaming, AfterAFinalTheAudioAfterItsWordsGoesOnIntoTheNextWindow) {
  // Every third pass final. The model's words end at 1.0 s, by the timestamp
  // the library decodes after them, in the first final's 3 s window: the next
  // window starts there, not `keep` (0.2 s) before the final's end.
  const run_result r = run_murmurline({"-m", english_model(), "--step", "1000", "--length", "4000"},
                                      silent_frames(40));
  EXPECT_EQ(r.status, 0);
  // Only the first four segments matter here. Whatever the end of the input adds after them is
  // left open, hence "at least".
  ASSERT_GE(r.events.size(), 5u) << r.err;
  EXPECT_EQ(r.events[3], segment_line(2, 20, 300, " Hello world.", false, "en"));
  // Had only `keep` been carried over, this window would start at 300 - 20 = 280. Its start at 100
  // shows that the 2 s after the last word are heard again and not lost.
  EXPECT_EQ(r.events[4], segment_line(3, 100, 400, " Hello world.", true, "en"));
}

// What is pending at the end is heard by a last final pass over it and the
// audio carried so far; with nothing pending, the last partial is committed.
TEST(MurmurlineStreaming, EndOfInputHearsWhatIsPendingOrCommitsTheLastPartial) {
  // 60 frames are 6 s, exactly two passes, so nothing is left over. The last partial is repeated
  // as final with its times unchanged, which is why it starts at the window's start, 0.
  const run_result committed = run_murmurline({"-m", english_model()}, silent_frames(60));
  EXPECT_EQ(committed.events, (std::vector<std::string>{ready_line, segment_line(0, 0, 300, " Hello world.", true, "en"),
                                                       segment_line(1, 0, 600, " Hello world.", true, "en"),
                                                       segment_line(2, 0, 600, " Hello world.", false, "en"), done_line}));
  // One frame more leaves 100 ms pending. A real pass now hears the window up to 610, and as a
  // final it starts where the words do, at 20, not at 0.
  const run_result pending = run_murmurline({"-m", english_model()}, silent_frames(61));
  EXPECT_EQ(pending.events, (std::vector<std::string>{ready_line, segment_line(0, 0, 300, " Hello world.", true, "en"),
                                                     segment_line(1, 0, 600, " Hello world.", true, "en"),
                                                     segment_line(2, 20, 610, " Hello world.", false, "en"), done_line}));
}

TEST(MurmurlineStreaming, TimesFollowTheHostClock) {
  // The first frame ends at 100.1 s on the host's clock.
  const run_result r = run_murmurline({"-m", english_model(), "--step", "1000", "--length", "2000"}, silent_frames(10, 1600, 100000));
  ASSERT_EQ(r.events.size(), 3u);
  EXPECT_EQ(r.events[1], segment_line(0, 10020, 10100, " Hello world.", false, "en"));
}

TEST(MurmurlineStreaming, TextIsEscapedAndAnnotationsAreDropped) {
  const std::string quoting = generated_model("quoting.bin", {{" \"Hi\"", " C:\\", "\t"}, 0.0, 1.0, "en"});
  const run_result quoted = run_murmurline({"-m", quoting, "--step", "1000", "--length", "2000"}, silent_frames(10));
  ASSERT_EQ(quoted.events.size(), 3u);
  // The text is given here as it stands in the JSON line: each quote and backslash has a backslash
  // before it, and the tab is written as \t. An unescaped one would break the line for the host's
  // parser.
  EXPECT_EQ(quoted.events[1], segment_line(0, 0, 100, " \\\"Hi\\\" C:\\\\\\t", false, "en"));

  // The annotation comes as three tokens, so no single one of them is the whole of it; it must be
  // recognised in the joined text.
  const std::string annotation = generated_model("annotation.bin", {{" [", "BLANK_AUDIO", "]"}, 0.0, 1.0, "en"});
  const run_result dropped = run_murmurline({"-m", annotation, "--step", "1000", "--length", "2000"}, silent_frames(30));
  EXPECT_EQ(dropped.status, 0);
  // Three passes ran and none may leave a trace: neither an event with empty text nor a last one
  // at the end of the input.
  EXPECT_EQ(dropped.events, (std::vector<std::string>{ready_line, done_line}));
}

TEST(MurmurlineStreaming, AVadModelThatCannotRunFailsEachPassAndTheRunGoesOn) {
  const fs::path silero = fixtures / "silero-vad-v6.2.0.ggml.bin";
  struct vad_case {
    std::string name;
    std::string path;
  };
  std::vector<vad_case> cases = {
      {"missing", temp_file("no-such-vad.bin")},
      {"the magic bytes only", write_file("vad-magic-only.bin", "lmgg")},
      {"a Whisper model", english_model()},
  };
  // The truncated case needs the real model to cut from. Without the fixture the other three cases
  // still run.
  if (fs::exists(silero)) {
    cases.push_back({"a truncated VAD model", write_file("vad-truncated.bin", file_bytes(silero.string()).substr(0, 100000))});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const run_result r = run_murmurline(
        {"-m", english_model(), "--step", "1000", "--length", "2000", "--vad-model", c.path}, silent_frames(30));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.events, (std::vector<std::string>{ready_line, done_line}));
    // 30 frames at a step of 1 s are three passes, and each must report its own failure. A smaller
    // count would mean that the program gave up after the first or ran a pass without the VAD.
    EXPECT_EQ(count_of(r.err, error_line("Transcription failed")), 3u) << r.err;
    // The general error does not say why a pass failed; this warning names the file, so the user
    // can see which setting to correct.
    EXPECT_NE(r.err.find("warning: cannot use VAD model '" + c.path + "'"), std::string::npos) << r.err;
  }
}

TEST(MurmurlineStreaming, EventTimesDoNotDependOnHowTheHostCutsItsFrames) {
  // 75 s of audio on one consistent host clock (it starts at 1000 s), cut four ways.
  constexpr size_t total = 75 * 16000;
  const std::vector<float> audio(total, 0.0f);
  // Cuts the audio into frames of the given sizes in turn, the last size repeating until all is
  // sent. {960000, 1600} gives one frame of a minute and then 150 frames of 100 ms.
  const auto cut = [&](const std::vector<size_t>& sizes) {
    std::vector<std::string> frames;
    size_t sent = 0;
    for (size_t i = 0; sent < total; ++i) {
      const size_t n = sizes[std::min(i, sizes.size() - 1)];
      // The sizes must add up to `total` exactly, or the last part would reach past the end of the
      // audio. 5000 goes into 1200000 samples 240 times and 48000 goes 25 times.
      const std::vector<float> part(audio.begin() + static_cast<std::ptrdiff_t>(sent),
                                    audio.begin() + static_cast<std::ptrdiff_t>(sent + n));
      sent += n;
      // A frame is stamped with its end, at 16 samples to the millisecond. 5000 samples are 312.5
      // ms, cut to 312, so this case also checks that stamps rounded to whole milliseconds do not
      // shift the events.
      frames.push_back(encode_frame(1000000 + static_cast<int64_t>(sent / 16), part));
    }
    return frames;
  };
  const std::vector<std::string> args = {"-m", english_model(), "--length", "9000"};
  const run_result reference = run_murmurline(args, cut({1600}));
  ASSERT_EQ(reference.status, 0);
  // 75 s at 3 s a pass are 25 passes. The commit is there because the last pass is a partial one.
  ASSERT_EQ(reference.events.size(), 2u + 25u + 1u) << reference.err;  // ready, 25 passes, the commit, done
  const struct {
    const char* name;
    std::vector<size_t> sizes;
  } cases[] = {
      {"5000 samples", {5000}},
      {"48000 samples", {48000}},
      {"a minute, then 100 ms frames", {960000, 1600}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const run_result r = run_murmurline(args, cut(c.sizes));
    EXPECT_EQ(r.status, 0);
    // All events are compared, times and partial flags included. A frame of one minute holds the
    // audio of 20 passes, and they must come out as if it had arrived in small frames.
    EXPECT_EQ(r.events, reference.events);
  }
}

TEST(MurmurlineStreaming, NothingButEventsCanReachStandardOutput) {
  // Whatever writes to descriptor 1 (the library, a crash handler's debugger)
  // writes to standard error; the events have a descriptor of their own.
  if (!fs::exists("/proc/self/fd")) GTEST_SKIP() << "a process's descriptors are read from /proc";
  ChildProcess child;
  ASSERT_TRUE(child.start({murmurline, "-m", english_model()}));
  std::string first_line;
  // The ready line shows that the program has set up its descriptors. The input stays open until
  // both have been looked at, because the /proc entries go when the process ends.
  ASSERT_TRUE(child.next_line(first_line, 60000));
  EXPECT_EQ(first_line, ready_line);
  const std::string fd_dir = "/proc/" + std::to_string(child.pid) + "/fd/";
  struct stat standard_output {}, standard_error {};
  // stat follows the link in /proc to what the descriptor has open. Device and inode together
  // identify it, so both must be equal for descriptors 1 and 2 to lead to the same place.
  ASSERT_EQ(stat((fd_dir + "1").c_str(), &standard_output), 0);
  ASSERT_EQ(stat((fd_dir + "2").c_str(), &standard_error), 0);
  EXPECT_EQ(standard_output.st_ino, standard_error.st_ino);
  EXPECT_EQ(standard_output.st_dev, standard_error.st_dev);
  child.close_input();
  EXPECT_EQ(child.wait(60000), 0);
  // The events still reach the host's end of standard output, although descriptor 1 no longer
  // leads there.
  EXPECT_EQ(lines_of(child.out), (std::vector<std::string>{ready_line, done_line}));
}

TEST(MurmurlineStreaming, VoiceActivityDetectionWithARealModel) {
  const fs::path vad_model = fixtures / "silero-vad-v6.2.0.ggml.bin";
  const fs::path speech = fixtures / "speech-11s.wav";
  // The test needs both files, so it is skipped when either is absent.
  if (!fs::exists(vad_model) || !fs::exists(speech)) GTEST_SKIP() << "no fixtures in " << fixtures;
  std::vector<float> audio;
  ASSERT_TRUE(read_wav_16k_mono(speech.string(), audio));

  // Speech for the first window, silence for the second.
  audio.resize(176000);
  audio.insert(audio.end(), 176000, 0.0f);
  const std::vector<std::string> speech_frames = encode_recording(audio, 1600, 0);
  const run_result r = run_murmurline({"-m", english_model(), "--step", "11000", "--length", "22000", "--keep", "0",
                            "--vad-model", vad_model.string()},
                           speech_frames);
  EXPECT_EQ(r.status, 0);
  // A VAD model that cannot run also yields no events for a pass. This line tells silence that was
  // detected from a pass that failed.
  EXPECT_EQ(r.err.find("Transcription failed"), std::string::npos) << r.err;
  ASSERT_EQ(r.events.size(), 3u) << r.err;
  // Only the start of the event is compared, since its times depend on where the detector finds
  // speech. The model would say its words over silence too, so the lack of a second segment shows
  // that the detector held the silent window back.
  EXPECT_EQ(r.events[1].find("{\"type\":\"segment\",\"index\":0,"), 0u);
  EXPECT_EQ(r.events[2], done_line);
}

}  // namespace
