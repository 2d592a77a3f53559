#include "agreement_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "said_words.h"

namespace {

TEST(AgreementPolicy, CommitsTheWordsTwoPassesAgreeOnAndKeepsTheRestProvisional) {
  agreement_state state;
  commit_decision first = decide_commit(state, pass_over(0, 1, said("the cat", 0.2)), false);
  EXPECT_TRUE(first.committed.empty());
  EXPECT_EQ(text_of(first.provisional), " the cat");
  EXPECT_EQ(first.cut_time, 0);

  commit_decision agreed = decide_commit(state, pass_over(0, 2, said("the cat sat on", 0.2)), false);
  EXPECT_EQ(text_of(agreed.committed), " the cat");
  EXPECT_EQ(text_of(agreed.provisional), " sat on");
  // Times are the words' own.
  EXPECT_EQ(agreed.committed.front().start, static_cast<int64_t>(0.2 * second));
  EXPECT_EQ(agreed.committed.back().end, static_cast<int64_t>(1.0 * second));
  // No pause: the audio stays, and the next pass hears the committed words again.
  EXPECT_EQ(agreed.cut_time, 0);

  commit_decision third = decide_commit(state, pass_over(0, 3, said("the cat sat on the mat", 0.2)), false);
  EXPECT_EQ(text_of(third.committed), " sat on");
  EXPECT_EQ(text_of(third.provisional), " the mat");
}

TEST(AgreementPolicy, PassesThatDisagreeCommitNothing) {
  agreement_state state;
  decide_commit(state, pass_over(0, 1, said("a cap", 0.2)), false);
  commit_decision next = decide_commit(state, pass_over(0, 2, said("the cat sat", 0.2)), false);
  EXPECT_TRUE(next.committed.empty());
  EXPECT_EQ(text_of(next.provisional), " the cat sat");
}

TEST(AgreementPolicy, ARevisedLastWordIsCommittedOnlyOnceTwoPassesAgreeOnIt) {
  agreement_state state;
  decide_commit(state, pass_over(0, 1, said("the cap", 0.2)), false);
  commit_decision revised = decide_commit(state, pass_over(0, 2, said("the cat sat", 0.2)), false);
  EXPECT_EQ(text_of(revised.committed), " the");
  commit_decision agreed = decide_commit(state, pass_over(0, 3, said("the cat sat down", 0.2)), false);
  EXPECT_EQ(text_of(agreed.committed), " cat sat");
  // Punctuation is part of the agreement: "down" and "down." are not yet the same word.
  commit_decision punctuated = decide_commit(state, pass_over(0, 4, said("the cat sat down.", 0.2)), false);
  EXPECT_TRUE(punctuated.committed.empty());
}

TEST(AgreementPolicy, WordsHeardAgainAreLeftOutEvenWhenTheModelRevisesOneOfThem) {
  agreement_state state;
  decide_commit(state, pass_over(0, 1, said("the horse is", 0.2)), false);
  decide_commit(state, pass_over(0, 2, said("the horse is galloping", 0.2)), false);
  // The committed " the horse is" heard again, its first word heard otherwise.
  commit_decision next = decide_commit(state, pass_over(0, 3, said("a horse is galloping across", 0.2)), false);
  EXPECT_EQ(text_of(next.committed), " galloping");
  EXPECT_EQ(text_of(next.provisional), " across");
}

TEST(AgreementPolicy, APauseCommitsTheWordsBeforeItAndTheAudioIsCutInIt) {
  agreement_state state;
  // One pass only: " the end." is followed by a pause of a second.
  std::vector<timed_word> words = said("the end.", 0.2);
  const std::vector<timed_word> after = said("And", 2.3);
  words.insert(words.end(), after.begin(), after.end());
  commit_decision decision = decide_commit(state, pass_over(0, 3, words, {pause(1.2, 2.2)}), false);
  EXPECT_EQ(text_of(decision.committed), " the end.");
  EXPECT_EQ(text_of(decision.provisional), " And");
  EXPECT_EQ(decision.cut_time, static_cast<int64_t>(2.2 * second) - pause_margin_samples);
  EXPECT_TRUE(state.committed_in_window.empty());
}

TEST(AgreementPolicy, ALastWordStretchedIntoThePauseIsCommittedBeforeTheCut) {
  agreement_state state;
  // " park." starts before the pause's middle but its stamps run to the window's end.
  std::vector<timed_word> words = said("the car", 0.2);
  words.push_back({" park.", static_cast<int64_t>(1.1 * second), 2 * second, false});
  commit_decision decision = decide_commit(state, pass_over(0, 2, words, {pause(1.0, 2.0)}), false);
  EXPECT_EQ(text_of(decision.committed), " the car park.");
  EXPECT_EQ(decision.cut_time, 2 * second - pause_margin_samples);
}

TEST(AgreementPolicy, APauseAfterSpeechThePassWroteNoWordsForIsNoPlaceToCut) {
  agreement_state state;
  // " a cold" ends at 0.9 s; the speech after it, to the pause at 3 s, has no words in this pass.
  commit_decision decision =
      decide_commit(state, pass_over(0, 4, said("a cold", 0.1), {pause(3.0, 4.0)}), false);
  EXPECT_EQ(text_of(decision.committed), " a cold");
  EXPECT_EQ(decision.cut_time, 0);
  // The next pass hears it all again and writes the rest.
  commit_decision next = decide_commit(
      state, pass_over(0, 5, said("a cold wind blew across the empty car park.", 0.1, 0.3), {pause(3.0, 4.5)}), false);
  EXPECT_EQ(text_of(next.committed), " wind blew across the empty car park.");
  EXPECT_EQ(next.cut_time, static_cast<int64_t>(4.5 * second) - pause_margin_samples);
}

TEST(AgreementPolicy, AWordStretchedOverSpeechAfterItDoesNotCoverIt) {
  agreement_state state;
  // The model writes the first sentence and stops, stretching its last word
  // over the next one (from 116.5 s, to the pause at the window's end).
  std::vector<timed_word> words = said("it got", 113.4, 0.5);
  words.push_back({" cold.", static_cast<int64_t>(114.4 * second), static_cast<int64_t>(119.7 * second), true});
  commit_decision decision =
      decide_commit(state, pass_over(113.3, 120.3, words, {pause(115.0, 116.5), pause(119.8, 120.3)}), false);
  EXPECT_EQ(text_of(decision.committed), " it got cold.");
  // Cut in the first pause: the next pass hears the second sentence.
  EXPECT_EQ(decision.cut_time, static_cast<int64_t>(116.5 * second) - pause_margin_samples);
}

TEST(AgreementPolicy, SpeechThePassLeftOutBetweenPausesIsKeptForTheNextPass) {
  agreement_state state;
  // Speech from 1.6 to 3.9 s, but the pass wrote words for its end only.
  std::vector<timed_word> words = said("one two", 0.1);
  const std::vector<timed_word> later = said("five six.", 3.0);
  words.insert(words.end(), later.begin(), later.end());
  commit_decision decision =
      decide_commit(state, pass_over(0, 5, words, {pause(1.0, 1.6), pause(3.9, 5.0)}), false);
  EXPECT_EQ(text_of(decision.committed), " one two five six.");
  // Cut in the first pause only: the speech after it is heard again.
  EXPECT_EQ(decision.cut_time, static_cast<int64_t>(1.6 * second) - pause_margin_samples);
}

TEST(AgreementPolicy, AWordStampedInsideAPauseTheWindowStartsWithIsNotCommittedByIt) {
  agreement_state state;
  // The model puts the first word at the window's start; it was said after the silence.
  std::vector<timed_word> words = said("My", 0.0, 0.1);
  const std::vector<timed_word> rest = said("brother", 1.0);
  words.insert(words.end(), rest.begin(), rest.end());
  commit_decision decision = decide_commit(state, pass_over(0, 2, words, {pause(0, 0.9)}), false);
  EXPECT_TRUE(decision.committed.empty());
  // The silence before the first word is let go.
  EXPECT_EQ(decision.cut_time, static_cast<int64_t>(0.9 * second) - pause_margin_samples);
}

TEST(AgreementPolicy, WordsRepeatedRightAfterACutAreLeftOut) {
  agreement_state state;
  decide_commit(state, pass_over(0, 3, said("play the piano.", 0.2), {pause(1.6, 3.0)}), false);
  ASSERT_EQ(state.committed_tail, " play the piano.");
  // The next window hears the end of "piano" again.
  commit_decision next = decide_commit(state, pass_over(2.9, 4, said("piano. The waves", 2.9)), false);
  EXPECT_EQ(text_of(next.provisional), " The waves");
}

TEST(AgreementPolicy, WordsCommittedBeforeACutInAnEarlierPauseAreStillHeardAgain) {
  agreement_state state;
  std::string committed;
  const auto commit = [&](const words_pass& pass) {
    const commit_decision decision = decide_commit(state, pass, false);
    committed += text_of(decision.committed);
    return decision;
  };
  commit(pass_over(0, 4, said("the birds start", 1.5, 0.5)));
  ASSERT_EQ(commit(pass_over(0, 5, said("the birds start singing", 1.5, 0.5))).cut_time, 0);
  ASSERT_EQ(committed, " the birds start");
  // A louder window shows the quiet before the sentence as a pause: the cut
  // falls there, before the words committed by the pass before.
  const commit_decision cut = commit(pass_over(0, 6, said("the birds start singing long", 1.5, 0.5), {pause(0.2, 1.4)}));
  ASSERT_EQ(cut.cut_time, static_cast<int64_t>(1.4 * second) - pause_margin_samples);
  // The windows after it still hold all those words: none is committed again.
  commit(pass_over(1.3, 7, said("the birds start singing long before", 1.5, 0.5)));
  commit(pass_over(1.3, 8, said("the birds start singing long before the sun", 1.5, 0.5)));
  EXPECT_EQ(committed, " the birds start singing long before");
}

TEST(AgreementPolicy, ASentenceWrittenOverTheAudioBeforeItIsNotCommittedTwice) {
  agreement_state state;
  std::string committed;
  const auto commit = [&](const words_pass& pass) { committed += text_of(decide_commit(state, pass, false).committed); };
  // The model leaves out the sentence before the pause and writes the one
  // after it in its place: the pause commits those words and the cut lets
  // go of audio that never held them.
  commit(pass_over(9.1, 13.5, said("the birds start singing", 9.25, 0.6), {pause(11.68, 12.46)}));
  ASSERT_EQ(committed, " the birds start singing");
  // The windows after the cut hear the words where they were said.
  commit(pass_over(12.36, 15, said("the birds start singing long before the", 12.46, 0.4)));
  commit(pass_over(12.36, 16, said("the birds start singing long before the sun", 12.46, 0.4)));
  EXPECT_EQ(committed, " the birds start singing long before the");
}

TEST(AgreementPolicy, AFullWindowCommitsTheWordsTheModelClosedAndCutsAfterThem) {
  agreement_state state;
  decide_commit(state, pass_over(0, 8, said("one two three", 1)), false);
  // Text after the last timestamp token: the start of a word the window's end cut.
  commit_decision full = decide_commit(state, pass_over(0, 8, said("one two four five~ si~", 1, 1)), true);
  EXPECT_EQ(text_of(full.committed), " one two four");
  EXPECT_EQ(text_of(full.provisional), " five si");
  EXPECT_EQ(full.cut_time, 4 * second);
}

TEST(AgreementPolicy, AFullWindowWithoutWordsIsLetGo) {
  agreement_state state;
  commit_decision full = decide_commit(state, pass_over(0, 8, {}), true);
  EXPECT_TRUE(full.committed.empty());
  EXPECT_EQ(full.cut_time, 8 * second - pause_margin_samples);
}

TEST(AgreementPolicy, AWindowWithoutSpeechDropsWhatWasProvisional) {
  agreement_state state;
  decide_commit(state, pass_over(0, 1, said("thank you.", 0.2)), false);
  words_pass silent = pass_over(0, 2, {});
  silent.no_speech = true;
  commit_decision decision = decide_commit(state, silent, false);
  EXPECT_TRUE(decision.committed.empty());
  EXPECT_TRUE(decision.provisional.empty());
  EXPECT_TRUE(state.provisional.empty());
  EXPECT_EQ(decision.cut_time, 2 * second - pause_margin_samples);
}

}  // namespace
