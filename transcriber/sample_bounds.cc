#include "sample_bounds.h"

#include <cmath>
#include <cstdio>

void bound_samples(std::vector<float>& samples, sample_bounds_report& report) {
  // NaN and the infinities make the library's passes run to their longest, and
  // so do finite values whose squares overflow its spectrum.
  bool non_finite = false;
  bool clipped = false;
  for (float& sample : samples) {
    if (!std::isfinite(sample)) {
      sample = 0.0F;
      non_finite = true;
    } else if (sample > 1.0F || sample < -1.0F) {
      sample = sample > 0 ? 1.0F : -1.0F;
      clipped = true;
    }
  }
  if (non_finite && !report.said_non_finite) {
    fprintf(stderr,
            "warning: the input holds samples that are not finite numbers (NaN or infinite); they are taken as "
            "silence\n");
    report.said_non_finite = true;
  }
  if (clipped && !report.said_clipped) {
    fprintf(stderr, "warning: the input holds samples beyond full scale (-1 to 1); they are clipped to it\n");
    report.said_clipped = true;
  }
  if (non_finite || clipped) fflush(stderr);
}
