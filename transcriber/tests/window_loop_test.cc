#include "window_loop.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "event_lines.h"
#include "sample_rate.h"

namespace {

// Stands in for the recogniser: hands the real reporting code one scripted
// output per pass (the last one repeats) and records what the loop asked for.
struct ScriptedPass {
  std::vector<recognition_output> outputs;
  std::string language = "en";
  std::vector<pass_request> requests;
  std::vector<float> first_samples;  // each window's first sample
  std::vector<float> last_samples;   // and its last

  pass_result operator()(const pass_request& request) {
    requests.push_back(request);
    first_samples.push_back(request.samples[0]);
    last_samples.push_back(request.samples[request.window_samples - 1]);
    const size_t i = std::min(requests.size() - 1, outputs.size() - 1);
    return report_pass(outputs[i], request, language);
  }
};

recognition_output text(const std::string& words, int64_t t0 = 10, int64_t t1 = 100000) {
  return {true, "en", {{words, t0, t1}}};
}
// Text whose words end at `words_end` (hundredths from the window's start), by
// the model's last timestamp; `unfinished` the text after that timestamp.
recognition_output closed_at(const std::string& words, int64_t words_end, const std::string& unfinished = "") {
  recognition_output output = text(words);
  output.segments[0].words_end = words_end;
  output.segments[0].unfinished_text = unfinished;
  return output;
}
const recognition_output no_text = {true, "en", {{"[silence]", 0, 100}}};
const recognition_output failed = {false, "", {}};

window_config config_for(int32_t step_ms, int32_t length_ms, int32_t keep_ms) {
  transcriber_params params;
  params.step_ms = step_ms;
  params.length_ms = length_ms;
  params.keep_ms = keep_ms;
  const int32_t q = length_ms / step_ms;
  return make_window_config(params, q >= 3 ? q - 1 : 1);
}

// Feeds frames of `frame_samples` samples whose values count the samples sent
// so far, with timestamps at the end of each frame measured from `start_ms`.
class Feeder {
 public:
  Feeder(loop_state& state, const window_config& config, ScriptedPass& pass, int64_t start_ms = 0)
      : state_(state), config_(config), pass_(pass), clock_ms_(start_ms) {}

  void frames(int count, size_t frame_samples) {
    for (int i = 0; i < count; ++i) {
      std::vector<float> samples(frame_samples);
      for (float& s : samples) s = static_cast<float>(sent_++);
      clock_ms_ += static_cast<int64_t>(frame_samples) / 16;
      on_frame(state_, config_, samples, clock_ms_, std::ref(pass_));
    }
  }
  void jump_clock(int64_t ms) { clock_ms_ += ms; }

 private:
  loop_state& state_;
  const window_config& config_;
  ScriptedPass& pass_;
  int64_t clock_ms_;
  int64_t sent_ = 0;
};

struct loop_run {
  std::vector<std::string> events;
  std::string diagnostics;
};

template <typename Body>
loop_run capture(Body body) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  body();
  loop_run run;
  run.events = lines_of(testing::internal::GetCapturedStdout());
  run.diagnostics = testing::internal::GetCapturedStderr();
  return run;
}

TEST(WindowLoop, SampleCountsAreTruncatedMilliseconds) {
  const window_config defaults = config_for(3000, 29000, 200);
  EXPECT_EQ(defaults.step_samples, 48000);
  EXPECT_EQ(defaults.length_samples, 464000);
  EXPECT_EQ(defaults.keep_samples, 3200);
  EXPECT_EQ(defaults.max_carry_samples, 419200);
  EXPECT_EQ(defaults.steps_per_final, 8);
  EXPECT_EQ(config_for(1001, 29000, 200).step_samples, 16015);
  // The Node client follows the same rule and checks the same figure.
  int disagreements = 0;
  for (int32_t ms = 1; ms <= 3600000; ++ms) disagreements += samples_for_ms(ms) != int64_t{ms} * 16;
  EXPECT_EQ(disagreements, 23602);
}

