'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { Transcript, parseOutputLine } = require('..');

// A recorded run: partials grow, a final commits, and the end of input commits
// the last partial again as final.
const recorded = [
  '{"type":"status","message":"ready"}',
  '{"type":"segment","index":0,"start":0,"end":300,"text":" The quick","is_partial":true,"lang":"en"}',
  '{"type":"segment","index":1,"start":0,"end":600,"text":" The quick brown fox","is_partial":true,"lang":"en"}',
  '{"type":"segment","index":2,"start":0,"end":580,"text":" The quick brown fox jumps.","is_partial":false,"lang":"en"}',
  '{"type":"segment","index":3,"start":580,"end":900,"text":" Over the","is_partial":true,"lang":"en"}',
  '{"type":"segment","index":4,"start":580,"end":900,"text":" Over the","is_partial":false,"lang":"en"}',
  '{"type":"status","message":"done"}',
];

test('the transcript commits finals and shows the latest partial', () => {
  const transcript = new Transcript();
  const shown = recorded.map((line) => {
    transcript.apply(parseOutputLine(line));
    return [transcript.committed, transcript.provisional];
  });
  assert.deepEqual(shown, [
    ['', ''],
    ['', ' The quick'],
    ['', ' The quick brown fox'],
    [' The quick brown fox jumps.', ''],
    [' The quick brown fox jumps.', ' Over the'],
    [' The quick brown fox jumps. Over the', ''],
    [' The quick brown fox jumps. Over the', ''],
  ]);
  assert.equal(transcript.text, ' The quick brown fox jumps. Over the');
});

test('the provisional text is committed when the run is done', () => {
  const transcript = new Transcript();
  transcript.apply({ type: 'segment', text: ' one', isPartial: false });
  transcript.apply({ type: 'segment', text: ' two', isPartial: true });
  transcript.apply({ type: 'done' });
  assert.equal(transcript.committed, ' one two');
  assert.equal(transcript.provisional, '');
});
