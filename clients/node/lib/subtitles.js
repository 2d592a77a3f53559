'use strict';
// Subtitle files (SubRip and WebVTT) from a run's events, each caption written
// as it is committed, by the Transcript's rules: a final is a caption, and at
// "done" the last partial becomes one.
const { once } = require('node:events');

const FORMATS = ['srt', 'vtt'];

/** Hundredths of a second as HH:MM:SS,mmm (SubRip) or HH:MM:SS.mmm (WebVTT). */
function cueTime(hundredths, format) {
  const t = Math.max(0, Math.round(hundredths));
  const pad = (n, width = 2) => String(n).padStart(width, '0');
  const hours = Math.floor(t / 360000);
  const minutes = Math.floor((t % 360000) / 6000);
  const seconds = Math.floor((t % 6000) / 100);
  return `${pad(hours)}:${pad(minutes)}:${pad(seconds)}${format === 'srt' ? ',' : '.'}${pad((t % 100) * 10, 3)}`;
}

// A caption's text on one line; WebVTT reads <, > and & as markup.
function cueText(text, format) {
  const line = text.replace(/\s+/g, ' ').trim();
  return format === 'vtt' ? line.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;') : line;
}

class SubtitleWriter {
  /**
   * Writes to `out` (a Writable) in `format` ('srt' or 'vtt'). Caption times
   * are relative to `originHundredths`, the host clock's time of the start of
   * the audio (settable until the first caption).
   */
  constructor(out, { format, originHundredths = 0 } = {}) {
    if (!FORMATS.includes(format)) throw new TypeError(`format must be one of ${FORMATS.join(', ')}, not ${format}`);
    this.out = out;
    this.format = format;
    this.originHundredths = originHundredths;
    this.count = 0;
    this.partial = null;
    if (format === 'vtt') out.write('WEBVTT\n\n');
  }

  /** Applies one event of the run; writes a caption when one is committed. */
  apply(event) {
    if (event.type === 'segment' && event.isPartial) {
      this.partial = event;
    } else if (event.type === 'segment' || (event.type === 'done' && this.partial)) {
      this.write(event.type === 'segment' ? event : this.partial);
      this.partial = null;
    }
    return this;
  }

  write(event) {
    const text = cueText(event.text, this.format);
    if (!text) return;
    this.count += 1;
    const start = event.start - this.originHundredths;
    const end = Math.max(start, event.end - this.originHundredths);
    const number = this.format === 'srt' ? `${this.count}\n` : '';
    this.out.write(`${number}${cueTime(start, this.format)} --> ${cueTime(end, this.format)}\n${text}\n\n`);
  }

  /** Ends the output; resolves once everything written is flushed. */
  async close() {
    this.out.end();
    if (!this.out.writableFinished) await once(this.out, 'finish');
  }
}

module.exports = { SubtitleWriter, cueTime };
