/*
 * Checks how segment times, relative to a window and in hundredths, become event times on the host
 * clock, and how sample counts round to hundredths.
 */
#include "event_times.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(EventTimes, APartialSpansTheWindowAndAFinalItsSegments) {
  // Host-clock times in samples: 16000 a second, 160 a hundredth.
  const struct {
    const char* name;
    // Hundredths from the window's start; in the second row 150 on top of 1600000 / 160 = 10000
    // gives a start of 10150.
    int64_t first_t0, last_t1;
    int64_t window_start, step_end;
    // Equals step_end - window_start in every row.
    uint64_t window_samples;
    bool partial;
    int64_t start, end;
    // Stays in samples, unlike start and end: 3000 hundredths would reach 1600000 + 480000 =
    // 2080000, so step_end caps it at 1987200.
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

// The last pair is an exact half, 170113299999.5, at a size where single-precision arithmetic
// would lose it.
TEST(EventTimes, HundredthsAreRoundedOnceHalfAwayFromZero) {
  const struct {
    int64_t samples, hundredths;
  } cases[] = {{0, 0},      {79, 0},    {80, 1},      {160, 1},   {239, 1}, {240, 2},
               {-79, 0},    {-80, -1},  {-240, -2},   {27218127999920, 170113300000}};
  for (const auto& c : cases) EXPECT_EQ(hundredths_of(c.samples), c.hundredths) << c.samples;
}

}  // namespace
