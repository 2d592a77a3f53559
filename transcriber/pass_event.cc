/*
 * Turns recogniser output into results on the host clock, by two routes. report_pass goes straight
 * from one window's segments to at most one printed event and a result for the loop. The other
 * route takes two calls: pass_over_speech fixes the window's bounds and pauses before any words
 * exist, then report_words fills that record with words, relying on those bounds; it prints only
 * on failure.
 */
#include "pass_event.h"

#include <algorithm>

#include "event_times.h"
#include "events.h"
#include "repeated_words.h"
#include "sample_rate.h"

namespace {

// "auto": the language the pass detected; otherwise the one set.
std::string event_language(const recognition_output& output, const std::string& language_setting) {
  return language_setting == "auto" ? output.language : language_setting;
}

}  // namespace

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
  // Tested after the repeats are removed, so a window left with nothing beyond words already
  // committed ends as no_text and prints no event.
  if (text.joined_text.empty()) {
    result.status = pass_status::no_text;
    return result;
  }

  const event_times times = compute_event_times(text, request.window_start_time, request.step_end_time,
                                                request.window_samples, request.is_partial);
  result.status = pass_status::event_printed;
  result.joined_text = text.joined_text;
  result.event_lang = event_language(output, language_setting);
  result.start = times.start;
  result.end = times.end;
  result.words_end_time = times.words_end_time;
  result.withheld_unfinished = text.withheld_unfinished;
  print_segment_event(request.segment_index, result.start, result.end, result.joined_text,
                      request.is_partial, result.event_lang);
  return result;
}

words_pass pass_over_speech(const pass_request& request, const std::vector<sample_stretch>& speech) {
  words_pass pass;
  pass.window_start = request.window_start_time;
  pass.window_end = request.window_start_time + static_cast<int64_t>(request.window_samples);
  pass.no_speech = speech.empty();
  for (const sample_stretch& pause : pauses_between(speech, static_cast<int64_t>(request.window_samples))) {
    // Pause offsets count from the window's first sample: with a window starting at 32000, a pause
    // from 8000 to 12000 is stored as 40000 to 44000.
    pass.pauses.push_back({pass.window_start + pause.begin, pass.window_start + pause.end});
  }
  return pass;
}

std::optional<words_pass> report_words(const recognition_output& output, words_pass pass,
                                       const std::string& language_setting) {
  if (!output.succeeded) {
    print_error_event("Transcription failed");
    return std::nullopt;
  }
  pass.language = event_language(output, language_setting);
  const int64_t window_samples = pass.window_end - pass.window_start;
  // Bounded before it is scaled: the library's times are not trusted to stay in the window.
  const auto host_time = [&](int64_t hundredths) {
    // Hundredths become samples at 160 each: in a 48000-sample window, 150 gives an offset of
    // 24000, while 500 gives 80000 and is cut to 48000.
    return pass.window_start +
           std::min(std::clamp<int64_t>(hundredths, 0, window_samples) * (sample_rate / 100), window_samples);
  };
  for (const recognized_word& word : output.words) {
    const int64_t start = host_time(word.t0);
    // A word whose reported end precedes its start gets zero length instead of a negative one.
    pass.words.push_back({word.text, start, std::max(start, host_time(word.t1)), word.closed});
  }
  return pass;
}
