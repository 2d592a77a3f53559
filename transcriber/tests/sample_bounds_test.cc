/*
 * Tests the in-place cleaning of samples: values beyond -1 to 1 are clipped, those that are not
 * finite become 0, and the rest keep their value. The report object carries which warnings have
 * been printed from one call to the next, so the caller must pass the same one throughout a run.
 */
#include "sample_bounds.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
const std::string non_finite_line =
    "warning: the input holds samples that are not finite numbers (NaN or infinite); they are taken as silence\n";
const std::string clipped_line = "warning: the input holds samples beyond full scale (-1 to 1); they are clipped to it\n";

TEST(SampleBounds, EachHostileValueBecomesAudioAndIsSaidOncePerRun) {
  struct value_case {
    float in;
    float out;
  };
  // Infinity becomes 0, not full scale, so clipping it before the finite check would give the
  // wrong result, 1. The smallest denormal must come through without being flushed to zero.
  const value_case cases[] = {
      {0.25F, 0.25F}, {-1.0F, -1.0F}, {1.0F, 1.0F},   {1.0001F, 1.0F}, {-3.0F, -1.0F},
      {1e30F, 1.0F},  {-1e30F, -1.0F}, {nan, 0.0F},   {inf, 0.0F},     {-inf, 0.0F},
      {std::numeric_limits<float>::max(), 1.0F},      {std::numeric_limits<float>::denorm_min(), 
                                                       std::numeric_limits<float>::denorm_min()},
  };
  std::vector<float> samples;
  for (const value_case& c : cases) samples.push_back(c.in);
  sample_bounds_report report;
  testing::internal::CaptureStderr();
  bound_samples(samples, report);
  // A second buffer with both kinds of bad sample and the same report: it must still be corrected,
  // but silently.
  std::vector<float> again = {nan, 2.0F};
  bound_samples(again, report);
  const std::string said = testing::internal::GetCapturedStderr();
  for (size_t i = 0; i < samples.size(); ++i) EXPECT_EQ(samples[i], cases[i].out) << "case " << i;
  EXPECT_EQ(again, (std::vector<float>{0.0F, 1.0F}));
  // The clipped 1.0001 comes before the first NaN in the buffer, yet the line about non-finite
  // samples is printed first.
  EXPECT_EQ(said, non_finite_line + clipped_line);
}

TEST(SampleBounds, AudioWithinFullScaleIsUntouchedAndNothingIsSaid) {
  std::vector<float> samples;
  // 2001 samples that include both ends, so exactly -1 and 1 count as within full scale.
  for (int i = -1000; i <= 1000; ++i) samples.push_back(static_cast<float>(i) / 1000.0F);
  const std::vector<float> before = samples;
  sample_bounds_report report;
  testing::internal::CaptureStderr();
  bound_samples(samples, report);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(samples, before);
  // A flag set here would silence the warning for a later buffer that needs it.
  EXPECT_FALSE(report.said_non_finite);
  EXPECT_FALSE(report.said_clipped);
}

}  // namespace
