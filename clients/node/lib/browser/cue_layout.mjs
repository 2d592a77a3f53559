// Committed words grouped into cues a person can read: split at sentence ends
// and pauses (and at a clause end once a cue is long), at most two lines of 42
// characters and 7 s each, never overlapping, each at least 1 s on screen
// where the next one leaves room. Shared by the captions view and the
// subtitle writer.

export const CUE_LIMITS = Object.freeze({
  lineCharacters: 42,
  lines: 2,
  longestHundredths: 700,
  shortestHundredths: 100,
  // Silence this long between words ends a cue.
  pauseHundredths: 100,
});

const SENTENCE_END = /[.?!…]["'”’)\]]*$/u;
const CLAUSE_END = /[,;:–—]["'”’)\]]*$/u;

/**
 * The words of a committed event with times shared out by their length within
 * its span (an event tells only where its words start and end).
 */
export function wordsOf(event) {
  const texts = String(event.text).split(/\s+/u).filter((w) => w !== '');
  const characters = texts.reduce((sum, w) => sum + w.length + 1, 0);
  const span = Math.max(0, event.end - event.start);
  const words = [];
  let offset = 0;
  for (const text of texts) {
    const start = event.start + (span * offset) / characters;
    offset += text.length + 1;
    words.push({ text, start, end: event.start + (span * offset) / characters });
  }
  return words;
}

// The lines of `words` filled greedily to the line length; a longer word has a line of its own.
function linesOf(texts, lineCharacters) {
  const lines = [];
  for (const text of texts) {
    const last = lines.length - 1;
    if (last >= 0 && lines[last].length + 1 + text.length <= lineCharacters) lines[last] += ` ${text}`;
    else lines.push(text);
  }
  return lines;
}

/**
 * Builds cues from committed events, one at a time. `add(event)` places its
 * words and says, for each, whether it begins a new cue or a new line of the
 * cue, and its cue's start (`placed`), and gives the cues whose end is now known (`finished`): a
 * cue's end waits for the next cue's start, so that it may stay on screen
 * until then. `finish()` gives the rest. A cue: { start, end, lines } in
 * hundredths of a second on the run's clock.
 */
export class CueBuilder {
  constructor(limits = CUE_LIMITS) {
    this.limits = limits;
    this.open = null;  // { start, end, words: [text], lines }
    this.closed = null;  // the last cue closed, its end not yet given out
    this.lastEnd = -Infinity;  // the end of the last cue given out
  }

  add(event) {
    const placed = [];
    const finished = [];
    for (const word of wordsOf(event)) {
      const open = this.open;
      let breakBefore = null;
      if (open) {
        const lines = linesOf([...open.words, word.text], this.limits.lineCharacters);
        const tooLong = lines.length > this.limits.lines || word.end - open.start > this.limits.longestHundredths;
        if (tooLong || word.start - open.end >= this.limits.pauseHundredths) this.close();
        else if (lines.length > open.lines.length) breakBefore = 'line';
      }
      if (!this.open) {
        breakBefore = this.closed || this.lastEnd > -Infinity ? 'cue' : null;
        // Never before the cue before it has ended.
        const start = Math.max(word.start, this.closed ? this.closed.start : this.lastEnd);
        this.open = { start, end: Math.max(start, word.end), words: [], lines: [] };
        this.release(finished, start);
      }
      this.open.words.push(word.text);
      this.open.lines = linesOf(this.open.words, this.limits.lineCharacters);
      this.open.end = Math.max(this.open.end, word.end);
      placed.push({ text: word.text, start: this.open.start, breakBefore });
      const characters = this.open.words.join(' ').length;
      const longEnough = characters >= this.limits.lineCharacters ||
        this.open.end - this.open.start >= this.limits.longestHundredths / 2;
      if (SENTENCE_END.test(word.text) || (longEnough && CLAUSE_END.test(word.text))) this.close();
    }
    return { placed, finished };
  }

  /** The cues not given out yet, the last one's end its words' end (or 1 s after its start). */
  finish() {
    const finished = [];
    this.close();
    this.release(finished, Infinity);
    return finished;
  }

  close() {
    if (!this.open) return;
    this.closed = this.open;
    this.open = null;
  }

  // Gives out the closed cue, now that the next one starts at `nextStart`.
  release(finished, nextStart) {
    const cue = this.closed;
    if (!cue) return;
    const end = Math.min(Math.max(cue.end, cue.start + this.limits.shortestHundredths), nextStart,
      cue.start + this.limits.longestHundredths);
    finished.push({ start: cue.start, end: Math.max(cue.start, end), lines: cue.lines });
    this.lastEnd = Math.max(cue.start, end);
    this.closed = null;
  }
}
