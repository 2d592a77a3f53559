/*
 * Checks parse_command_line from argument list to settings, exit status and message, and
 * default_thread_count on its own. The tests go through parse, which builds an argv and captures
 * what is written to stderr. Accepted lines are judged by a check per case, refused ones by
 * proceed, exit_status and, where it matters, the exact wording.
 */
#include "transcriber_params.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <functional>
#include <string>
#include <vector>

namespace {

// Parses `args` after the program's name; what it says goes to `diagnostics` when given.
command_line_result parse(std::vector<std::string> args, std::string* diagnostics = nullptr) {
  // The name goes in before any pointer is taken: argv points into the strings of args, and a
  // later insert could move them.
  args.insert(args.begin(), "murmurline");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  // As in main, a null pointer ends argv and is not counted in argc, which is args.size().
  argv.push_back(nullptr);
  // GoogleTest allows one stderr capture at a time, so it spans just this call and is always
  // collected, even when the caller wants no diagnostics.
  testing::internal::CaptureStderr();
  command_line_result result = parse_command_line(static_cast<int>(args.size()), argv.data());
  const std::string said = testing::internal::GetCapturedStderr();
  if (diagnostics) *diagnostics = said;
  return result;
}

// One command line that must be accepted, with a check that looks only at the settings the case is
// about.
struct accepted_case {
  const char* name;
  std::vector<std::string> args;
  std::function<void(const command_line_result&)> check;
};

TEST(CommandLine, AcceptedCommandLinesFillTheSettings) {
  const std::vector<accepted_case> cases = {
      {"defaults", {"-m", "model.bin"},
       [](const command_line_result& r) {
         // The thread count is left out here because its default depends on the machine;
         // default_thread_count has its own test below.
         const transcriber_params& p = r.params;
         EXPECT_EQ(p.model_path, "model.bin");
         EXPECT_EQ(p.language, "en");
         EXPECT_FALSE(p.translate);
         EXPECT_TRUE(p.use_gpu);
         EXPECT_TRUE(p.flash_attn);
         EXPECT_TRUE(p.temperature_fallback);
         EXPECT_EQ(p.step_ms, 3000);
         EXPECT_EQ(p.length_ms, 29000);
         EXPECT_EQ(p.keep_ms, 200);
         EXPECT_EQ(p.vad_model_path, "");
         EXPECT_FLOAT_EQ(p.vad_threshold, 0.5f);
         EXPECT_EQ(p.vad_min_speech_duration_ms, 250);
         EXPECT_EQ(p.vad_min_silence_duration_ms, 100);
         // FLT_MAX stands for no limit, which is also what 0 and negative values turn into in the
         // cases further down.
         EXPECT_EQ(p.vad_max_speech_duration_s, FLT_MAX);
         EXPECT_EQ(p.vad_speech_pad_ms, 30);
         EXPECT_FLOAT_EQ(p.vad_samples_overlap, 0.1f);
         // 29000 ms holds 9 whole steps of 3000 ms, and the count is one less than that.
         EXPECT_EQ(r.steps_per_final, 8);
       }},
      {"long forms", {"--model", "a", "--language", "de", "--threads", "3", "--translate", "--no-gpu"},
       [](const command_line_result& r) {
         EXPECT_EQ(r.params.model_path, "a");
         EXPECT_EQ(r.params.language, "de");
         EXPECT_EQ(r.params.n_threads, 3);
         EXPECT_TRUE(r.params.translate);
         EXPECT_FALSE(r.params.use_gpu);
       }},
      {"short forms", {"-m", "a", "-l", "fr", "-t", "2", "-tr", "-ng"},
       [](const command_line_result& r) {
         EXPECT_EQ(r.params.language, "fr");
         EXPECT_EQ(r.params.n_threads, 2);
         EXPECT_TRUE(r.params.translate);
         EXPECT_FALSE(r.params.use_gpu);
       }},
      {"last one wins", {"-m", "a", "-m", "b", "-l", "de", "--language", "it"},
       [](const command_line_result& r) {
         // The short and long forms set the same field, so the later one wins across forms as
         // well.
         EXPECT_EQ(r.params.model_path, "b");
         EXPECT_EQ(r.params.language, "it");
       }},
      {"-fa -nfa", {"-m", "a", "-fa", "-nfa"}, [](const command_line_result& r) { EXPECT_FALSE(r.params.flash_attn); }},
      {"-nfa -fa", {"-m", "a", "-nfa", "-fa"}, [](const command_line_result& r) { EXPECT_TRUE(r.params.flash_attn); }},
      {"long flash forms", {"-m", "a", "--no-flash-attn"},
       [](const command_line_result& r) { EXPECT_FALSE(r.params.flash_attn); }},
      {"-nf", {"-m", "a", "-nf"}, [](const command_line_result& r) { EXPECT_FALSE(r.params.temperature_fallback); }},
      {"--no-fallback", {"-m", "a", "--no-fallback"},
       [](const command_line_result& r) { EXPECT_FALSE(r.params.temperature_fallback); }},
      {"a value that looks like an option", {"-m", "-t"},
       [](const command_line_result& r) {
         // An option takes the next argument as its value unseen, so "-t" is a path here and not
         // the start of a thread count.
         EXPECT_EQ(r.params.model_path, "-t");
       }},
      {"strtol: leading zero", {"-m", "a", "--threads", "06"}, [](const command_line_result& r) { EXPECT_EQ(r.params.n_threads, 6); }},
      {"strtol: blank and unit", {"-m", "a", "--step", " 2500ms"},
       [](const command_line_result& r) { EXPECT_EQ(r.params.step_ms, 2500); }},
      {"strtol: sign", {"-m", "a", "--vad-speech-pad-ms", "+12"},
       [](const command_line_result& r) { EXPECT_EQ(r.params.vad_speech_pad_ms, 12); }},
      {"strtof: trailing text", {"-m", "a", "--vad-threshold", "0.25x"},
       [](const command_line_result& r) { EXPECT_FLOAT_EQ(r.params.vad_threshold, 0.25f); }},
      {"vad settings", {"-m", "a", "--vad-model", "v.bin", "--vad-min-speech-duration-ms", "300",
                        "--vad-min-silence-duration-ms", "50", "--vad-samples-overlap", "0.2"},
       [](const command_line_result& r) {
         EXPECT_EQ(r.params.vad_model_path, "v.bin");
         EXPECT_EQ(r.params.vad_min_speech_duration_ms, 300);
         EXPECT_EQ(r.params.vad_min_silence_duration_ms, 50);
         EXPECT_FLOAT_EQ(r.params.vad_samples_overlap, 0.2f);
       }},
      {"max speech 0 means no limit", {"-m", "a", "--vad-max-speech-duration-s", "0"},
       [](const command_line_result& r) { EXPECT_EQ(r.params.vad_max_speech_duration_s, FLT_MAX); }},
      {"max speech negative means no limit", {"-m", "a", "--vad-max-speech-duration-s", "-4"},
       [](const command_line_result& r) { EXPECT_EQ(r.params.vad_max_speech_duration_s, FLT_MAX); }},
      {"max speech 12.5", {"-m", "a", "--vad-max-speech-duration-s", "12.5"},
       [](const command_line_result& r) { EXPECT_FLOAT_EQ(r.params.vad_max_speech_duration_s, 12.5f); }},
      {"max speech at the largest float", {"-m", "a", "--vad-max-speech-duration-s", "3.4e38"},
       [](const command_line_result& r) { EXPECT_FLOAT_EQ(r.params.vad_max_speech_duration_s, 3.4e38f); }},
      {"keep cut to step", {"-m", "a", "--step", "5000", "--keep", "9000"},
       [](const command_line_result& r) { EXPECT_EQ(r.params.keep_ms, 5000); }},
      {"length raised to step", {"-m", "a", "--step", "5000", "--length", "2000"},
       [](const command_line_result& r) {
         // A window cannot be shorter than its step, so 2000 becomes 5000. That is one step per
         // window, and steps_per_final does not go below 1: three steps give 2, while two steps
         // and one step both give 1.
         EXPECT_EQ(r.params.length_ms, 5000);
         EXPECT_EQ(r.steps_per_final, 1);
       }},
      {"Q = 3", {"-m", "a", "--step", "3000", "--length", "9000"}, [](const command_line_result& r) { EXPECT_EQ(r.steps_per_final, 2); }},
      {"Q = 2", {"-m", "a", "--step", "3000", "--length", "6000"}, [](const command_line_result& r) { EXPECT_EQ(r.steps_per_final, 1); }},
      {"keep 0 and length 0 are accepted", {"-m", "a", "--keep", "0", "--length", "0"},
       [](const command_line_result& r) {
         // Zero is a valid length on input but is then raised to the default step of 3000, while a
         // keep of zero stays as it is.
         EXPECT_EQ(r.params.keep_ms, 0);
         EXPECT_EQ(r.params.length_ms, 3000);
       }},
      {"empty language stays empty", {"-m", "a", "-l", ""}, [](const command_line_result& r) { EXPECT_EQ(r.params.language, ""); }},
      {"the largest values each setting runs with",
       {"-m", "a", "-t", "512", "--step", "3600000", "--length", "3600000", "--keep", "3600000", "--vad-threshold",
        "1", "--vad-min-speech-duration-ms", "60000", "--vad-min-silence-duration-ms", "60000",
        "--vad-speech-pad-ms", "60000", "--vad-samples-overlap", "3600", "--vad-max-speech-duration-s", "1e38"},
       [](const command_line_result& r) {
         // These limits are inclusive; the refusal test below goes just past most of them, as with
         // 513 threads. The step has to be at its largest too, or keep would be cut down to it.
         EXPECT_EQ(r.params.n_threads, 512);
         EXPECT_EQ(r.params.step_ms, 3600000);
         EXPECT_EQ(r.params.length_ms, 3600000);
         EXPECT_EQ(r.params.keep_ms, 3600000);
         EXPECT_FLOAT_EQ(r.params.vad_threshold, 1.0f);
         EXPECT_EQ(r.params.vad_speech_pad_ms, 60000);
         EXPECT_FLOAT_EQ(r.params.vad_samples_overlap, 3600.0f);
         EXPECT_FLOAT_EQ(r.params.vad_max_speech_duration_s, 1e38f);
       }},
      {"the smallest", {"-m", "a", "--vad-threshold", "0", "--vad-samples-overlap", "0", "--vad-speech-pad-ms", "0"},
       [](const command_line_result& r) {
         // Zero is the inclusive lower end for these three, unlike the step and the thread count,
         // where it is refused.
         EXPECT_FLOAT_EQ(r.params.vad_threshold, 0.0f);
         EXPECT_FLOAT_EQ(r.params.vad_samples_overlap, 0.0f);
         EXPECT_EQ(r.params.vad_speech_pad_ms, 0);
       }},
  };
  for (const accepted_case& c : cases) {
    SCOPED_TRACE(c.name);
    const command_line_result result = parse(c.args);
    // The check reads settings that mean something only after an accepted line, so a refusal ends
    // the test here, and the trace names the case.
    ASSERT_TRUE(result.proceed);
    c.check(result);
  }
}

TEST(CommandLine, EndsTheRunWithItsStatus) {
  // Help ends the run with status 0 even without a model, and before "--bogus" after it is looked
  // at. The rest are errors with status 1: a missing or empty model, a stray argument, the
  // "--step=3000" form, text that is no number, and numbers too large for their type, such as
  // 99999999999 threads or a threshold of 1e39.
  const struct {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{}, 1},
      {{"-m"}, 1},
      {{"-m", "model.bin", "extra"}, 1},
      {{"-m", "a", "--step=3000"}, 1},
      {{"-m", ""}, 1},
      {{"-t", "3", "-h"}, 0},
      {{"--help", "--bogus"}, 0},
      {{"-m", "a", "--step", "abc"}, 1},
      {{"-m", "a", "--threads", "99999999999"}, 1},
      {{"-m", "a", "--vad-threshold", "1e39"}, 1},
      {{"-m", "a", "--vad-threshold", "x"}, 1},
      {{"-m", "a", "--step", "0"}, 1},
      {{"-m", "a", "--step", "-5"}, 1},
      {{"-m", "a", "--keep", "-1"}, 1},
      {{"-m", "a", "--length", "-1"}, 1},
      {{"-m", "a", "-t", "0"}, 1},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    const command_line_result result = parse(c.args);
    // proceed is false for help as well as for errors, so only the status tells the two apart.
    EXPECT_FALSE(result.proceed);
    EXPECT_EQ(result.exit_status, c.status);
  }
}

