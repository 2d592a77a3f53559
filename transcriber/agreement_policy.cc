#include "agreement_policy.h"

#include <algorithm>

#include "repeated_words.h"

namespace {

// A word heard again after a cut lies at the very start of the next window.
constexpr int64_t longest_repeat_offset_samples = 24000;

// Speech this far from any committed word holds words the pass did not write:
// the audio is not cut after it.
constexpr int64_t longest_unheard_speech_samples = 16000;

// Of the speech a word's stamps span, what it can have been said in: a model
// that stops writing stretches its last word over the speech after it.
constexpr int64_t longest_word_samples = 24000;

std::string trimmed(const std::string& text) {
  const auto is_blank = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
  size_t first = 0;
  size_t last = text.size();
  while (first < last && is_blank(text[first])) ++first;
  while (last > first && is_blank(text[last - 1])) --last;
  return text.substr(first, last - first);
}

// Leading words of `words` that repeat the end of what was committed, heard
// again right after a cut: the end of a word the cut fell in, or all of the
// last committed words when the model wrote them over the audio before the
// pause they were committed at, and the window after it holds them.
size_t repeated_prefix(const std::string& committed_tail, const std::vector<timed_word>& words, int64_t heard_from) {
  if (committed_tail.empty() || words.empty()) return 0;
  const size_t removed = repeated_words_length(committed_tail, text_of(words), words.size());
  size_t count = 0;
  size_t length = 0;
  while (count < words.size() && length + words[count].text.size() <= removed) length += words[count++].text.size();
  if (count == 0 || words[std::min(count, max_repeated_words) - 1].start >= heard_from + longest_repeat_offset_samples) {
    return 0;
  }
  return count;
}

size_t agreed_prefix(const std::vector<timed_word>& before, const std::vector<timed_word>& now) {
  size_t n = 0;
  while (n < before.size() && n < now.size() && trimmed(before[n].text) == trimmed(now[n].text)) ++n;
  return n;
}

// How many leading words of `now` are the `committed` ones heard again: the
// prefix closest to them by edit distance over folded words, the shortest of
// equally close ones (none when no word matches).
size_t heard_again(const std::vector<timed_word>& committed, const std::vector<timed_word>& now) {
  if (committed.empty()) return 0;
  std::vector<std::string> a, b;
  for (const timed_word& w : committed) a.push_back(folded_word(w.text));
  for (const timed_word& w : now) b.push_back(folded_word(w.text));
  // distance[j]: edit distance between all of `a` and the first j words of `b`.
  std::vector<size_t> distance(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) distance[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = distance[0];
    distance[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = distance[j];
      distance[j] = std::min({above + 1, distance[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  size_t best = 0;
  for (size_t j = 1; j <= b.size(); ++j) {
    if (distance[j] < distance[best]) best = j;
  }
  return best;
}

int64_t middle_of(int64_t start, int64_t end) { return start + (end - start) / 2; }

// No stretch of the speech from `begin` to `end` lies farther than
// longest_unheard_speech_samples from a word of `committed` (in order), each
// word heard for at most longest_word_samples.
bool is_covered(const std::vector<timed_word>& committed, int64_t begin, int64_t end) {
  int64_t heard_to = begin;
  for (const timed_word& word : committed) {
    if (word.end <= begin || word.start >= end) continue;
    if (word.start - heard_to > longest_unheard_speech_samples) return false;
    heard_to = std::max(heard_to, std::min(word.end, word.start + longest_word_samples));
  }
  return end - heard_to <= longest_unheard_speech_samples;
}

// The leading words said before `pause`: those that start before its middle
// (the model stretches a sentence's last word into the pause after it).
// Nothing was said before a pause the window starts with, whatever a word's
// timestamps say: the model stamps its first word early.
size_t words_before(const std::vector<timed_word>& words, const speech_pause& pause, int64_t window_start) {
  if (pause.start <= window_start) return 0;
  const int64_t middle = middle_of(pause.start, pause.end);
  size_t count = 0;
  while (count < words.size() && words[count].start < middle) ++count;
  return count;
}

}  // namespace

std::string text_of(const std::vector<timed_word>& words) {
  std::string text;
  for (const timed_word& word : words) text += word.text;
  return text;
}

commit_decision decide_commit(agreement_state& state, const words_pass& pass, bool window_full) {
  commit_decision decision;
  decision.cut_time = pass.window_start;
  const int64_t end_cut = std::max(pass.window_start, pass.window_end - pause_margin_samples);

  if (pass.no_speech) {
    // Words an earlier pass heard in audio now found silent were never said.
    state.provisional.clear();
    decision.cut_time = end_cut;
    return decision;
  }

  // The window still holds the words committed since its last cut: the pass's
  // words that match them best are left out (their timestamps are too rough
  // to tell), then those that repeat the last committed ones.
  std::vector<timed_word> words = pass.words;
  words.erase(words.begin(),
              words.begin() + static_cast<std::ptrdiff_t>(heard_again(state.committed_in_window, words)));
  words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(
                                                 repeated_prefix(state.committed_tail, words, pass.window_start)));

  size_t count = agreed_prefix(state.provisional, words);
  for (auto p = pass.pauses.rbegin(); p != pass.pauses.rend(); ++p) {
    const size_t before = words_before(words, *p, pass.window_start);
    if (before > 0) {
      count = std::max(count, before);
      break;
    }
  }
  if (window_full && count < words.size()) {
    size_t closed = 0;
    while (closed < words.size() && words[closed].closed) ++closed;
    count = std::max(count, closed > 0 ? closed : words.size());
  }
  decision.committed.assign(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(count));
  decision.provisional.assign(words.begin() + static_cast<std::ptrdiff_t>(count), words.end());

  // The audio is cut in the last pause whose words are all committed and
  // before which every stretch of speech is covered by committed words: a
  // pause holds no speech, whatever the words' timestamps say, but the model
  // may have written no words for some speech before it.
  std::vector<timed_word> committed = state.committed_in_window;
  committed.insert(committed.end(), decision.committed.begin(), decision.committed.end());
  int64_t speech_from = pass.window_start;
  for (const speech_pause& p : pass.pauses) {
    if (p.start > speech_from && !is_covered(committed, speech_from, p.start)) break;
    if (words_before(words, p, pass.window_start) <= count) {
      decision.cut_time = std::max(p.start, p.end - pause_margin_samples);
    }
    speech_from = std::max(speech_from, p.end);
  }
  if (decision.cut_time == pass.window_start && window_full) {
    if (words.empty()) {
      // A full window in which the model found no words: nothing in it is lost.
      decision.cut_time = end_cut;
    } else if (count > 0) {
      decision.cut_time = decision.committed.back().end;
      if (!decision.provisional.empty()) {
        decision.cut_time = std::min(decision.cut_time, decision.provisional.front().start);
      }
    }
  }
  decision.cut_time = std::clamp(decision.cut_time, pass.window_start, pass.window_end);

  // What the next window still holds of the committed words, an earlier
  // pass's included: a cut may fall in a pause before them.
  committed.erase(std::remove_if(committed.begin(), committed.end(),
                                 [&](const timed_word& word) { return middle_of(word.start, word.end) < decision.cut_time; }),
                  committed.end());
  state.committed_in_window = std::move(committed);
  if (!decision.committed.empty()) state.committed_tail = text_of(decision.committed);
  state.provisional = decision.provisional;
  return decision;
}
