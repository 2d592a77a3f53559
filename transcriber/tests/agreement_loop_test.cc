#include "agreement_loop.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "event_lines.h"
#include "said_words.h"

namespace {

// Stands in for the recogniser: one scripted answer per pass (the last one
// repeats), given the window it is asked about; none for a failed pass.
struct ScriptedWords {
  std::vector<std::function<std::optional<words_pass>(const pass_request&)>> answers;
  std::vector<pass_request> requests;
  std::vector<float> first_samples;

  std::optional<words_pass> operator()(const pass_request& request) {
    requests.push_back(request);
    first_samples.push_back(request.samples[0]);
    return answers[std::min(requests.size() - 1, answers.size() - 1)](request);
  }
};

// An answer: `words` (from said()) in the window the loop asked about, with `pauses`.
std::function<std::optional<words_pass>(const pass_request&)> hears(std::vector<timed_word> words,
                                                                      std::vector<speech_pause> pauses = {}) {
  return [words, pauses](const pass_request& request) -> std::optional<words_pass> {
    words_pass pass;
    pass.window_start = request.window_start_time;
    pass.window_end = request.window_start_time + static_cast<int64_t>(request.window_samples);
    pass.words = words;
    pass.pauses = pauses;
    pass.language = "en";
    return pass;
  };
}
std::optional<words_pass> fails(const pass_request&) { return std::nullopt; }

window_config agreement_config(int32_t step_ms, int32_t length_ms) {
  transcriber_params params;
  params.step_ms = step_ms;
  params.length_ms = length_ms;
  return make_window_config(params, 1);
}

// Frames of 100 ms whose samples count the samples sent so far.
struct AgreementRun {
  window_config config;
  loop_state state;
  agreement_state policy;
  ScriptedWords recognize;
  int64_t sent = 0;

  explicit AgreementRun(window_config c) : config(c), state(make_loop_state(c)) {}

  std::vector<std::string> feed(int frames, bool then_end = false) {
    testing::internal::CaptureStdout();
    for (int i = 0; i < frames; ++i) {
      std::vector<float> samples(1600);
      for (float& s : samples) s = static_cast<float>(sent++);
      on_agreement_frame(state, policy, config, samples, sent / 16, std::ref(recognize));
    }
    if (then_end) on_agreement_end_of_input(state, policy, config, std::ref(recognize));
    return lines_of(testing::internal::GetCapturedStdout());
  }
};

TEST(AgreementLoop, WorkedExampleAtAOneSecondStep) {
  AgreementRun run(agreement_config(1000, 8000));
  run.recognize.answers = {hears(said("the cat", 0.2)), hears(said("the cat sat on", 0.2)),
                           hears(said("the cat sat on the mat.", 0.2), {pause(2.6, 3.0)})};
  const std::vector<std::string> events = run.feed(30);

  ASSERT_EQ(run.recognize.requests.size(), 3u);
  // Each pass hears all the uncommitted audio, from the same start.
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(run.recognize.requests[i].window_start_time, 0);
    EXPECT_EQ(run.recognize.requests[i].window_samples, (i + 1) * 16000);
  }
  const std::vector<std::string> expected = {
      segment_line(0, 20, 100, " the cat", true),
      segment_line(1, 20, 100, " the cat", false),
      segment_line(2, 100, 200, " sat on", true),
      segment_line(3, 100, 260, " sat on the mat.", false),
  };
  EXPECT_EQ(events, expected);
}

TEST(AgreementLoop, TheNextWindowStartsInThePauseWhereTheAudioWasCut) {
  AgreementRun run(agreement_config(1000, 8000));
  run.recognize.answers = {hears(said("done.", 0.1), {pause(0.5, 1.0)}), hears({})};
  run.feed(20);
  ASSERT_EQ(run.recognize.requests.size(), 2u);
  const int64_t cut = second - pause_margin_samples;
  EXPECT_EQ(run.recognize.requests[1].window_start_time, cut);
  EXPECT_EQ(run.recognize.first_samples[1], static_cast<float>(cut));
  EXPECT_EQ(run.recognize.requests[1].window_samples, static_cast<uint64_t>(2 * second - cut));
}

