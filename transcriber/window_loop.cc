#include "window_loop.h"

#include <algorithm>
#include <cstdio>

#include "events.h"
#include "sample_bounds.h"
#include "sample_rate.h"

namespace {

// Each frame allows one step, so a host that sends more than a step per frame
// outruns the loop. Two of the largest frames plus a step and a window are kept:
// a host that sends a minute at once and then goes on live loses nothing.
constexpr int64_t largest_frame_samples = TimestampedAudioReader::max_payload_bytes / sizeof(float);

constexpr int32_t read_deadline_ms = 500;

// Longer than a spoken word and the pause before it.
constexpr int32_t longest_cut_tail_ms = 3000;

void drop_oldest_pending(loop_state& state, const window_config& config) {
  const int64_t excess = static_cast<int64_t>(state.pending_audio.size()) - config.max_pending_samples;
  if (excess <= 0) return;
  state.pending_audio.erase(state.pending_audio.begin(), state.pending_audio.begin() + excess);
  state.pending_start_time += excess;
  // The carried audio no longer precedes what is pending: no window may join the two.
  state.previous_window.clear();
  if (!state.reported_dropped_audio) {
    fprintf(stderr,
            "warning: audio arrives faster than it can be transcribed; dropping the oldest pending "
            "audio beyond %.1f s\n",
            seconds_of(config.max_pending_samples));
    fflush(stderr);
    state.reported_dropped_audio = true;
  }
}

// One pass over the carried audio and the first `step` pending samples.
void run_pass(loop_state& state, const window_config& config, const recognition_pass& pass, int64_t step,
              bool is_partial, bool closes_input = false) {
  const int64_t carry = std::min(static_cast<int64_t>(state.previous_window.size()), config.max_carry_samples);
  const int64_t window_samples = carry + step;

  state.window.resize(static_cast<size_t>(window_samples));
  std::copy(state.previous_window.end() - carry, state.previous_window.end(), state.window.begin());
  std::copy(state.pending_audio.begin(), state.pending_audio.begin() + step, state.window.begin() + carry);

  const int64_t window_start_time = state.pending_start_time - carry;
  const int64_t step_end_time = state.pending_start_time + step;
  state.previous_window = state.window;
  state.pending_audio.erase(state.pending_audio.begin(), state.pending_audio.begin() + step);
  // What remains pending follows the step directly, whatever the pass found in it.
  state.pending_start_time = step_end_time;

  pass_request request;
  request.samples = state.window.data();
  request.window_samples = static_cast<uint64_t>(window_samples);
  request.window_start_time = window_start_time;
  request.step_end_time = step_end_time;
  request.is_partial = is_partial;
  request.closes_input = closes_input;
  request.segment_index = state.segment_index;
  if (window_start_time < state.last_final_window_end) request.committed_text = state.last_final_text;

  const pass_result result = pass(request);
  if (result.status == pass_status::event_printed) {
    ++state.segment_index;
    if (request.is_partial) {
      state.last_partial_text = result.joined_text;
      state.last_partial_lang = result.event_lang;
      state.last_partial_start = result.start;
      state.last_partial_end = result.end;
    } else {
      state.last_partial_text.clear();
      state.last_partial_lang.clear();
      state.last_final_text = result.joined_text;
      state.last_final_window_end = step_end_time;
      // A word that the window's end cut in two is not among the committed
      // words: the audio after them goes on into the next window, where it is
      // heard whole. A long stretch after them held nothing the pass could
      // tell; only `keep` of it is carried then, as after any final.
      // Words the final left out are carried whatever their length: they are
      // committed by a later window, or never.
      const int64_t unrecognised =
          result.words_end_time ? step_end_time - std::max(window_start_time, *result.words_end_time) : 0;
      const int64_t keep = unrecognised <= config.longest_cut_tail_samples || result.withheld_unfinished
                               ? std::max(config.keep_samples, unrecognised)
                               : config.keep_samples;
      if (static_cast<int64_t>(state.previous_window.size()) > keep) {
        state.previous_window.erase(state.previous_window.begin(), state.previous_window.end() - keep);
      }
    }
  }
}

void run_step(loop_state& state, const window_config& config, const recognition_pass& pass) {
  ++state.pass_count;
  run_pass(state, config, pass, config.step_samples, state.pass_count % config.steps_per_final != 0);
}

}  // namespace