TEST(WindowLoop, WorkedExampleWithDefaultSettings) {
  const window_config config = config_for(3000, 29000, 200);
  loop_state state = make_loop_state(config);
  ScriptedPass pass;
  pass.outputs = {text(" hi", 10, 100000)};
  Feeder feed(state, config, pass);
  const loop_run run = capture([&] { feed.frames(480, 1600); });

  ASSERT_EQ(pass.requests.size(), 16u);
  // Times in samples on the host clock (16000 a second).
  const struct {
    int pass;
    int64_t carry;
    int64_t start, step_end;
    bool partial;
  } expected[] = {
      {1, 0, 0, 48000, true},             {2, 48000, 0, 96000, true},         {7, 288000, 0, 336000, true},
      {8, 336000, 0, 384000, false},      {9, 3200, 380800, 432000, true},    {16, 339200, 380800, 768000, false},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE("pass " + std::to_string(e.pass));
    const pass_request& r = pass.requests[static_cast<size_t>(e.pass - 1)];
    EXPECT_EQ(r.window_samples, static_cast<uint64_t>(e.carry + 48000));
    EXPECT_EQ(r.window_start_time, e.start);
    EXPECT_EQ(r.step_end_time, e.step_end);
    EXPECT_EQ(r.is_partial, e.partial);
    EXPECT_EQ(r.segment_index, e.pass - 1);
    // The window holds the carried samples, then exactly one step of new audio.
    EXPECT_EQ(pass.first_samples[static_cast<size_t>(e.pass - 1)], static_cast<float>(e.start));
  }
  ASSERT_EQ(run.events.size(), 16u);
  EXPECT_EQ(run.events[0], segment_line(0, 0, 300, " hi", true));
  EXPECT_EQ(run.events[1], segment_line(1, 0, 600, " hi", true));
  EXPECT_EQ(run.events[6], segment_line(6, 0, 2100, " hi", true));
  EXPECT_EQ(run.events[7], segment_line(7, 10, 2400, " hi", false));
  EXPECT_EQ(run.events[8], segment_line(8, 2380, 2700, " hi", true));
  EXPECT_EQ(run.events[15], segment_line(15, 2390, 4800, " hi", false));
  EXPECT_EQ(run.diagnostics, "");
}

