#include "segment_extraction.h"

#include <gtest/gtest.h>

namespace {

TEST(SegmentExtraction, DropsBlankAndAnnotationSegments) {
  const struct {
    std::string text;
    bool dropped;
  } cases[] = {
      {"", true},
      {" \t\n", true},
      {"[noise]", true},
      {" (music)\n", true},
      {"*sigh*", true},
      {"***", true},
      {"(a)", true},
      {"(music)\r", false},
      {"**", false},
      {"*", false},
      {"(", false},
      {"[", false},
      {"(a]", false},
      {"\v", false},
      {" Hello", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_blank_or_annotation(c.text), c.dropped) << "text: '" << c.text << "'";
  }
}

TEST(SegmentExtraction, JoinsAcceptedTextsUnchangedWithTheirOuterTimes) {
  const extracted_text joined =
      extract_segments({{"[noise]", 0, 50}, {" Hello", 60, 120}, {"", 130, 140}, {" world.", 150, 300}, {"*sigh*", 310, 400}});
  EXPECT_EQ(joined.joined_text, " Hello world.");
  EXPECT_EQ(joined.first_t0, 60);
  EXPECT_EQ(joined.last_t1, 300);

  const extracted_text nothing = extract_segments({{"[noise]", 0, 50}, {" (music)\n", 0, 1}, {"*sigh*", 2, 3}});
  EXPECT_EQ(nothing.joined_text, "");
  EXPECT_EQ(nothing.first_t0, 0);
  EXPECT_EQ(nothing.last_t1, 0);
}

TEST(SegmentExtraction, EventTimes) {
  const struct {
    const char* name;
    int64_t first_t0, last_t1;
    double window_start, step_end;
    uint64_t window_samples;
    bool partial;
    int64_t start, end;
    double speech_end;
  } cases[] = {
      {"partial spans the window", 500, 900, 100.0, 103.0, 48000, true, 10000, 10300, 103.0},
      {"final clamped to the window", 150, 3000, 100.0, 124.2, 387200, false, 10150, 12420, 124.2},
      {"start before zero prints 0", 0, 100, -0.2, 2.8, 48000, true, 0, 280, 0.8},
      {"negative segment times count as 0", -50, -10, 10.0, 13.0, 48000, false, 1000, 1000, 10.0},
      {"halves round away from zero", 0, 1, 0.125, 3.125, 48000, true, 13, 313, 0.135},
      {"end never before start", 300, 100, 0.0, 3.0, 48000, false, 300, 300, 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const event_times t =
        compute_event_times({"x", c.first_t0, c.last_t1}, c.window_start, c.step_end, c.window_samples, c.partial);
    EXPECT_EQ(t.start, c.start);
    EXPECT_EQ(t.end, c.end);
    EXPECT_NEAR(t.speech_end_time, c.speech_end, 1e-9);
  }
}

}  // namespace
