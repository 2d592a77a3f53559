'use strict';
// Subtitle files (SubRip and WebVTT) from a run's events: the committed words
// (the finals, and at "done" the last partial, by the Transcript's rules) in
// cues a person can read, each written once its end is known.
const { once } = require('node:events');
const { invalidOption } = require('./errors');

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

// A cue's lines; WebVTT reads <, > and & as markup.
function cueText(lines, format) {
  const text = lines.join('\n');
  return format === 'vtt' ? text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;') : text;
}

class SubtitleWriter {
  /**
   * Writes to `out` (a Writable) in `format` ('srt' or 'vtt'). Caption times
   * are relative to `originHundredths`, the host clock's time of the start of
   * the audio (settable until the first caption).
   */
  constructor(out, { format, originHundredths = 0 } = {}) {
    if (!FORMATS.includes(format)) throw invalidOption(TypeError, `format must be one of ${FORMATS.join(', ')}, not ${format}`);
    this.out = out;
    this.format = format;
    this.originHundredths = originHundredths;
    this.count = 0;
    this.partial = null;
    // Loaded here, not with the package: an ES module, which require() loads
    // from Node 20.19 and 22.12 on; the rest of the package needs no such Node.
    const { CueBuilder } = require('./browser/cue_layout.mjs');
    this.cues = new CueBuilder();
    if (format === 'vtt') out.write('WEBVTT\n\n');
  }

  /** Applies one event of the run; writes the cues whose end it tells. */
  apply(event) {
    if (event.type === 'segment' && event.isPartial) {
      this.partial = event;
    } else if (event.type === 'segment' || (event.type === 'done' && this.partial)) {
      this.cues.add(event.type === 'segment' ? event : this.partial).finished.forEach((cue) => this.write(cue));
      this.partial = null;
    }
    if (event.type === 'done') this.cues.finish().forEach((cue) => this.write(cue));
    return this;
  }

  write(cue) {
    this.count += 1;
    const start = cue.start - this.originHundredths;
    const end = Math.max(start, cue.end - this.originHundredths);
    const number = this.format === 'srt' ? `${this.count}\n` : '';
    this.out.write(`${number}${cueTime(start, this.format)} --> ${cueTime(end, this.format)}\n` +
      `${cueText(cue.lines, this.format)}\n\n`);
  }

  /** Writes the cues not written yet and ends the output; resolves once everything written is flushed. */
  async close() {
    this.cues.finish().forEach((cue) => this.write(cue));
    this.out.end();
    if (!this.out.writableFinished) await once(this.out, 'finish');
  }
}

module.exports = { SubtitleWriter, cueTime };
