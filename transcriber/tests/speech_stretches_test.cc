/*
 * Builds tones of known level and place, has speech_stretches_by_level find the loud parts, and
 * passes these to pauses_between for the gaps that remain. Positions are sample indexes at 16 kHz,
 * so 0.5 s is 8000.
 */
#include "speech_stretches.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace {

// A tone of `level` from `from` to `to` seconds in `seconds` of audio, silence elsewhere.
std::vector<float> tone(double seconds, std::vector<std::array<double, 3>> stretches) {
  // The vector starts as zeros, which is the silence. A stretch must end within `seconds`, as the
  // writes below check no bounds.
  std::vector<float> samples(static_cast<size_t>(seconds * 16000));
  for (const auto& [from, to, level] : stretches) {
    for (size_t i = static_cast<size_t>(from * 16000); i < static_cast<size_t>(to * 16000); ++i) {
      samples[i] = static_cast<float>(level * std::sin(static_cast<double>(i) * 0.1));
    }
  }
  return samples;
}

TEST(SpeechStretches, LoudStretchesAreSpeechAndShortGapsDoNotSplitThem) {
  // The 0.2 s gap at 1.5 s is bridged, while the full second from 2.0 s splits the speech in two.
  const std::vector<float> audio = tone(6, {{{0.5, 1.5, 0.3}, {1.7, 2.0, 0.3}, {3.0, 4.0, 0.3}}});
  const std::vector<sample_stretch> speech = speech_stretches_by_level(audio.data(), audio.size());
  ASSERT_EQ(speech.size(), 2u);
  EXPECT_EQ(speech[0].begin, 8000);
  EXPECT_EQ(speech[0].end, 32000);
  EXPECT_EQ(speech[1].begin, 48000);
  EXPECT_EQ(speech[1].end, 64000);

  // The audio's length is needed for the last pause: silence before the first stretch and after
  // the last one counts too.
  const std::vector<sample_stretch> pauses = pauses_between(speech, static_cast<int64_t>(audio.size()));
  ASSERT_EQ(pauses.size(), 3u);
  EXPECT_EQ(pauses[0].begin, 0);
  EXPECT_EQ(pauses[0].end, 8000);
  EXPECT_EQ(pauses[1].begin, 32000);
  EXPECT_EQ(pauses[1].end, 48000);
  EXPECT_EQ(pauses[2].begin, 64000);
  EXPECT_EQ(pauses[2].end, 96000);
}

TEST(SpeechStretches, AQuietRoomHoldsNoSpeechAndSteadyNoiseNoPause) {
  const std::vector<float> quiet = tone(3, {{{0, 3, 0.001}}});
  EXPECT_TRUE(speech_stretches_by_level(quiet.data(), quiet.size()).empty());
  // Steady sound at 0.05 is one stretch over the whole audio, which leaves no pause even at its
  // edges.
  const std::vector<float> noise = tone(3, {{{0, 3, 0.05}}});
  const std::vector<sample_stretch> speech = speech_stretches_by_level(noise.data(), noise.size());
  ASSERT_EQ(speech.size(), 1u);
  EXPECT_TRUE(pauses_between(speech, static_cast<int64_t>(noise.size())).empty());
  EXPECT_TRUE(speech_stretches_by_level(nullptr, 0).empty());
}

TEST(SpeechStretches, SoundFarBelowTheLoudestIsNotSpeech) {
  // 0.02 is twenty times the quiet room's level above but 25 times below the loudest second here,
  // so the loudest sound has to count.
  const std::vector<float> audio = tone(3, {{{0, 1, 0.5}, {1, 3, 0.02}}});
  const std::vector<sample_stretch> speech = speech_stretches_by_level(audio.data(), audio.size());
  ASSERT_EQ(speech.size(), 1u);
  EXPECT_EQ(speech[0].end, 16000);
}

}  // namespace