TEST(WindowLoop, EndOfInputHearsWhatIsPendingAndOtherwiseCommitsTheLastPartial) {
  const window_config config = config_for(3000, 29000, 200);
  const struct {
    const char* name;
    int frames;
    std::vector<std::string> after_input;
  } cases[] = {
      {"right after a partial", 60, {segment_line(2, 0, 600, " hi", false)}},
      // One last final pass over the two partial steps and the frame after them.
      {"audio pending", 61, {segment_line(2, 10, 610, " hi", false)}},
      {"no audio at all", 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    loop_state state = make_loop_state(config);
    ScriptedPass pass;
    pass.outputs = {text(" hi")};
    Feeder feed(state, config, pass);
    capture([&] { feed.frames(c.frames, 1600); });
    const loop_run end = capture([&] { on_end_of_input(state, config, std::ref(pass)); });
    EXPECT_EQ(end.events, c.after_input);
    EXPECT_EQ(end.diagnostics, "");
  }
}

TEST(WindowLoop, NothingIsCommittedRightAfterAFinalEvent) {
  const window_config config = config_for(3000, 6000, 200);  // every pass final
  loop_state state = make_loop_state(config);
  ScriptedPass pass;
  pass.outputs = {text(" hi")};
  Feeder feed(state, config, pass);
  const loop_run run = capture([&] {
    feed.frames(60, 1600);
    on_end_of_input(state, config, std::ref(pass));
  });
  ASSERT_EQ(run.events.size(), 2u);
  EXPECT_EQ(run.events[0], segment_line(0, 10, 300, " hi", false));
  EXPECT_EQ(run.events[1], segment_line(1, 290, 600, " hi", false));
}

TEST(WindowLoop, AfterAFinalTheAudioAfterItsWordsGoesOnIntoTheNextWindow) {
  // Finals every second pass; the final's window is the first 6 s. Its words
  // end where the recogniser's timestamp says (hundredths from the window's
  // start); the event's times stay those of the segment.
  struct carry_case {
    const char* what;
    std::optional<int64_t> words_end;
    uint32_t next_window_samples;
  };
  const carry_case cases[] = {
      {"no timestamp after the words: keep only", std::nullopt, 48000 + 3200},
      {"a word cut 2 s before the end: carried from there", 400, 48000 + 32000},
      {"words that end at the window's end: keep", 600, 48000 + 3200},
      {"a timestamp beyond the window: keep", 900, 48000 + 3200},
      {"5 s after the words, more than a cut word: keep", 100, 48000 + 3200},
  };
  for (const carry_case& c : cases) {
    SCOPED_TRACE(c.what);
    const window_config config = config_for(3000, 9000, 200);
    loop_state state = make_loop_state(config);
    ScriptedPass pass;
    recognition_output final_output = text(" one two");
    final_output.segments[0].words_end = c.words_end;
    pass.outputs = {text(" one"), final_output, text(" three")};
    Feeder feed(state, config, pass);
    const loop_run run = capture([&] { feed.frames(90, 1600); });
    ASSERT_EQ(pass.requests.size(), 3u);
    EXPECT_FALSE(pass.requests[1].is_partial);
    EXPECT_EQ(pass.requests[2].window_samples, c.next_window_samples);
    // The carried audio is the end of the final's window, as it was.
    EXPECT_EQ(pass.first_samples[2], static_cast<float>(96000 - (c.next_window_samples - 48000)));
    ASSERT_EQ(run.events.size(), 3u);
    EXPECT_EQ(run.events[1], segment_line(1, 10, 600, " one two", false));
  }
}

TEST(WindowLoop, AtTheEndWhatIsPendingAfterAFinalIsHeardWithWhatItCarried) {
  // The final's words end 2 s before its window does: those 2 s are carried,
  // and the last final pass hears them with the half second pending.
  const window_config config = config_for(3000, 9000, 200);  // steps_per_final 2
  loop_state state = make_loop_state(config);
  ScriptedPass pass;
  // Nothing comes after the last pass: what it has not closed is committed too.
  pass.outputs = {text(" one"), closed_at(" one two", 400), closed_at(" three four", 100, " four")};
  Feeder feed(state, config, pass);
  const loop_run run = capture([&] {
    feed.frames(65, 1600);
    on_end_of_input(state, config, std::ref(pass));
  });
  ASSERT_EQ(pass.requests.size(), 3u);
  EXPECT_FALSE(pass.requests[2].is_partial);
  EXPECT_TRUE(pass.requests[2].closes_input);
  EXPECT_EQ(pass.requests[2].window_samples, 32000u + 8000u);
  EXPECT_EQ(pass.first_samples[2], 64000.0f);
  EXPECT_EQ(run.events, (std::vector<std::string>{segment_line(0, 0, 300, " one", true),
                                                 segment_line(1, 10, 600, " one two", false),
                                                 segment_line(2, 410, 650, " three four", false)}));
}

TEST(WindowLoop, WordsAFinalLeavesOutAreCarriedWhateverTheirLength) {
  // The final's last timestamp is 5 s before its window's end, with text after
  // it: the final stops there and all 5 s go into the next window, more than
  // the rest of a cut word, which would otherwise be carried.
  const window_config config = config_for(3000, 9000, 200);  // steps_per_final 2
  loop_state state = make_loop_state(config);
  ScriptedPass pass;
  pass.outputs = {text(" one"), closed_at(" one. two three", 100, " two three"), text(" two three four")};
  Feeder feed(state, config, pass);
  const loop_run run = capture([&] { feed.frames(90, 1600); });
  ASSERT_EQ(pass.requests.size(), 3u);
  EXPECT_EQ(pass.requests[2].window_samples, 80000u + 48000u);
  EXPECT_EQ(run.events[1], segment_line(1, 10, 100, " one.", false));
}

TEST(WindowLoop, AWindowThatCarriesAudioFromAFinalDoesNotRepeatItsLastWords) {
  const window_config config = config_for(3000, 6000, 200);  // every pass final
  loop_state state = make_loop_state(config);
  ScriptedPass pass;
  pass.outputs = {text(" what your country"), text(" country can do"), text(" for you")};
  Feeder feed(state, config, pass);
  const loop_run run = capture([&] { feed.frames(90, 1600); });
  EXPECT_EQ(pass.requests[1].committed_text, " what your country");
  EXPECT_EQ(run.events, (std::vector<std::string>{segment_line(0, 10, 300, " what your country", false),
                                                 segment_line(1, 290, 600, " can do", false),
                                                 segment_line(2, 590, 900, " for you", false)}));
  // A window after a gap in the audio carries nothing of the final before it.
  loop_state fresh = make_loop_state(config);
  fresh.last_final_text = " what your country";
  fresh.last_final_window_end = 48000;
  ScriptedPass later;
  later.outputs = {text(" country roads")};
  Feeder after_gap(fresh, config, later, 10000);
  const loop_run gap = capture([&] { after_gap.frames(30, 1600); });
  EXPECT_EQ(later.requests[0].committed_text, "");
  EXPECT_EQ(gap.events, std::vector<std::string>{segment_line(0, 1010, 1300, " country roads", false)});
}

TEST(WindowLoop, AFinalPassWithoutTextKeepsTheWindowAndThePartial) {
  const window_config config = config_for(3000, 9000, 200);  // steps_per_final 2
  loop_state state = make_loop_state(config);
  ScriptedPass pass;
  pass.outputs = {text(" one"), no_text, text(" three")};
  Feeder feed(state, config, pass);
  const loop_run run = capture([&] {
    feed.frames(90, 1600);
    on_end_of_input(state, config, std::ref(pass));
  });
  ASSERT_EQ(pass.requests.size(), 3u);
  EXPECT_FALSE(pass.requests[1].is_partial);
  // The empty final pass cut nothing: the third window carries both earlier steps.
  EXPECT_EQ(pass.requests[2].window_samples, 144000u);
  EXPECT_EQ(pass.requests[2].segment_index, 1);
  EXPECT_EQ(run.events, (std::vector<std::string>{segment_line(0, 0, 300, " one", true),
                                                 segment_line(1, 0, 900, " three", true),
                                                 segment_line(2, 0, 900, " three", false)}));
}

TEST(WindowLoop, TheCarriedAudioStopsAtItsMaximum) {
  // Final passes without text cut nothing, so the previous window keeps growing;
  // the carry does not: every window holds at most max_carry + one step.
  const window_config config = config_for(3000, 9000, 200);
  loop_state state = make_loop_state(config);
  ScriptedPass pass;
  pass.outputs = {no_text};
  Feeder feed(state, config, pass);
  capture([&] { feed.frames(300, 1600); });
  ASSERT_EQ(pass.requests.size(), 10u);
  for (size_t i = 0; i < pass.requests.size(); ++i) {
    const uint64_t carry = std::min<uint64_t>(i * 48000, static_cast<uint64_t>(config.max_carry_samples));
    EXPECT_EQ(pass.requests[i].window_samples, carry + 48000) << "pass " << i;
    // The carried samples are the ones right before the step.
    EXPECT_EQ(pass.first_samples[i], static_cast<float>((i + 1) * 48000 - (carry + 48000))) << "pass " << i;
  }
}

TEST(WindowLoop, AFailedPassReportsAndTheLoopGoesOn) {
  const window_config config = config_for(3000, 29000, 200);
  loop_state state = make_loop_state(config);
  ScriptedPass pass;
  pass.outputs = {text(" one"), failed, text(" three")};
  Feeder feed(state, config, pass);
  const loop_run run = capture([&] { feed.frames(90, 1600); });
  EXPECT_EQ(run.diagnostics, "{\"type\":\"error\",\"message\":\"Transcription failed\"}\n");
  EXPECT_EQ(state.pass_count, 3);
  EXPECT_EQ(pass.requests[2].window_samples, 144000u);
  EXPECT_EQ(run.events, (std::vector<std::string>{segment_line(0, 0, 300, " one", true),
                                                 segment_line(1, 0, 900, " three", true)}));
}

TEST(WindowLoop, OneStepPerFrameWhateverTheFrameHolds) {
  const window_config config = config_for(3000, 29000, 200);
  loop_state state = make_loop_state(config);
  ScriptedPass pass;
  pass.outputs = {text(" hi")};
  Feeder feed(state, config, pass);
  capture([&] { feed.frames(1, 960000); });
  ASSERT_EQ(pass.requests.size(), 1u);
  EXPECT_EQ(pass.requests[0].window_samples, 48000u);
  EXPECT_EQ(state.pending_audio.size(), 912000u);
  EXPECT_EQ(state.pending_start_time, 48000);

  capture([&] { feed.frames(1, 1600); });
  ASSERT_EQ(pass.requests.size(), 2u);
  EXPECT_EQ(pass.requests[1].step_end_time, 96000);
  EXPECT_EQ(pass.first_samples[1], 0.0f);  // the whole first window is carried

  // The end hears one more step; what the long frame left beyond it is not
  // transcribed, and the end says so.
  const loop_run end = capture([&] { on_end_of_input(state, config, std::ref(pass)); });
  ASSERT_EQ(pass.requests.size(), 3u);
  EXPECT_EQ(pass.requests[2].window_samples, 144000u);
  EXPECT_EQ(end.events, std::vector<std::string>{segment_line(2, 10, 900, " hi", false)});
  EXPECT_EQ(end.diagnostics,
            "warning: 51.100 s of audio at the end of the input was not transcribed: each frame allows one step "
            "(3.000 s), and frames longer than a step left this behind; send frames of at most one step\n");
}

TEST(WindowLoop, LeftoverAudioContinuesFromTheStepEndAfterAnyPass) {
  const struct {
    const char* name;
    int32_t length_ms;
  } cases[] = {
      {"after a partial", 29000},
      // The speech ended 0.11 s into the window, but the audio left pending
      // still begins where the step ended.
      {"after a final", 6000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const window_config config = config_for(3000, c.length_ms, 200);
    loop_state state = make_loop_state(config);
    ScriptedPass pass;
    pass.outputs = {text(" hi", 10, 11)};
    Feeder feed(state, config, pass);
    // Frames of 5000 samples: the tenth leaves 2000 samples (0.125 s) pending.
    capture([&] { feed.frames(10, 5000); });
    EXPECT_EQ(state.pending_audio.size(), 2000u);
    // Half a millisecond (8 samples) early: the first frame of 312.5 ms was stamped 312 ms.
    EXPECT_EQ(state.pending_start_time, 48000 - 8);
  }
}

TEST(WindowLoop, TheTimeBaseComesFromAFrameOnlyWhenNothingIsPending) {
  const window_config config = config_for(3000, 29000, 200);
  loop_state state = make_loop_state(config);
  ScriptedPass pass;
  pass.outputs = {text(" hi")};
  Feeder feed(state, config, pass, 3400);
  capture([&] { feed.frames(1, 1600); });
  EXPECT_EQ(state.pending_start_time, 54400);  // a frame ending at 3.5 s

  feed.jump_clock(10000);  // ignored: audio is pending
  capture([&] { feed.frames(29, 1600); });
  ASSERT_EQ(pass.requests.size(), 1u);
  EXPECT_EQ(pass.requests[0].window_start_time, 54400);

  feed.jump_clock(10000);  // noticed: nothing was pending
  capture([&] { feed.frames(30, 1600); });
  ASSERT_EQ(pass.requests.size(), 2u);
  EXPECT_EQ(pass.requests[1].step_end_time, 470400);
}

TEST(WindowLoop, PendingAudioIsBoundedOldestFirstWithAnExactTimeBase) {
  // Three minute-long frames: the third goes past the bound. With a 3 s window
  // the pass before the drop is final (with keep 0 it carries nothing on); with
  // a 4 s window it is partial and its window would be carried into the next.
  for (const int32_t length_ms : {3000, 4000}) {
    SCOPED_TRACE("length " + std::to_string(length_ms) + " ms");
    const window_config config = config_for(1000, length_ms, 0);
    ASSERT_EQ(config.max_pending_samples, 2 * 960000 + 16000 + config.length_samples);
    loop_state state = make_loop_state(config);
    ScriptedPass pass;
    pass.outputs = {text(" hi")};
    Feeder feed(state, config, pass);
    const loop_run run = capture([&] { feed.frames(3, 960000); });
    EXPECT_EQ(static_cast<int64_t>(state.pending_audio.size()), config.max_pending_samples - config.step_samples);
    const std::string warning = "warning: audio arrives faster than it can be transcribed";
    EXPECT_EQ(run.diagnostics.find(warning), 0u);

    // Each sample's value is its index in the stream, so its time is value / 16000.
    // The window after the drop starts after the gap and carries nothing from before it.
    ASSERT_EQ(pass.requests.size(), 3u);
    EXPECT_EQ(pass.requests[1].is_partial, length_ms == 4000);
    const pass_request& after_gap = pass.requests.back();
    const float first_after_gap = pass.first_samples.back();
    EXPECT_EQ(first_after_gap, static_cast<float>(3 * 960000 - config.max_pending_samples));
    EXPECT_EQ(after_gap.window_samples, static_cast<uint64_t>(config.step_samples));
    EXPECT_EQ(after_gap.window_start_time, static_cast<int64_t>(first_after_gap));
    EXPECT_EQ(state.pending_start_time, static_cast<int64_t>(state.pending_audio.front()));

    const loop_run later = capture([&] { feed.frames(1, 1600); });
    EXPECT_EQ(later.diagnostics.find(warning), std::string::npos) << "said more than once";
  }
}

TEST(WindowLoop, BacklogsOfMinuteLongFramesLoseNothing) {
  const struct {
    const char* name;
    std::vector<std::pair<int, size_t>> frames;  // (count, samples) in order
  } cases[] = {
      {"a minute, then ten seconds", {{1, 960000}, {1, 160000}}},
      {"minutes alternating with live audio",
       {{1, 960000}, {600, 1600}, {1, 960000}, {600, 1600}, {1, 960000}, {600, 1600}}},
      // Two steps taken leave 2 x 960000 - 2 x 48000 pending; 608000 more is
      // exactly the bound of 2 x 960000 + 48000 + 464000 samples.
      {"landing exactly on the bound", {{2, 960000}, {1, 608000}, {1, 1600}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const window_config config = config_for(3000, 29000, 200);
    loop_state state = make_loop_state(config);
    ScriptedPass pass;
    pass.outputs = {no_text};
    Feeder feed(state, config, pass);
    const loop_run run = capture([&] {
      for (const auto& [count, samples] : c.frames) feed.frames(count, samples);
    });
    EXPECT_EQ(run.diagnostics, "");
    // Every step took the samples right after the previous one: nothing was dropped.
    for (size_t i = 0; i < pass.requests.size(); ++i) {
      EXPECT_EQ(pass.last_samples[i], static_cast<float>((i + 1) * 48000 - 1)) << "pass " << i;
    }
  }
}

TEST(WindowLoop, EventTimesAreExactForAnyFramingOfALongRun) {
  // Ten minutes on an epoch-millisecond clock. Steps of 3005 ms end on half
  // hundredths, so every other event time is a tie that must round the same
  // way however the audio was cut into frames.
  const window_config config = config_for(3005, 29000, 200);
  const auto events_of = [&](size_t frame_samples) {
    loop_state state = make_loop_state(config);
    ScriptedPass pass;
    pass.outputs = {text(" hi", 13, 100000)};
    Feeder feed(state, config, pass, 1765000000000);
    return capture([&] { feed.frames(static_cast<int>(600 * 16000 / frame_samples), frame_samples); }).events;
  };
  const std::vector<std::string> reference = events_of(1600);
  ASSERT_EQ(reference.size(), 199u);
  EXPECT_EQ(reference[0], segment_line(0, 176500000000, 176500000301, " hi", true));
  EXPECT_EQ(reference[1], segment_line(1, 176500000000, 176500000601, " hi", true));
  for (const size_t frame_samples : {80u, 48080u}) {
    SCOPED_TRACE(std::to_string(frame_samples) + "-sample frames");
    EXPECT_EQ(events_of(frame_samples), reference);
  }
}

TEST(WindowLoop, DetectedLanguageIsReportedForAuto) {
  const window_config config = config_for(3000, 6000, 200);
  loop_state state = make_loop_state(config);
  ScriptedPass pass;
  pass.language = "auto";
  pass.outputs = {{true, "de", {{" Hallo", 0, 100}}}, {true, "", {{" ?", 0, 100}}}};
  Feeder feed(state, config, pass);
  const loop_run run = capture([&] { feed.frames(60, 1600); });
  ASSERT_EQ(run.events.size(), 2u);
  EXPECT_EQ(run.events[0], segment_line(0, 0, 100, " Hallo", false, "de"));
  EXPECT_EQ(run.events[1], segment_line(1, 280, 380, " ?", false, ""));
}

}  // namespace

TEST(WindowLoop, FramesStampedOffTheClockAreDroppedAndSaidOnce) {
  const window_config config = config_for(1000, 3000, 200);
  struct stamp_case {
    const char* name;
    int64_t timestamp_ms;
    bool kept;
  };
  // Each frame holds a second: the smallest stamp puts its first sample at the clock's zero.
  const stamp_case cases[] = {
      {"the largest", max_timestamp_ms, true},
      {"the smallest", 1000, true},
      {"one past the largest", max_timestamp_ms + 1, false},
      {"a millisecond short of its own length", 999, false},
      {"zero", 0, false},
      {"negative", -5000, false},
      {"the most negative the range once took", -max_timestamp_ms, false},
      {"INT64_MAX", INT64_MAX, false},
      {"INT64_MIN", INT64_MIN, false},
  };
  for (const stamp_case& c : cases) {
    loop_state state = make_loop_state(config);
    ScriptedPass pass;
    pass.outputs = {text(" hi", 0, 50)};
    const std::vector<float> step(16000, 0.1F);
    const loop_run run = capture([&] {
      on_frame(state, config, step, c.timestamp_ms, std::ref(pass));
      on_frame(state, config, step, c.timestamp_ms, std::ref(pass));
    });
    if (c.kept) {
      ASSERT_EQ(pass.requests.size(), 2u) << c.name;
      EXPECT_EQ(pass.requests[0].step_end_time, c.timestamp_ms * 16) << c.name;
      EXPECT_EQ(run.diagnostics, "") << c.name;
      continue;
    }
    EXPECT_EQ(pass.requests.size(), 0u) << c.name;
    EXPECT_TRUE(state.pending_audio.empty()) << c.name;
    EXPECT_TRUE(run.events.empty()) << c.name;
    EXPECT_EQ(run.diagnostics, "warning: dropped a frame stamped " + std::to_string(c.timestamp_ms) +
                                   " ms holding 16000 samples: a frame's audio must lie from the clock's zero to "
                                   "144115188075855871 ms, its timestamp the time just after its last sample\n")
        << c.name;
  }
}
