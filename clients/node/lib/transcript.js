'use strict';

/**
 * What a user interface shows of a transcription: the committed text, and the
 * provisional text of the latest partial event. A final event commits its text
 * and replaces the provisional text that it supersedes.
 */
class Transcript {
  constructor() {
    this.committed = '';
    this.provisional = '';
  }

  /**
   * Applies one event. At 'done' the provisional text is committed: the program
   * has nothing more to say about it. Other events change nothing.
   */
  apply(event) {
    if (event.type === 'done') {
      this.committed += this.provisional;
      this.provisional = '';
      return this;
    }
    if (event.type !== 'segment') return this;
    if (event.isPartial) {
      this.provisional = event.text;
    } else {
      this.committed += event.text;
      this.provisional = '';
    }
    return this;
  }

  /** Committed text followed by the provisional text. */
  get text() {
    return this.committed + this.provisional;
  }
}

module.exports = { Transcript };
