/*
 * Runs without_repeated_words over a table of committed text and the text that follows it,
 * expecting the opening words that repeat the committed ending to be gone.
 */
#include "repeated_words.h"

#include <gtest/gtest.h>

TEST(RepeatedWords, WordsTheLastFinalEndedWithAreNotCommittedAgain) {
  // In the three-word case no run of one to three closing words matches the opening: "four" is not
  // "one", nor "three four" "one two", so nothing is cut.
  const struct {
    const char* what;
    const char* committed;
    const char* text;
    const char* expected;
  } cases[] = {
      {"one word, case and punctuation aside", " ask not what your country", " Country, can do for you.",
       " can do for you."},
      {"the longest run", " we walked home in the rain", " in the rain. Then we slept.", " Then we slept."},
      {"no more than three words", " one two three four", " one two three four five", " one two three four five"},
      {"words that do not repeat", " what your country", " can do for you.", " can do for you."},
      {"a repeat that would leave nothing", " the end", " end.", " end."},
      {"no last final", "", " country can", " country can"},
      {"punctuation alone is no word", " the end.", " ... end of it", " of it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(without_repeated_words(c.committed, c.text), c.expected);
  }
}
