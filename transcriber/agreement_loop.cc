#include "agreement_loop.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>

#include "event_times.h"
#include "events.h"
#include "sample_rate.h"

namespace {

// What a pass that catches up gathers at most: the model leaves out more of a
// long window's words.
constexpr int64_t longest_catch_up_samples = 5 * sample_rate;

void print_words(loop_state& state, const std::vector<timed_word>& words, int64_t end, bool is_partial,
                 const std::string& lang) {
  const int64_t start = std::max<int64_t>(0, hundredths_of(words.front().start));
  print_segment_event(state.segment_index++, start, std::max(start, hundredths_of(end)), text_of(words), is_partial,
                      lang);
}

// One pass over the uncommitted audio and as much pending audio as the window
// holds; the audio of committed words is then let go. True when the pass cut
// the window and audio is left after the cut.
bool run_agreement_pass(loop_state& state, agreement_state& policy, const window_config& config,
                        const words_recognition& recognize) {
  std::vector<float>& uncommitted = state.previous_window;
  const int64_t held = static_cast<int64_t>(uncommitted.size());
  const int64_t taken =
      std::min(static_cast<int64_t>(state.pending_audio.size()), std::max<int64_t>(0, config.length_samples - held));
  const int64_t window_start = state.pending_start_time - held;
  uncommitted.insert(uncommitted.end(), state.pending_audio.begin(), state.pending_audio.begin() + taken);
  state.pending_audio.erase(state.pending_audio.begin(), state.pending_audio.begin() + taken);
  state.pending_start_time += taken;
  const int64_t window_end = state.pending_start_time;

  pass_request request;
  request.samples = uncommitted.data();
  request.window_samples = uncommitted.size();
  request.window_start_time = window_start;
  request.step_end_time = window_end;
  request.segment_index = state.segment_index;
  // Nothing is decided on a failed pass: the next one hears the same audio and
  // more, or at the end what was provisional is committed as it stands.
  const std::optional<words_pass> pass = recognize(request);
  bool cut = false;
  if (pass) {
    const bool window_full = static_cast<int64_t>(uncommitted.size()) + config.step_samples > config.length_samples;
    const commit_decision decision = decide_commit(policy, *pass, window_full);
    state.last_partial_lang = pass->language;
    if (!decision.committed.empty()) {
      print_words(state, decision.committed, decision.committed.back().end, false, pass->language);
    }
    if (!decision.provisional.empty()) print_words(state, decision.provisional, window_end, true, pass->language);
    uncommitted.erase(uncommitted.begin(), uncommitted.begin() + (decision.cut_time - window_start));
    cut = decision.cut_time > window_start && !uncommitted.empty();
  }
  // Room for the next step: only audio without uncommitted words is left out
  // here, as a full window commits all its words.
  const int64_t room = std::max<int64_t>(0, config.length_samples - config.step_samples);
  if (static_cast<int64_t>(uncommitted.size()) > room) {
    uncommitted.erase(uncommitted.begin(), uncommitted.end() - room);
  }
  return cut;
}

}  // namespace

bool on_agreement_frame(loop_state& state, agreement_state& policy, const window_config& config,
                        const std::vector<float>& samples, int64_t timestamp_ms, const words_recognition& recognize,
                        bool catching_up) {
  if (!gather_frame(state, config, samples, timestamp_ms)) return false;
  const int64_t room = config.length_samples - static_cast<int64_t>(state.previous_window.size());
  if (catching_up && static_cast<int64_t>(state.pending_audio.size()) < std::min(room, longest_catch_up_samples)) {
    return false;
  }
  run_agreement_pass(state, policy, config, recognize);
  return true;
}

void on_agreement_end_of_input(loop_state& state, agreement_state& policy, const window_config& config,
                               const words_recognition& recognize) {
  // Passes hear what is pending, then again what is left for as long as each
  // cuts the window in a pause: a window that holds two sentences may give the
  // first only, and the cut after it lets the next pass hear the other alone.
  bool cut = false;
  while (!state.pending_audio.empty() || cut) cut = run_agreement_pass(state, policy, config, recognize);
  if (policy.provisional.empty()) return;
  // Heard before the input ended, with no pass after it: committed as it stands.
  print_words(state, policy.provisional, policy.provisional.back().end, false, state.last_partial_lang);
  policy.provisional.clear();
}

void run_agreement_loop(TimestampedAudioReader& reader, loop_state& state, agreement_state& policy,
                        const window_config& config, const words_recognition& recognize) {
  // How far the frames lag behind the host's clock: the time a frame is read
  // less its timestamp, beyond the first frame's. Audio sent faster than it is
  // spoken lags only once the whole run is slower than the audio, and until
  // then its passes go step by step, the same every run.
  const int64_t step_ms = config.step_samples * 1000 / sample_rate;
  int64_t first_delay_ms = INT64_MAX;
  bool said_catching_up = false;
  read_frames(reader, [&](const std::vector<float>& frame, int64_t timestamp) {
    const int64_t read_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
    // A frame stamped out of range is dropped; the others' sums cannot overflow.
    bool behind = false;
    if (timestamp <= max_timestamp_ms && timestamp >= -max_timestamp_ms) {
      const int64_t delay_ms = read_ms - timestamp;
      if (first_delay_ms == INT64_MAX) first_delay_ms = delay_ms;
      behind = delay_ms - first_delay_ms > step_ms;
    }
    const bool catching_up = behind && reader.has_waiting_input();
    if (catching_up && !said_catching_up) {
      fprintf(stderr,
              "warning: recognition is slower than the audio comes in; each pass now hears all the audio "
              "waiting, so that the captions keep up\n");
      fflush(stderr);
      said_catching_up = true;
    }
    on_agreement_frame(state, policy, config, frame, timestamp, recognize, catching_up);
  });
  on_agreement_end_of_input(state, policy, config, recognize);
}
