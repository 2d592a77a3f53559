'use strict';
// The page's frame queue on its own: its bound and its order, exactly.
const { test } = require('node:test');
const assert = require('node:assert/strict');

test('a stalled consumer leaves exactly the limit waiting, the newest, and each drop is counted', async () => {
  const { FrameQueue } = await import('../lib/browser/frame_queue.mjs');
  const consumed = [];
  const drops = [];
  let release;
  const queue = new FrameQueue({
    limit: 3,
    consume: (frame) => {
      consumed.push(frame.timestampMs);
      // The first frame stalls the consumer until released; the rest go through.
      return consumed.length === 1 ? new Promise((resolve) => { release = resolve; }) : undefined;
    },
    onDrop: (report) => drops.push(report),
    onError: (error) => { throw error; },
  });
  for (let t = 1; t <= 10; t += 1) queue.push({ timestampMs: t });
  assert.deepEqual(queue.frames.map((f) => f.timestampMs), [8, 9, 10], 'the limit, and the newest');
  assert.equal(queue.dropped, 6);
  assert.deepEqual(drops.map((d) => [d.dropped, d.timestampMs]), [[1, 2], [2, 3], [3, 4], [4, 5], [5, 6], [6, 7]]);
  release();
  await queue.settled();
  assert.deepEqual(consumed, [1, 8, 9, 10], 'in order, each once');
});
