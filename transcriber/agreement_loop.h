#pragma once

// The loop of `--commit agreement`: each pass hears all the audio whose words
// are not committed yet and the agreement policy decides what becomes final.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "agreement_policy.h"
#include "audio_reader.h"
#include "pass_event.h"
#include "window_loop.h"

/// Recognises one window into timed words; none when the pass failed (said already).
using words_recognition = std::function<std::optional<words_pass>(const pass_request&)>;

/// Gathers one frame (gather_frame); when a whole step is pending, one pass
/// hears the uncommitted audio and all that is pending, up to the window's
/// length, unless `catching_up` and the window has room for more (up to 5 s
/// pending). True when a pass ran.
bool on_agreement_frame(loop_state& state, agreement_state& policy, const window_config& config,
                        const std::vector<float>& samples, int64_t timestamp_ms, const words_recognition& recognize,
                        bool catching_up = false);

/// Passes over what is pending, and again over what is left while each cuts
/// the window in a pause; then what the last one left provisional is committed
/// as it stands (also when that pass failed).
void on_agreement_end_of_input(loop_state& state, agreement_state& policy, const window_config& config,
                               const words_recognition& recognize);

/// Reads frames (read_frames) into on_agreement_frame, then the end of input.
/// When the frames read lag more than a step further behind the host's clock
/// than the first one did (the passes are slower than the audio comes), the
/// frames already waiting are gathered before the next pass: it hears them all
/// (up to 5 s), and the captions catch up.
void run_agreement_loop(TimestampedAudioReader& reader, loop_state& state, agreement_state& policy,
                        const window_config& config, const words_recognition& recognize);
