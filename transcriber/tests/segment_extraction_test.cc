#include "segment_extraction.h"

#include <gtest/gtest.h>

#include <cstdint>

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

TEST(SegmentExtraction, AFinalLeavesOutTheWordsAfterTheLastTimestamp) {
  const struct {
    const char* what;
    recognized_segment last;
    bool withhold;
    std::string text;
    int64_t last_t1;
    bool withheld;
  } cases[] = {
      {"a cut word after the timestamp", {" Hi. The wor", 0, 600, 250, " The wor"}, true, " Hello Hi.", 250, true},
      {"the same for a partial", {" Hi. The wor", 0, 600, 250, " The wor"}, false, " Hello Hi. The wor", 600, false},
      {"nothing unfinished", {" Hi.", 0, 600, 250, ""}, true, " Hello Hi.", 600, false},
      {"no timestamp after the text", {" Hi. The wor", 0, 600, std::nullopt, " The wor"}, true, " Hello Hi. The wor", 600,
       false},
      {"a tail that is not the text's end", {" Hi. The wor", 0, 600, 250, " Tha"}, true, " Hello Hi. The wor", 600, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const extracted_text text = extract_segments({{" Hello", 0, 100}, c.last}, c.withhold);
    EXPECT_EQ(text.joined_text, c.text);
    EXPECT_EQ(text.last_t1, c.last_t1);
    EXPECT_EQ(text.withheld_unfinished, c.withheld);
  }
  // All the text unfinished: nothing closed to commit, so it is all committed.
  const extracted_text all = extract_segments({{" The wor", 0, 600, 0, " The wor"}}, true);
  EXPECT_EQ(all.joined_text, " The wor");
  EXPECT_FALSE(all.withheld_unfinished);
}

TEST(SegmentExtraction, EventTimes) {
  // Host-clock times in samples: 16000 a second, 160 a hundredth.
  const struct {
    const char* name;
    int64_t first_t0, last_t1;
    int64_t window_start, step_end;
    uint64_t window_samples;
    bool partial;
    int64_t start, end;
    int64_t speech_end;
  } cases[] = {
      {"partial spans the window", 500, 900, 1600000, 1648000, 48000, true, 10000, 10300, 1648000},
      {"final clamped to the window", 150, 3000, 1600000, 1987200, 387200, false, 10150, 12420, 1987200},
      {"start before zero prints 0", 0, 100, -3200, 44800, 48000, true, 0, 280, 12800},
      {"negative segment times count as 0", -50, -10, 160000, 208000, 48000, false, 1000, 1000, 160000},
      {"halves round away from zero", 0, 1, 2000, 50000, 48000, true, 13, 313, 2160},
      {"below zero too", 0, 1, -2000, 46000, 48000, false, 0, 0, -1840},
      {"just under a half rounds down", 0, 1, 1998, 49998, 48000, true, 12, 312, 2158},
      {"end never before start", 300, 100, 0, 48000, 48000, false, 300, 300, 16000},
      {"segment times far beyond the window", INT64_MIN, INT64_MAX, 0, 48000, 48000, false, 0, 300, 48000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const event_times t =
        compute_event_times({"x", c.first_t0, c.last_t1}, c.window_start, c.step_end, c.window_samples, c.partial);
    EXPECT_EQ(t.start, c.start);
    EXPECT_EQ(t.end, c.end);
    EXPECT_EQ(t.speech_end_time, c.speech_end);
  }
}

TEST(SegmentExtraction, HundredthsAreRoundedOnceHalfAwayFromZero) {
  const struct {
    int64_t samples, hundredths;
  } cases[] = {{0, 0},      {79, 0},    {80, 1},      {160, 1},   {239, 1}, {240, 2},
               {-79, 0},    {-80, -1},  {-240, -2},   {27218127999920, 170113300000}};
  for (const auto& c : cases) EXPECT_EQ(hundredths_of(c.samples), c.hundredths) << c.samples;
}

}  // namespace