TEST(CommandLine, ValuesNoRunSurvivesAreRefusedNamingTheOptionAndTheValue) {
  // The range message is matched only up to "from", so the limits that follow it are not pinned
  // here.
  const std::string out_of_range = " (must be from ";
  const std::string not_finite = " is not a finite single-precision number";
  const struct {
    const char* option;
    const char* value;
    // A reference to one of the two strings above, which must outlive the table.
    const std::string& reason;
  } cases[] = {
      {"-t", "513", out_of_range},
      {"--step", "3600001", out_of_range},
      {"--length", "3600001", out_of_range},
      {"--keep", "3600001", out_of_range},
      {"--vad-threshold", "1.01", out_of_range},
      {"--vad-threshold", "-0.01", out_of_range},
      {"--vad-threshold", "nan", not_finite},
      {"--vad-threshold", "inf", not_finite},
      {"--vad-min-speech-duration-ms", "60001", out_of_range},
      {"--vad-min-silence-duration-ms", "-1", out_of_range},
      {"--vad-speech-pad-ms", "60001", out_of_range},
      {"--vad-samples-overlap", "3600.5", out_of_range},
      {"--vad-samples-overlap", "-inf", not_finite},
      {"--vad-max-speech-duration-s", "inf", not_finite},
      {"--vad-max-speech-duration-s", "NaN", not_finite},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " " + c.value);
    std::string diagnostics;
    // The model is given and valid in form, so the value under test is the only thing that can be
    // refused.
    const command_line_result result = parse({"-m", "a", c.option, c.value}, &diagnostics);
    EXPECT_FALSE(result.proceed);
    EXPECT_EQ(result.exit_status, 1);
    // rfind from position 0 finds the text only at the very start, so this is a starts-with test:
    // the error must come first, with the option and the value as typed.
    EXPECT_EQ(diagnostics.rfind(std::string("error: invalid value for ") + c.option + ": '" + c.value + "'" + c.reason, 0),
              0u)
        << diagnostics;
    // Exactly one newline means one message, with no usage text or second error after it.
    EXPECT_EQ(std::count(diagnostics.begin(), diagnostics.end(), '\n'), 1) << diagnostics;
  }
}

