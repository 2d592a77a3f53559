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

test('the program\'s warnings that change a run become typed warnings; other warnings stay diagnostics', () => {
  const englishOnly = "warning: non-multilingual model only supports English, language overridden from 'de' to 'en'";
  assert.deepEqual(parseErrorLine(englishOnly), { type: 'warning', reason: 'englishOnlyModel', language: 'de', text: englishOnly });
  const translation = 'warning: translation is not supported for non-multilingual models, translation disabled';
  assert.deepEqual(parseErrorLine(translation), { type: 'warning', reason: 'translationUnsupported', text: translation });
  const other = 'warning: dropped a frame stamped -5 ms holding 16 samples: ...';
  assert.deepEqual(parseErrorLine(other), { type: 'diagnostic', text: other });
});
