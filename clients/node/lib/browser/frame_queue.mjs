// Frames waiting for a consumer that may be slower than the capture: at most
// `limit` of them; past that the oldest is dropped and counted, so that a
// stalled consumer costs audio, never memory or the page's responsiveness.
export class FrameQueue {
  constructor({ limit, consume, onDrop, onError }) {
    this.limit = limit;
    this.consume = consume;
    this.onDrop = onDrop;
    this.onError = onError;
    this.frames = [];
    this.dropped = 0;
    this.busy = false;
    this.idle = Promise.resolve();
    this.becameIdle = null;
  }

  push(frame) {
    if (this.frames.length >= this.limit) {
      const lost = this.frames.shift();
      this.dropped += 1;
      if (this.onDrop) this.onDrop({ dropped: this.dropped, timestampMs: lost.timestampMs });
    }
    this.frames.push(frame);
    if (!this.busy) this.drain();
  }

  // Hands frames to the consumer one at a time, each once the one before is done.
  async drain() {
    this.busy = true;
    this.idle = new Promise((resolve) => { this.becameIdle = resolve; });
    try {
      while (this.frames.length > 0) await this.consume(this.frames.shift());
    } catch (error) {
      this.frames = [];
      this.onError(error);
    } finally {
      this.busy = false;
      this.becameIdle();
    }
  }

  /** Resolves once every frame pushed so far has been consumed (or the consumer failed). */
  settled() {
    return this.idle;
  }
}