TEST(CommandLine, TheCommitPolicyIsTheWindowUnlessAgreementIsAskedFor) {
  EXPECT_EQ(parse({"-m", "a"}).params.commit, commit_policy::window);
  EXPECT_EQ(parse({"-m", "a", "--commit", "window"}).params.commit, commit_policy::window);
  const command_line_result agreement = parse({"-m", "a", "--commit", "agreement", "--step", "1000"});
  EXPECT_TRUE(agreement.proceed);
  EXPECT_EQ(agreement.params.commit, commit_policy::agreement);
  // The name must match whole and in lower case. An empty value is refused here, though an empty
  // language is accepted.
  for (const char* value : {"Agreement", "", "agree"}) {
    SCOPED_TRACE(value);
    std::string diagnostics;
    const command_line_result refused = parse({"-m", "a", "--commit", value}, &diagnostics);
    EXPECT_FALSE(refused.proceed);
    EXPECT_EQ(refused.exit_status, 1);
    // The whole output is compared, so the message must also be the only thing said.
    EXPECT_EQ(diagnostics, std::string("error: invalid value for --commit: '") + value +
                               "' (must be window or agreement)\n");
  }
}

// The rule is the hardware count less two, kept between 4 and 8: 7 gives 5, 9 gives 7, 64 gives 8.
// The standard library reports 0 when the count is unknown, and an unsigned 0 less two would wrap
// to a huge number and give 8, so 0 must come out as 4.
TEST(CommandLine, DefaultThreadCountFollowsTheHardware) {
  const struct {
    unsigned hardware;
    int32_t threads;
  } cases[] = {{0, 4}, {1, 4}, {6, 4}, {7, 5}, {8, 6}, {9, 7}, {10, 8}, {64, 8}};
  for (const auto& c : cases) {
    EXPECT_EQ(default_thread_count(c.hardware), c.threads) << "hardware threads " << c.hardware;
  }
}

}  // namespace
