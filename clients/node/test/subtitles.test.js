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
    { name: 'at done the last partial is committed; cues never overlap, and stay a second',
      events: [segment(0, 200, ' One.'), segment(180, 250, ' Two', true), { type: 'done' }],
      srt: '1\n00:00:00,000 --> 00:00:01,800\nOne.\n\n2\n00:00:01,800 --> 00:00:02,800\nTwo\n\n' },
    { name: 'markup and line breaks in the text; empty text is no cue',
      events: [segment(0, 100, ' a <b> & c\r\n\r\nd'), segment(100, 200, '   ')],
      srt: '1\n00:00:00,000 --> 00:00:01,000\na <b> & c d\n\n',
      vtt: 'WEBVTT\n\n00:00:00.000 --> 00:00:01.000\na &lt;b&gt; &amp; c d\n\n' },
    { name: 'times from the origin, over an hour, none before it',
      events: [segment(100000, 100050, ' late'), segment(100050 + 2280000, 100050 + 2280150, ' hour')],
      origin: 100050,
      srt: '1\n00:00:00,000 --> 00:00:00,500\nlate\n\n2\n06:20:00,000 --> 06:20:01,500\nhour\n\n' },
  ];
  for (const c of cases) {
    const options = c.origin ? { originHundredths: c.origin } : {};
    assert.equal(await written('srt', c.events, options), c.srt, `${c.name} (srt)`);
    if (c.vtt) assert.equal(await written('vtt', c.events, options), c.vtt, `${c.name} (vtt)`);
  }
  assert.throws(() => new SubtitleWriter(new PassThrough(), { format: 'ass' }), TypeError);
});

// The cues of `events` as [start, end, text] with the lines joined by '|'.
async function cuesOf(events) {
  const srt = await written('srt', [...events, { type: 'done' }]);
  return srt.trim().split('\n\n').filter((c) => c).map((cue) => {
    const [, times, ...lines] = cue.split('\n');
    return [times, lines.join('|')];
  });
}

test('cues split at sentence ends and pauses, in two lines of 42 characters and 7 s at most', async () => {
  // One final of a whole window, as the window policy commits it.
  const window = segment(40, 2400, ' The birds start singing long before the sun comes up. The shops in the town ' +
    'centre stay open late on Thursdays, and the market, which is bigger than it was, opens early on Saturdays ' +
    'for anyone who wants fresh bread.');
  const cues = await cuesOf([window]);
  for (const [times, text] of cues) {
    const [start, end] = times.split(' --> ').map((t) => {
      const [h, m, rest] = t.split(':');
      return (Number(h) * 3600 + Number(m) * 60 + Number(rest.replace(',', '.'))) * 100;
    });
    assert.ok(end - start <= 700 + 1e-6, `${times} lasts at most 7 s`);
    assert.ok(end - start >= 100 - 1e-6, `${times} lasts at least 1 s`);
    const lines = text.split('|');
    assert.ok(lines.length <= 2 && lines.every((l) => l.length <= 42), `${text}: two lines of 42 at most`);
  }
  assert.deepEqual(cues.map(([, text]) => text), [
    'The birds start singing long before the|sun comes up.',
    'The shops in the town centre stay open|late on Thursdays,',
    // A clause end once the cue is long.
    'and the market, which is bigger than it|was,',
    'opens early on Saturdays for anyone who|wants fresh bread.',
  ]);
  // Never overlapping: each cue ends where the next starts, or before.
  const times = cues.map(([t]) => t.split(' --> '));
  for (let i = 1; i < times.length; i += 1) assert.ok(times[i - 1][1] <= times[i][0], `${times[i - 1]} before ${times[i]}`);

  // Agreement's short finals: words gather into one cue until a sentence end or a pause.
  assert.deepEqual(await cuesOf([segment(0, 40, ' The lecture'), segment(45, 100, ' was long'),
    segment(230, 260, ' but'), segment(262, 300, ' interesting.'), segment(300, 320, ' Yes')]), [
    ['00:00:00,000 --> 00:00:01,000', 'The lecture was long'],
    ['00:00:02,300 --> 00:00:03,000', 'but interesting.'],
    ['00:00:03,000 --> 00:00:04,000', 'Yes'],
  ]);
});
