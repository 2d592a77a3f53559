#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "agreement_policy.h"
#include "recognizer.h"

/// One window handed to a recognition pass by the loop.
struct pass_request {
  const float* samples = nullptr;
  uint64_t window_samples = 0;
  /// Host-clock time of the window's first sample, in samples (1/16000 s).
  int64_t window_start_time = 0;
  /// Host-clock time just after the window's last sample, in samples.
  int64_t step_end_time = 0;
  bool is_partial = true;
  /// The last pass, at the end of the input: no later window can hear again
  /// what it leaves out.
  bool closes_input = false;
  int32_t segment_index = 0;
  /// The last final's text, when this window begins with audio carried from it.
  std::string committed_text;
};

enum class pass_status { failed, no_text, event_printed };

/// What a pass reports back to the loop.
struct pass_result {
  pass_status status = pass_status::failed;
  std::string joined_text;
  std::string event_lang;
  int64_t start = 0;
  int64_t end = 0;
  /// Host-clock end of the recognised words by their timestamps, in samples;
  /// none when they are taken to reach the window's end.
  std::optional<int64_t> words_end_time;
  /// A final whose text stops where the model's last timestamp is: the words
  /// after it were left out, to be heard again in the next window.
  bool withheld_unfinished = false;
};

/// Turns what the recogniser produced for one window into at most one event:
/// "Transcription failed" for a failed pass, nothing when no text is left
/// after dropping annotations, else one segment event with `segment_index`.
/// `language_setting` decides the event's language ("auto": the detected one).
pass_result report_pass(const recognition_output& output, const pass_request& request,
                        const std::string& language_setting);

/// A pass over the window of `request` that holds `speech` (offsets in the
/// window): its times and pauses on the host clock, and no words yet; a window
/// without speech is not to be decoded.
words_pass pass_over_speech(const pass_request& request, const std::vector<sample_stretch>& speech);

/// `pass` with the words the recogniser produced, on the host clock: none for
/// a failed pass, which prints "Transcription failed". `language_setting`
/// decides the events' language as for report_pass.
std::optional<words_pass> report_words(const recognition_output& output, words_pass pass,
                                       const std::string& language_setting);
