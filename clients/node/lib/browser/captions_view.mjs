// Live captions in a page element, by the same rules as the client's
// Transcript: a final commits its text, a partial is replaced in place until
// the final that supersedes it, and "done" commits the last partial. The
// committed words are laid out in cues (cue_layout.mjs), a paragraph each.

import { CueBuilder } from './cue_layout.mjs';

/** Hundredths of a second as mm:ss.cc. */
function clock(hundredths) {
  const t = Math.max(0, Math.round(hundredths));
  const pad = (n) => String(n).padStart(2, '0');
  return `${pad(Math.floor(t / 6000))}:${pad(Math.floor((t % 6000) / 100))}.${pad(t % 100)}`;
}

/** The meter's empty end: quieter than this shows as nothing. */
const METER_FLOOR_DBFS = -60;

export class CaptionsView {
  /**
   * Renders into `element` (emptied). `showTimes`: each cue starts with its
   * start time, relative to `originHundredths` (the host clock's time of the
   * start of the audio, in hundredths of a second). Committed words are
   * announced politely to screen readers as they are committed; the partial,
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
    this.cues = new CueBuilder();
    this.cue = null;  // the paragraph of the cue being filled
    this.words = null;  // and its words' element
    this.meter = null;
    this.levelBar = null;
    this.warning = null;
    element.append(this.committed, this.partial);
  }

  /**
   * Applies one event: of the run ('segment', 'done'), or of the capture
   * ({ type: 'level', levelDbfs } from onLevel, { type: 'silence', silent }
   * from onSilence), which show a small level meter and, while the microphone
   * gives no sound, "no sound from the microphone". Others change nothing.
   */
  apply(event) {
    if (event.type === 'level') {
      this.showLevel(event.levelDbfs);
    } else if (event.type === 'silence') {
      this.makeSignsOfLife();
      this.warning.hidden = !event.silent;
    } else if (event.type === 'done') {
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

  // The meter and the warning, made at the first sign of the capture: a view
  // fed by a run alone shows neither.
  makeSignsOfLife() {
    if (this.meter) return;
    const document = this.element.ownerDocument;
    this.meter = document.createElement('div');
    this.meter.className = 'murmurline-level';
    this.meter.setAttribute('role', 'meter');
    this.meter.setAttribute('aria-label', 'Microphone level');
    this.meter.setAttribute('aria-valuemin', String(METER_FLOOR_DBFS));
    this.meter.setAttribute('aria-valuemax', '0');
    Object.assign(this.meter.style, { width: '8em', height: '0.4em', background: 'rgba(128, 128, 128, 0.3)' });
    this.levelBar = document.createElement('div');
    Object.assign(this.levelBar.style, { height: '100%', width: '0%', background: 'currentColor' });
    this.meter.append(this.levelBar);
    this.warning = document.createElement('p');
    this.warning.className = 'murmurline-silence';
    this.warning.setAttribute('role', 'status');
    this.warning.textContent = 'no sound from the microphone';
    this.warning.hidden = true;
    this.element.prepend(this.meter, this.warning);
  }

  showLevel(dbfs) {
    this.makeSignsOfLife();
    const shown = Math.max(METER_FLOOR_DBFS, Math.min(0, Number.isFinite(dbfs) ? dbfs : METER_FLOOR_DBFS));
    this.levelBar.style.width = `${(100 * (shown - METER_FLOOR_DBFS)) / -METER_FLOOR_DBFS}%`;
    this.meter.setAttribute('aria-valuenow', String(Math.round(shown)));
  }

  commit(event) {
    const document = this.element.ownerDocument;
    for (const { text, start, breakBefore } of this.cues.add(event).placed) {
      if (!this.cue || breakBefore === 'cue') {
        this.cue = document.createElement('p');
        this.cue.className = 'murmurline-final';
        if (this.showTimes) {
          const time = document.createElement('time');
          time.className = 'murmurline-time';
          const seconds = Math.max(0, start - this.originHundredths) / 100;
          time.dateTime = `PT${seconds.toFixed(2)}S`;
          time.textContent = `[${clock(start - this.originHundredths)}] `;
          this.cue.append(time);
        }
        this.words = document.createElement('span');
        this.words.className = 'murmurline-words';
        this.cue.append(this.words);
        this.committed.append(this.cue);
      } else if (breakBefore === 'line') {
        this.words.append(document.createElement('br'));
      } else {
        this.words.append(' ');
      }
      this.words.append(text);
    }
    this.partialEvent = null;
    this.partial.textContent = '';
  }

  /** Every committed word, in order, one blank apart. */
  get text() {
    return [...this.committed.querySelectorAll('.murmurline-words')]
      .map((words) => [...words.childNodes].map((node) => node.textContent || ' ').join('').replace(/\s+/g, ' '))
      .join(' ');
  }
}
