'use strict';
// Captions on a terminal: each final on a line of its own, the latest partial
// redrawn in place (dimmed) when the output is a terminal.

/** Hundredths of a second as mm:ss.cc. */
function clock(hundredths) {
  const t = Math.max(0, Math.round(hundredths));
  const minutes = Math.floor(t / 6000);
  const seconds = Math.floor((t % 6000) / 100);
  const pad = (n) => String(n).padStart(2, '0');
  return `${pad(minutes)}:${pad(seconds)}.${pad(t % 100)}`;
}

// What a person sees: on a terminal the finals accumulate and the current
// partial is redrawn in place on one dimmed line; elsewhere, plain final lines.
class CaptionView {
  constructor(out) {
    this.out = out;
    this.terminal = Boolean(out.isTTY);
    this.origin = 0; // hundredths of the host clock at the start of the audio
    this.partialShown = false;
  }

  line(event) {
    return `[${clock(event.start - this.origin)} --> ${clock(event.end - this.origin)}]${event.text}`;
  }

  partial(event) {
    if (!this.terminal) return;
    const width = this.out.columns || 80;
    let text = `… ${this.line(event)}`;
    // One line only, or the redraw would leave wrapped pieces behind: keep the newest words.
    if (text.length > width - 1) text = `…${text.slice(text.length - (width - 2))}`;
    this.out.write(`\r\x1b[2K\x1b[2m${text}\x1b[0m`);
    this.partialShown = true;
  }

  final(event) {
    this.clearPartial();
    this.out.write(`${this.line(event)}\n`);
  }

  clearPartial() {
    if (this.partialShown) this.out.write('\r\x1b[2K');
    this.partialShown = false;
  }
}

module.exports = { CaptionView };
