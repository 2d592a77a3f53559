/*
 * Checks how settings become the library's whisper_full_params and how one pass over a window of
 * samples becomes a recognition_output. The first test only converts settings and needs no model.
 * The others load a model, run recognize_window over two seconds of zeros and free the context;
 * the words come from the test model, not from the audio.
 */
#include "recognizer.h"

#include <gtest/gtest.h>
#include <whisper.h>

#include <optional>
#include <string>
#include <vector>

#include "murmurline_harness.h"

namespace {

TEST(PassParameters, EverySettingReachesTheLibrary) {
  transcriber_params params;
  // No two of these numbers are equal, so a value copied into the wrong field fails that field's
  // check.
  params.n_threads = 3;
  params.translate = true;
  params.language = "auto";
  params.vad_model_path = "vad.bin";
  params.vad_threshold = 0.25f;
  params.vad_min_speech_duration_ms = 111;
  params.vad_min_silence_duration_ms = 222;
  params.vad_max_speech_duration_s = 12.5f;
  params.vad_speech_pad_ms = 33;
  params.vad_samples_overlap = 0.4f;
  // The library's struct holds language and vad_model_path as bare pointers, so params has to stay
  // alive while p is read.
  const whisper_full_params p = pass_parameters(params);
  EXPECT_EQ(p.strategy, WHISPER_SAMPLING_GREEDY);
  EXPECT_EQ(p.n_threads, 3);
  EXPECT_TRUE(p.translate);
  EXPECT_STREQ(p.language, "auto");
  // Nothing above asks for these; the conversion supplies them. no_context keeps the text of an
  // earlier pass from prompting this one, and single_segment fits the tests below, which expect
  // one segment per pass.
  EXPECT_TRUE(p.no_context);
  EXPECT_TRUE(p.single_segment);
  EXPECT_FALSE(p.print_progress);
  EXPECT_FALSE(p.print_realtime);
  EXPECT_FALSE(p.print_special);
  EXPECT_TRUE(p.vad);
  EXPECT_STREQ(p.vad_model_path, "vad.bin");
  EXPECT_FLOAT_EQ(p.vad_params.threshold, 0.25f);
  EXPECT_EQ(p.vad_params.min_speech_duration_ms, 111);
  EXPECT_EQ(p.vad_params.min_silence_duration_ms, 222);
  EXPECT_FLOAT_EQ(p.vad_params.max_speech_duration_s, 12.5f);
  EXPECT_EQ(p.vad_params.speech_pad_ms, 33);
  EXPECT_FLOAT_EQ(p.vad_params.samples_overlap, 0.4f);

  // Without a VAD model the library's VAD stays off, its settings at the defaults.
  const transcriber_params defaults;
  const whisper_full_params plain = pass_parameters(defaults);
  const whisper_full_params library = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  EXPECT_FALSE(plain.translate);
  EXPECT_STREQ(plain.language, "en");
  EXPECT_FALSE(plain.vad);
  // This compares the pointers, not their text: an empty string in place of the library's own
  // default would fail here.
  EXPECT_EQ(plain.vad_model_path, library.vad_model_path);
  EXPECT_FLOAT_EQ(plain.vad_params.threshold, library.vad_params.threshold);
  // The library's temperature fallback, unless asked for greedy decoding alone.
  EXPECT_FLOAT_EQ(plain.temperature, 0.0f);
  // The library retries a decode that fails its quality checks at 0.2, 0.4 and so on up to 1.0. An
  // increment of 0 leaves the one try at temperature 0.
  EXPECT_FLOAT_EQ(plain.temperature_inc, 0.2f);
  transcriber_params greedy;
  greedy.temperature_fallback = false;
  EXPECT_FLOAT_EQ(pass_parameters(greedy).temperature_inc, 0.0f);
}

TEST(RecognizeWindow, AFailedPassGivesNothingNotThePreviousPassesText) {
  transcriber_params params;
  params.model_path = english_model();
  params.n_threads = 1;
  // Both passes share this context on purpose: the library keeps a pass's segments in it, so the
  // failing second pass could still find " Hello world." there.
  whisper_context* context = load_whisper_model(params);
  ASSERT_NE(context, nullptr);
  const std::vector<float> silence(32000, 0.0f);

  const recognition_output good = recognize_window(context, params, silence.data(), silence.size());
  EXPECT_TRUE(good.succeeded);
  ASSERT_EQ(good.segments.size(), 1u);
  EXPECT_EQ(good.segments[0].text, " Hello world.");

  // The library fails this pass itself: it cannot open the VAD model.
  params.vad_model_path = temp_file("no-such-vad.bin");
  const recognition_output failed = recognize_window(context, params, silence.data(), silence.size());
  // Both are checked because empty segments alone would not tell a failed pass from one that heard
  // nothing.
  EXPECT_FALSE(failed.succeeded);
  EXPECT_TRUE(failed.segments.empty());
  free_whisper_model(context);
}

// A published model writes a word that the window's end cut after its last
// timestamp: that text is unfinished, and the words end at the timestamp, so
// that a final leaves it out and the next window hears the cut word whole.
TEST(RecognizeWindow, TextAfterTheLastTimestampIsUnfinished) {
  // The model's 0.5 s comes back as 50, in hundredths. In the second case " wor" follows that
  // timestamp: it stays in the text, is named again as unfinished, and does not move words_end.
  const struct {
    const char* model;
    std::vector<std::string> text_after_end;
    std::string text;
    std::optional<int64_t> words_end;
    std::string unfinished_text;
  } cases[] = {
      {"words-end-at-half.bin", {}, " Hello", 50, ""},
      {"text-after-last-timestamp.bin", {" wor"}, " Hello wor", 50, " wor"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    transcriber_params params;
    params.n_threads = 1;
    params.model_path = temp_file(c.model);
    ASSERT_TRUE(write_test_model(params.model_path, test_model_shape(), {{" Hello"}, 0.0, 0.5, "en"}, c.text_after_end));
    whisper_context* context = load_whisper_model(params);
    ASSERT_NE(context, nullptr);
    const std::vector<float> silence(32000, 0.0f);
    const recognition_output output = recognize_window(context, params, silence.data(), silence.size());
    // Freed before the assertions, which leave the test when they fail and would leak it. The
    // output is read afterwards, so it must not point into the context.
    free_whisper_model(context);
    ASSERT_TRUE(output.succeeded);
    ASSERT_EQ(output.segments.size(), 1u);
    EXPECT_EQ(output.segments[0].text, c.text);
    EXPECT_EQ(output.segments[0].words_end, c.words_end);
    EXPECT_EQ(output.segments[0].unfinished_text, c.unfinished_text);
  }
}

}  // namespace
