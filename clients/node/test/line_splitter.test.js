'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { LineSplitter, parseOutputLine, parseErrorLine } = require('..');

function split(chunks) {
  const lines = [];
  const splitter = new LineSplitter((line) => lines.push(line));
  for (const chunk of chunks) splitter.push(Buffer.from(chunk));
  splitter.end();
  return lines;
}

test('lines come out whole whatever the chunk boundaries', () => {
  const e = Buffer.from('é'); // two bytes
  const cases = [
    { name: 'one line in one chunk', chunks: ['a\n'], lines: ['a'] },
    { name: 'a line split across reads', chunks: ['{"type":', '"status"}\n'], lines: ['{"type":"status"}'] },
    { name: 'several lines in one read', chunks: ['a\nb\nc\n'], lines: ['a', 'b', 'c'] },
    { name: 'a multi-byte character split across reads', chunks: [Buffer.concat([Buffer.from('caf'), e.subarray(0, 1)]),
                                                                    Buffer.concat([e.subarray(1), Buffer.from('\n')])],
      lines: ['café'] },
    { name: 'a line feed alone in a chunk', chunks: ['ab', '\n', 'cd', '\n'], lines: ['ab', 'cd'] },
    { name: 'a last line without a line feed', chunks: ['a\nb'], lines: ['a', 'b'] },
    { name: 'an empty line', chunks: ['\n\n'], lines: ['', ''] },
    { name: 'a carriage return before the line feed', chunks: ['a\r\n'], lines: ['a'] },
  ];
  for (const c of cases) assert.deepEqual(split(c.chunks), c.lines, c.name);
});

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
