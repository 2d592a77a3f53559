'use strict';

/**
 * Splits a byte stream into text lines. Bytes are kept until their line is
 * complete, so a line or a multi-byte character split across chunks comes out
 * whole, and several lines in one chunk come out one by one.
 */
class LineSplitter {
  constructor(onLine) {
    this.onLine = onLine;
    this.pending = [];
  }

  push(chunk) {
    let start = 0;
    for (let newline = chunk.indexOf(0x0a); newline !== -1; newline = chunk.indexOf(0x0a, start)) {
      this.pending.push(chunk.subarray(start, newline));
      const line = Buffer.concat(this.pending).toString('utf8');
      this.pending = [];
      this.onLine(line.endsWith('\r') ? line.slice(0, -1) : line);
      start = newline + 1;
    }
    if (start < chunk.length) this.pending.push(chunk.subarray(start));
  }

  /** Hands over a last line that had no line feed. */
  end() {
    if (this.pending.length === 0) return;
    const line = Buffer.concat(this.pending).toString('utf8');
    this.pending = [];
    this.onLine(line);
  }
}

module.exports = { LineSplitter };
