/*
 * Checks the filter that drops blank and annotation segments, then the join that puts the
 * remaining texts together with their outer times. The last test adds the withhold flag, with
 * which a final leaves out text the model had not closed with a timestamp.
 */
#include "segment_extraction.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(SegmentExtraction, DropsBlankAndAnnotationSegments) {
  // Brackets must match and enclose something: "***" is a starred note holding one star, while
  // "**" holds nothing and is kept. Spaces, tabs and newlines are trimmed, but "\r" and "\v" count
  // as text.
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
  // Dropped segments do not stretch the times: 60 comes from " Hello" and 300 from " world.", not
  // 0 and 400 from the annotations around them.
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
  // Text is withheld only when the flag is set, words_end is known and unfinished_text is the
  // exact end of the text. Then " Hi. The wor" loses " The wor", and last_t1 falls from 600 to
  // 250.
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

}  // namespace
