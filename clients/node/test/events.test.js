'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { parseOutputLine, parseErrorLine } = require('..');

test('output lines become typed events', () => {
  assert.deepEqual(parseOutputLine('{"type":"status","message":"ready"}'), { type: 'ready' });
  assert.deepEqual(parseOutputLine('{"type":"status","message":"done"}'), { type: 'done' });
  assert.deepEqual(
    parseOutputLine('{"type":"segment","index":3,"start":10150,"end":12420,"text":" \\"Hi\\" \\u001b","is_partial":false,"lang":"de"}'),
    { type: 'segment', index: 3, start: 10150, end: 12420, text: ' "Hi" \u001b', isPartial: false, lang: 'de' });
  assert.equal(parseOutputLine('not json'), null);
  assert.equal(parseOutputLine('{"type":"other"}'), null);
  // A status other than the two the program sends must not become an event of
  // its name: 'error' would throw from an emitter without a listener.
  for (const message of ['error', 'segment', 'newListener', 'started']) {
    assert.equal(parseOutputLine(`{"type":"status","message":"${message}"}`), null, message);
  }
});

test('standard error keeps error events and diagnostics apart', () => {
  assert.deepEqual(parseErrorLine('{"type":"error","message":"Transcription failed"}'),
                   { type: 'error', message: 'Transcription failed' });
  assert.deepEqual(parseErrorLine('whisper_model_load: loading model'),
                   { type: 'diagnostic', text: 'whisper_model_load: loading model' });
  assert.deepEqual(parseErrorLine('{not json'), { type: 'diagnostic', text: '{not json' });
});
