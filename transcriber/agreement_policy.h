#pragma once

// When words become final under `--commit agreement`: once two passes over the
// same uncommitted audio agree on them, at a pause, and when the window is
// full (the loop commits the rest at the end of the input). Pure: the loop
// hands it each pass's words.

#include <cstdint>
#include <string>
#include <vector>

/// One word of a pass, on the host clock in samples (1/16000 s).
struct timed_word {
  /// As the model wrote it, with the blank before it.
  std::string text;
  int64_t start = 0;
  int64_t end = 0;
  /// A timestamp token follows it: the model closed it. A word after the
  /// pass's last timestamp token may be the start of one the window cut.
  bool closed = true;
};

/// A stretch of the window without speech, on the host clock in samples.
struct speech_pause {
  int64_t start = 0;
  int64_t end = 0;
};

/// What one pass over the uncommitted audio found.
struct words_pass {
  std::vector<timed_word> words;
  /// Pauses of at least the pause length, in order; one that reaches the
  /// window's end when the window ends in silence.
  std::vector<speech_pause> pauses;
  /// Nothing in the window sounded like speech: the pass was not decoded.
  bool no_speech = false;
  int64_t window_start = 0;
  int64_t window_end = 0;
  /// The language of the pass's events.
  std::string language;
};

/// What the policy remembers between passes.
struct agreement_state {
  /// The last pass's words that were not committed: the next pass must agree.
  std::vector<timed_word> provisional;
  /// The last committed words, to tell a word heard again.
  std::string committed_tail;
  /// The words committed since the window's last cut: each pass hears them again.
  std::vector<timed_word> committed_in_window;
};

/// What to print after a pass, and where the uncommitted audio now starts.
struct commit_decision {
  std::vector<timed_word> committed;
  std::vector<timed_word> provisional;
  /// Audio before this is no longer needed; the window's start when nothing is cut.
  int64_t cut_time = 0;
};

/// Audio left before the next speech when a cut falls in a pause, and kept at
/// the end of a window in which nothing was said.
constexpr int64_t pause_margin_samples = 1600;

/// The joined texts of `words`.
std::string text_of(const std::vector<timed_word>& words);

/// Decides what `pass` commits, given what the pass before left provisional.
/// `window_full`: the next pass would not fit in the window, so the words the
/// model closed are committed now (all its words when it closed none).
commit_decision decide_commit(agreement_state& state, const words_pass& pass, bool window_full);