TEST(AgreementLoop, AWindowNeverOutgrowsItsLength) {
  AgreementRun run(agreement_config(1000, 4000));
  // Words that never agree and no pause.
  int k = 0;
  run.recognize.answers = {[&k](const pass_request& request) {
    return hears(said(k++ % 2 ? "a b c d" : "e f g h", 0.2, 0.2))(request);
  }};
  run.feed(100);
  for (const pass_request& request : run.recognize.requests) EXPECT_LE(request.window_samples, 4u * 16000);
}

TEST(AgreementLoop, AtTheEndWhatTheLastPassHeardIsCommitted) {
  AgreementRun run(agreement_config(1000, 8000));
  // " cold" comes after the model's last timestamp token: committed all the same.
  run.recognize.answers = {hears(said("it got", 0.2)), hears(said("it got cold~", 0.2))};
  const std::vector<std::string> events = run.feed(15, true);
  const std::vector<std::string> expected = {segment_line(0, 20, 100, " it got", true),
                                             segment_line(1, 20, 100, " it got", false),
                                             segment_line(2, 100, 150, " cold", true),
                                             segment_line(3, 100, 140, " cold", false)};
  EXPECT_EQ(events, expected);
  // The half step pending at the end had a pass of its own.
  EXPECT_EQ(run.recognize.requests.size(), 2u);
}

TEST(AgreementLoop, AtTheEndAPassThatCutsInAPauseIsFollowedByOneOverTheRest) {
  // A step longer than the input: its only passes are those at the end.
  AgreementRun run(agreement_config(4000, 8000));
  // The window holds two sentences; the model writes the first only.
  run.recognize.answers = {hears(said("it got cold.", 0.2), {pause(1.6, 2.6)}), hears(said("so we left.", 2.6, 0.3))};
  const std::vector<std::string> events = run.feed(35, true);
  ASSERT_EQ(run.recognize.requests.size(), 2u);
  EXPECT_EQ(run.recognize.requests[1].window_start_time, static_cast<int64_t>(2.6 * second) - pause_margin_samples);
  const std::vector<std::string> expected = {segment_line(0, 20, 140, " it got cold.", false),
                                             segment_line(1, 260, 350, " so we left.", true),
                                             segment_line(2, 260, 350, " so we left.", false)};
  EXPECT_EQ(events, expected);
}

TEST(AgreementLoop, WhenTheLastPassFailsWhatWasProvisionalIsCommitted) {
  AgreementRun run(agreement_config(1000, 8000));
  run.recognize.answers = {hears(said("it got", 0.2)), fails};
  testing::internal::CaptureStdout();
  std::vector<float> samples(1600);
  for (int i = 0; i < 10; ++i) on_agreement_frame(run.state, run.policy, run.config, samples, (i + 1) * 100, std::ref(run.recognize));
  // Half a step pending at the end.
  std::vector<float> half(8000);
  on_agreement_frame(run.state, run.policy, run.config, half, 1500, std::ref(run.recognize));
  on_agreement_end_of_input(run.state, run.policy, run.config, std::ref(run.recognize));
  const std::vector<std::string> events = lines_of(testing::internal::GetCapturedStdout());
  ASSERT_EQ(run.recognize.requests.size(), 2u);
  const std::vector<std::string> expected = {segment_line(0, 20, 100, " it got", true),
                                             segment_line(1, 20, 100, " it got", false)};
  EXPECT_EQ(events, expected);
}

TEST(AgreementLoop, CatchingUpGathersStepsUntilTheWindowIsFull) {
  AgreementRun run(agreement_config(1000, 4000));
  run.recognize.answers = {hears({})};
  std::vector<float> samples(1600);
  testing::internal::CaptureStdout();
  int passes = 0;
  for (int i = 0; i < 120; ++i) {
    passes += on_agreement_frame(run.state, run.policy, run.config, samples, (i + 1) * 100, std::ref(run.recognize),
                                 true);
  }
  testing::internal::GetCapturedStdout();
  // A pass for each full window of 4 s (12 s of audio), not one a step; a
  // window without words is let go but for the margin.
  EXPECT_EQ(passes, 3);
  ASSERT_EQ(run.recognize.requests.size(), 3u);
  for (const pass_request& request : run.recognize.requests) EXPECT_EQ(request.window_samples, 4u * 16000);
  EXPECT_EQ(run.recognize.requests[1].window_start_time, 4 * second - pause_margin_samples);
}

}  // namespace
