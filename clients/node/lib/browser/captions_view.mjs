// Live captions in a page element, by the same rules as the client's
// Transcript: a final commits its text, a partial is replaced in place until
// the final that supersedes it, and "done" commits the last partial.

/** Hundredths of a second as mm:ss.cc. */
function clock(hundredths) {
  const t = Math.max(0, Math.round(hundredths));
  const pad = (n) => String(n).padStart(2, '0');
  return `${pad(Math.floor(t / 6000))}:${pad(Math.floor((t % 6000) / 100))}.${pad(t % 100)}`;
}

export class CaptionsView {
  /**
   * Renders into `element` (emptied). `showTimes`: each committed caption
   * starts with its start time, relative to `originHundredths` (the host
   * clock's time of the start of the audio, in hundredths of a second).
   * Committed captions are announced politely to screen readers; the partial,
   * which changes every step, is not, and has its own class
   * (murmurline-partial) and a default look (italic, faded).
   */
  constructor(element, { showTimes = false, originHundredths = 0 } = {}) {
    this.showTimes = showTimes;
    this.originHundredths = originHundredths;
    this.element = element;
    element.replaceChildren();
    element.classList.add('murmurline-captions');
    this.committed = element.ownerDocument.createElement('div');
    this.committed.className = 'murmurline-committed';
    this.committed.setAttribute('role', 'log');
    this.committed.setAttribute('aria-live', 'polite');
    this.committed.setAttribute('aria-label', 'Captions');
    this.partial = element.ownerDocument.createElement('div');
    this.partial.className = 'murmurline-partial';
    this.partial.setAttribute('aria-live', 'off');
    this.partial.style.fontStyle = 'italic';
    this.partial.style.opacity = '0.6';
    this.partialEvent = null;
    element.append(this.committed, this.partial);
  }

  /** Applies one event of the run ('segment' or 'done'; others change nothing). */
  apply(event) {
    if (event.type === 'done') {
      if (this.partialEvent) this.commit(this.partialEvent);
    } else if (event.type === 'segment') {
      if (event.isPartial) {
        this.partialEvent = event;
        this.partial.textContent = event.text;
        return this;
      }
      this.commit(event);
    }
    return this;
  }

  commit(event) {
    const line = this.element.ownerDocument.createElement('p');
    line.className = 'murmurline-final';
    if (this.showTimes) {
      const time = this.element.ownerDocument.createElement('time');
      time.className = 'murmurline-time';
      const seconds = Math.max(0, event.start - this.originHundredths) / 100;
      time.dateTime = `PT${seconds.toFixed(2)}S`;
      time.textContent = `[${clock(event.start - this.originHundredths)}] `;
      line.append(time);
    }
    line.append(event.text.trim());
    this.committed.append(line);
    this.partialEvent = null;
    this.partial.textContent = '';
  }

  /** Every committed caption's text, in order. */
  get text() {
    return [...this.committed.querySelectorAll('.murmurline-final')].map((line) => line.lastChild.textContent).join(' ');
  }
}
