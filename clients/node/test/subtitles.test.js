'use strict';
// The subtitle writer on its own: the cases a transcription meets.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { PassThrough } = require('node:stream');
const { SubtitleWriter } = require('../lib/subtitles');

const segment = (start, end, text, isPartial = false) => ({ type: 'segment', start, end, text, isPartial });

async function written(format, events, options = {}) {
  const out = new PassThrough();
  const chunks = [];
  out.on('data', (chunk) => chunks.push(chunk));
  const writer = new SubtitleWriter(out, { format, ...options });
  for (const event of events) writer.apply(event);
  await writer.close();
  return Buffer.concat(chunks).toString('utf8');
}

test('captions become numbered SubRip and WebVTT cues, by the transcript\'s rules', async () => {
  const cases = [
    { name: 'a final commits; a partial waits for its final',
      events: [segment(0, 100, ' Hello', true), segment(0, 200, ' Hello world.')],
      srt: '1\n00:00:00,000 --> 00:00:02,000\nHello world.\n\n',
      vtt: 'WEBVTT\n\n00:00:00.000 --> 00:00:02.000\nHello world.\n\n' },
    { name: 'at done the last partial is committed',
      events: [segment(0, 200, ' One.'), segment(180, 250, ' Two', true), { type: 'done' }],
      srt: '1\n00:00:00,000 --> 00:00:02,000\nOne.\n\n2\n00:00:01,800 --> 00:00:02,500\nTwo\n\n' },
    { name: 'markup and line breaks in the text; empty text is no cue',
      events: [segment(0, 100, ' a <b> & c\r\n\r\nd'), segment(100, 200, '   ')],
      srt: '1\n00:00:00,000 --> 00:00:01,000\na <b> & c d\n\n',
      vtt: 'WEBVTT\n\n00:00:00.000 --> 00:00:01.000\na &lt;b&gt; &amp; c d\n\n' },
    { name: 'times from the origin, over an hour, none before it',
      events: [segment(100000, 100050, ' late'), segment(100050 + 2280000, 100050 + 2280150, ' hour')],
      origin: 100050,
      srt: '1\n00:00:00,000 --> 00:00:00,000\nlate\n\n2\n06:20:00,000 --> 06:20:01,500\nhour\n\n' },
  ];
  for (const c of cases) {
    const options = c.origin ? { originHundredths: c.origin } : {};
    assert.equal(await written('srt', c.events, options), c.srt, `${c.name} (srt)`);
    if (c.vtt) assert.equal(await written('vtt', c.events, options), c.vtt, `${c.name} (vtt)`);
  }
  assert.throws(() => new SubtitleWriter(new PassThrough(), { format: 'ass' }), TypeError);
});
