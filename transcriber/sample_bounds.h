#pragma once

#include <vector>

/// What bound_samples has said on standard error so far (each once per run).
struct sample_bounds_report {
  bool said_non_finite = false;
  bool said_clipped = false;
};

/// Makes `samples` audio the recogniser can take at its usual cost: a sample
/// that is not a finite number (NaN, an infinity) becomes silence, and one
/// beyond full scale is clipped to -1 or 1, as any audio output would clip it.
/// Either is said once per `report` on standard error.
void bound_samples(std::vector<float>& samples, sample_bounds_report& report);
