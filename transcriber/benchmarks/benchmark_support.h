#pragma once

// Small pieces the benchmark programs share.

#include <chrono>
#include <cstddef>
#include <vector>

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start);

/// The middle value (the upper one of an even count).
double median(std::vector<double> values);

/// Repeatable white noise of amplitude 0.1: audio the recogniser has to work on.
std::vector<float> noise(size_t n);
