/*
 * Reduces one window's recognition to a pass_result for the loop and prints at most one event on
 * the way. The segments are joined, cleared of words committed before, then timed; a failed pass,
 * or one left without text, returns before any times are computed.
 */
#include "recognition_pass.h"

#include "events.h"
#include "repeated_words.h"

pass_result report_pass(const recognition_output& output, const pass_request& request,
                        const std::string& language_setting) {
  pass_result result;
  if (!output.succeeded) {
    print_error_event("Transcription failed");
    result.status = pass_status::failed;
    return result;
  }

  // A final commits only words the model closed with a timestamp; a partial shows them all.
  extracted_text text = extract_segments(output.segments, !request.is_partial && !request.closes_input);
  text.joined_text = without_repeated_words(request.committed_text, text.joined_text);
  if (text.joined_text.empty()) {
    result.status = pass_status::no_text;
    return result;
  }

  const event_times times = compute_event_times(text, request.window_start_time, request.step_end_time,
                                                request.window_samples, request.is_partial);
  result.status = pass_status::event_printed;
  result.joined_text = text.joined_text;
  // The detected language counts only under "auto"; a fixed setting such as "de" is reported
  // whatever the pass detected, and the printed event carries the same value.
  result.event_lang = language_setting == "auto" ? output.language : language_setting;
  result.start = times.start;
  result.end = times.end;
  result.words_end_time = times.words_end_time;
  result.withheld_unfinished = text.withheld_unfinished;
  print_segment_event(request.segment_index, result.start, result.end, result.joined_text,
                      request.is_partial, result.event_lang);
  return result;
}