window_config make_window_config(const transcriber_params& params, int32_t steps_per_final) {
  window_config config;
  config.step_samples = samples_for_ms(params.step_ms);
  config.length_samples = samples_for_ms(params.length_ms);
  config.keep_samples = samples_for_ms(params.keep_ms);
  config.longest_cut_tail_samples = samples_for_ms(longest_cut_tail_ms);
  config.max_carry_samples =
      std::max<int64_t>(0, config.keep_samples + config.length_samples - config.step_samples);
  config.max_pending_samples = 2 * largest_frame_samples + config.step_samples + config.length_samples;
  config.steps_per_final = steps_per_final;
  return config;
}

loop_state make_loop_state(const window_config& config) {
  loop_state state;
  state.window.resize(static_cast<size_t>(config.length_samples));
  // Room for the most that can be pending, a frame beyond the bound before the
  // oldest is dropped: the pending audio never reallocates.
  state.pending_audio.reserve(static_cast<size_t>(config.max_pending_samples + largest_frame_samples));
  return state;
}

bool gather_frame(loop_state& state, const window_config& config, const std::vector<float>& samples,
                  int64_t timestamp_ms) {
  // Beyond the range no time after the frame could be told right, and audio before the clock's zero would
  // have no time in any event (they count from it): such a frame is not used at all. Less than a
  // millisecond before it is the stamps' own resolution (a frame of 312.5 ms stamped 312).
  const bool on_the_clock = timestamp_ms >= 0 && timestamp_ms <= max_timestamp_ms &&
                            samples_of_timestamp(timestamp_ms + 1) > static_cast<int64_t>(samples.size());
  if (!on_the_clock) {
    if (!state.reported_bad_timestamp) {
      fprintf(stderr,
              "warning: dropped a frame stamped %lld ms holding %zu samples: a frame's audio must lie from the "
              "clock's zero to %lld ms, its timestamp the time just after its last sample\n",
              static_cast<long long>(timestamp_ms), samples.size(), static_cast<long long>(max_timestamp_ms));
      fflush(stderr);
      state.reported_bad_timestamp = true;
    }
    return false;
  }
  if (state.pending_audio.empty()) {
    state.pending_start_time = samples_of_timestamp(timestamp_ms) - static_cast<int64_t>(samples.size());
  }
  state.pending_audio.insert(state.pending_audio.end(), samples.begin(), samples.end());
  drop_oldest_pending(state, config);
  return static_cast<int64_t>(state.pending_audio.size()) >= config.step_samples;
}

void on_frame(loop_state& state, const window_config& config, const std::vector<float>& samples,
              int64_t timestamp_ms, const recognition_pass& pass) {
  if (gather_frame(state, config, samples, timestamp_ms)) run_step(state, config, pass);
}

void on_end_of_input(loop_state& state, const window_config& config, const recognition_pass& pass) {
  const int64_t pending = static_cast<int64_t>(state.pending_audio.size());
  const int64_t closing_step = std::min(pending, config.step_samples);
  if (pending > closing_step) {
    fprintf(stderr,
            "warning: %.3f s of audio at the end of the input was not transcribed: each frame allows one step "
            "(%.3f s), and frames longer than a step left this behind; send frames of at most one step\n",
            seconds_of(pending - closing_step), seconds_of(config.step_samples));
    fflush(stderr);
  }
  // The last words are in audio no pass has heard: one last final pass hears
  // what is pending with the audio carried so far, and supersedes the open
  // partial when it finds text.
  if (closing_step > 0) run_pass(state, config, pass, closing_step, false, true);
  if (state.last_partial_text.empty()) return;
  print_segment_event(state.segment_index, state.last_partial_start, state.last_partial_end,
                      state.last_partial_text, false, state.last_partial_lang);
  state.last_partial_text.clear();
  state.last_partial_lang.clear();
  ++state.segment_index;
}

void read_frames(TimestampedAudioReader& reader, const frame_handler& handle_frame) {
  std::vector<float> frame;
  sample_bounds_report bounds;
  while (reader.is_open) {
    int64_t timestamp = 0;
    if (reader.read_timestamped_audio(frame, timestamp, read_deadline_ms) > 0) {
      bound_samples(frame, bounds);
      handle_frame(frame, timestamp);
    }
  }
}

void run_window_loop(TimestampedAudioReader& reader, loop_state& state, const window_config& config,
                     const recognition_pass& pass) {
  read_frames(reader, [&](const std::vector<float>& frame, int64_t timestamp) {
    on_frame(state, config, frame, timestamp, pass);
  });
  on_end_of_input(state, config, pass);
}
