#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "audio_reader.h"
#include "pass_event.h"
#include "transcriber_params.h"

/// Sample counts of the sliding window, fixed at start-up.
struct window_config {
  int64_t step_samples = 0;
  int64_t length_samples = 0;
  int64_t keep_samples = 0;
  /// After a final event, the longest stretch after its words that the next
  /// window carries on (the rest of a word cut by the window's end).
  int64_t longest_cut_tail_samples = 0;
  /// The most samples of the previous window that a later window carries.
  int64_t max_carry_samples = 0;
  /// Pending audio beyond this is dropped, oldest first.
  int64_t max_pending_samples = 0;
  int32_t steps_per_final = 1;
};

window_config make_window_config(const transcriber_params& params, int32_t steps_per_final);

/// Everything the loop remembers between frames.
struct loop_state {
  /// Audio received but not yet placed in a window.
  std::vector<float> pending_audio;
  /// Host-clock time of the first pending sample, in samples (1/16000 s);
  /// meaningful while audio is pending.
  int64_t pending_start_time = 0;
  /// The last window recognised, or after a final event its last `keep_samples`
  /// or what followed the event's words. Committing on agreement: the audio
  /// whose words are not committed yet.
  std::vector<float> previous_window;
  /// The window of the current pass, reused by every pass.
  std::vector<float> window;
  int32_t pass_count = 0;
  int32_t segment_index = 0;
  /// The latest partial event since the last final one; empty text when none.
  std::string last_partial_text;
  std::string last_partial_lang;
  /// The last final's text, and the end of its window: later windows that
  /// begin before it carry audio that final heard.
  std::string last_final_text;
  int64_t last_final_window_end = 0;
  int64_t last_partial_start = 0;
  int64_t last_partial_end = 0;
  bool reported_dropped_audio = false;
  bool reported_bad_timestamp = false;
};

/// Fresh loop state, with the window buffer allocated for a full window.
loop_state make_loop_state(const window_config& config);

/// Recognises one window, prints its event and reports back.
using recognition_pass = std::function<pass_result(const pass_request&)>;

/// Adds one frame of `samples` whose last sample ends at `timestamp_ms` on the
/// host clock to the pending audio; true when a whole step is pending. A frame
/// whose timestamp lies beyond max_timestamp_ms, or whose audio would start
/// a millisecond or more before the clock's zero, is dropped, said once on standard error; pending
/// audio beyond the bound is dropped, oldest first.
bool gather_frame(loop_state& state, const window_config& config, const std::vector<float>& samples,
                  int64_t timestamp_ms);

/// Takes one frame of `samples` whose last sample ends at `timestamp_ms` on the
/// host clock; runs at most one pass when a whole step is pending. A frame
/// dropped by gather_frame runs none.
void on_frame(loop_state& state, const window_config& config, const std::vector<float>& samples,
              int64_t timestamp_ms, const recognition_pass& pass);

/// At the end of the input, runs a last final pass over the carried audio and
/// up to a step of what is pending, when audio is pending; commits the last
/// partial text as final when that pass finds nothing or there was none. What is left beyond that step (frames
/// longer than a step: each frame allows one step) is said on standard error.
void on_end_of_input(loop_state& state, const window_config& config, const recognition_pass& pass);

using frame_handler = std::function<void(const std::vector<float>& samples, int64_t timestamp_ms)>;

/// Reads frames until the input ends and hands each one, its samples bounded
/// (bound_samples), to `handle_frame`.
void read_frames(TimestampedAudioReader& reader, const frame_handler& handle_frame);

/// Reads frames (read_frames) into on_frame, then runs the end-of-input handling.
void run_window_loop(TimestampedAudioReader& reader, loop_state& state, const window_config& config,
                     const recognition_pass& pass);
