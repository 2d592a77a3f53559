'use strict';
// The WebSocket bridge with the real murmurline, from a WebSocket client of the test's own.
const { test, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const { once } = require('node:events');
const http = require('node:http');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const net = require('node:net');
const crypto = require('node:crypto');
const { Writable } = require('node:stream');
const WebSocket = require('ws');
const { SubtitleWriter } = require('../lib/subtitles');
const { startBridge, CLOSE_CODES } = require('../lib/server');
const { ensureModel } = require('../lib/models');
const { murmurline, testModel, standIn, modelServer } = require('./helpers');
const { until, within } = require('../../../tools/node/until');

const hello = () => testModel('hello.bin', [' Hello', ' world.']);
const origin = 'http://127.0.0.1:5555';
const bridges = [];
const CLOSE_DEADLINE_MS = 20000;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
afterEach(async () => {
  await Promise.all(bridges.splice(0).map((bridge) => bridge.close()));
});

async function bridge(options = {}) {
  const started = await startBridge({
    murmurline: { executable: murmurline, model: hello(), commit: 'window', step: 1000, length: 3000 }, origins: [origin],
    ...options,
  });
  bridges.push(started);
  return started;
}

/** A frame as the page sends it: float64 timestamp, float32 samples. */
function frame(timestampMs, samples) {
  const message = Buffer.alloc(8 + samples * 4);
  message.writeDoubleLE(timestampMs, 0);
  return message;
}

/** `message` with sample `index` set to `value`. */
function withSample(message, index, value) {
  message.writeFloatLE(value, 8 + index * 4);
  return message;
}

// Connects; gives the socket, its messages as they come, and how it closed (or the HTTP refusal).
function connect(url, headers = { origin }) {
  const socket = new WebSocket(url, { headers });
  const messages = [];
  socket.on('message', (data) => messages.push(JSON.parse(data.toString())));
  const closed = new Promise((resolve) => {
    socket.on('close', (code, reason) => resolve({ code, reason: reason.toString() }));
    socket.on('unexpected-response', (request, response) => {
      resolve({ status: response.statusCode });
      request.destroy();
    });
    socket.on('error', () => {});
  });
  return {
    socket,
    messages,
    // A local close or refusal comes within seconds; a run of a few passes within a few more.
    closed: (what = 'the close') => within(closed, CLOSE_DEADLINE_MS, what),
    // A refusal or a close before the opening fails at once, saying which.
    opened: () => within(Promise.race([once(socket, 'open'), closed.then((how) => {
      throw new Error(`the connection ended before it opened: ${JSON.stringify(how)}`);
    })]), CLOSE_DEADLINE_MS, 'the connection\'s opening'),
  };
}

test('frames in, events out; the end completes the last step, then a normal close', async () => {
  const { url } = await bridge();
  assert.match(url, /^ws:\/\/127\.0\.0\.1:\d+\/murmurline$/, 'the loopback address unless told otherwise');
  const page = connect(url);
  await page.opened();
  for (let i = 1; i <= 15; i += 1) page.socket.send(frame(i * 100, 1600));
  page.socket.send(JSON.stringify({ type: 'end' }));
  assert.deepEqual(await page.closed('the normal close after the end'), { code: 1000, reason: '' });
  const seen = page.messages.map((m) => (m.type === 'segment' ? `${m.isPartial ? 'p' : 'f'}${m.start}-${m.end}` : m.type));
  assert.deepEqual(seen, ['ready', 'p0-100', 'f0-200', 'done', 'exit']);
});

test('what the host did not allow is refused', async () => {
  const started = await bridge({ maxFrameSamples: 1600, clientOptions: ['language', 'step'] });
  const { url } = started;
  const cases = [
    { name: 'another origin', connect: () => connect(url, { origin: 'http://evil.example' }), closed: { status: 403 } },
    { name: 'no origin', connect: () => connect(url, {}), closed: { status: 403 } },
    { name: 'an option the host keeps', connect: () => connect(`${url}?model=/etc/passwd`), code: CLOSE_CODES.policy },
    { name: 'an allowed option of the wrong type', connect: () => connect(`${url}?step=1.5`), code: CLOSE_CODES.policy },
    { name: 'a frame too big', connect: () => connect(url), send: frame(100, 1601), code: CLOSE_CODES.tooBig },
    { name: 'a frame cut inside a sample', connect: () => connect(url), send: Buffer.alloc(8 + 6), code: CLOSE_CODES.policy },
    { name: 'a frame without a finite time', connect: () => connect(url), send: Buffer.from(new Float64Array([NaN, 0]).buffer),
      code: CLOSE_CODES.policy },
    { name: 'text that is not the end', connect: () => connect(url), send: '{"type":"model","path":"/x"}', code: CLOSE_CODES.policy },
    { name: 'a time the program cannot count to', connect: () => connect(url), send: frame(1e300, 160),
      code: CLOSE_CODES.policy, reason: /^frame 1: timestamp 1e\+300 ms is beyond 9007199254740991 ms/ },
    { name: 'a time before the clock\'s zero', connect: () => connect(url), send: frame(-1000, 160),
      code: CLOSE_CODES.policy, reason: /^frame 1: its audio would start 1010 ms before the clock's zero/ },
    { name: 'a sample that is not a number', connect: () => connect(url), send: withSample(frame(100, 160), 3, NaN),
      code: CLOSE_CODES.policy, reason: /^frame 1: sample 3 is NaN, not a finite number$/ },
    { name: 'an infinite sample', connect: () => connect(url), send: withSample(frame(100, 160), 159, -Infinity),
      code: CLOSE_CODES.policy, reason: /^frame 1: sample 159 is -Infinity/ },
  ];
  for (const c of cases) {
    const page = c.connect();
    if (c.send !== undefined) {
      await page.opened();
      page.socket.send(c.send);
    }
    const closed = await page.closed(`the refusal of ${c.name}`);
    if (c.closed) assert.equal(closed.status, c.closed.status, c.name);
    else assert.equal(closed.code, c.code, `${c.name}: ${JSON.stringify(closed)}`);
    if (c.reason) assert.match(closed.reason, c.reason, c.name);
    // A refused run holds its place until its program is reaped; on a busy machine that is after the close.
    await until(() => started.runs === 0, `the run refused for ${c.name} to stop`, CLOSE_DEADLINE_MS);
  }
  await assert.rejects(startBridge({ murmurline: { model: 'm' }, origins: [origin], clientOptions: ['model'] }), TypeError);
});

test('a frame of exactly the largest size the host allows is taken', async () => {
  const { url } = await bridge({ maxFrameSamples: 16000 });
  const page = connect(url);
  await page.opened();
  page.socket.send(frame(1000, 16000));
  page.socket.send(JSON.stringify({ type: 'end' }));
  assert.deepEqual(await page.closed('the normal close after a largest frame'), { code: 1000, reason: '' });
  assert.deepEqual(page.messages.map((m) => m.type), ['ready', 'segment', 'segment', 'done', 'exit']);
});

test('runs beyond the cap are refused; a page that goes away mid-stream stops its run, and the bridge goes on', async () => {
  const started = await bridge({ maxRuns: 1 });
  const first = connect(started.url);
  await first.opened();
  first.socket.send(frame(100, 1600));
  assert.deepEqual(await connect(started.url).closed('the refusal of a run beyond the cap'), { status: 503 });
  first.socket.terminate();
  await first.closed('the close of a terminated page');
  await until(() => started.runs === 0, 'the run to stop', CLOSE_DEADLINE_MS);
  const next = connect(started.url);
  await next.opened();
  next.socket.send(JSON.stringify({ type: 'end' }));
  assert.equal((await next.closed('the normal close of the next page')).code, 1000);
});

test('a program that fails is reported to the page and closes its connection only', async () => {
  const cases = [
    { name: 'no model', murmurline: { executable: murmurline, model: '/no/such/model.bin' }, reason: 'modelNotLoaded' },
    { name: 'a crash', murmurline: { executable: standIn('crash.sh', 'kill -SEGV $$'), model: 'm' }, reason: 'killed' },
  ];
  for (const c of cases) {
    const started = await bridge({ murmurline: c.murmurline });
    const page = connect(started.url);
    assert.equal((await page.closed(`the close after ${c.name}`)).code, CLOSE_CODES.failed, c.name);
    assert.equal(page.messages.at(-1).type, 'failed', c.name);
    assert.equal(page.messages.at(-1).reason, c.reason, c.name);
    assert.equal(started.runs, 0, c.name);
  }
});

test('the host sees each run\'s events through onRun and keeps them: subtitles saved on the host', async () => {
  const saved = [];
  const { url } = await bridge({
    onRun: (run, { url: requestUrl }) => {
      const writer = new SubtitleWriter(new Writable({ write(chunk, _e, done) { saved.push(String(chunk)); done(); } }),
        { format: 'srt' });
      run.on('segment', (event) => writer.apply(event));
      run.on('done', (event) => writer.apply(event));
      saved.push(`run for ${requestUrl}\n`);
    },
  });
  const page = connect(url);
  await page.opened();
  for (let i = 1; i <= 15; i += 1) page.socket.send(frame(i * 100, 1600));
  page.socket.send(JSON.stringify({ type: 'end' }));
  assert.equal((await page.closed('the normal close after the end')).code, 1000);
  assert.equal(saved.join(''), 'run for /murmurline\n1\n00:00:00,000 --> 00:00:02,000\nHello world.\n\n');
});

test('the host\'s authorize() admits or refuses each connection with its status', async () => {
  // The host's session cookie, as its page's requests carry it.
  const failures = [];
  const { url } = await bridge({
    authorize: async (request) => {
      const session = /(?:^|;\s*)session=([^;]*)/.exec(request.headers.cookie || '')?.[1];
      if (session === 'throws') throw new Error('the session store is down');
      if (session === 'forgets') return undefined;  // a hook that forgets to return
      return session === 'good' ? true : session === 'expired' ? 401 : false;
    },
    onHookError: (error, { hook }) => failures.push(`${hook}: ${error.message}`),
  });
  const withSession = (session) => connect(url, { origin, ...(session ? { cookie: `session=${session}` } : {}) });
  for (const [session, closed] of [['expired', { status: 401 }], ['other', { status: 403 }], [null, { status: 403 }],
    ['forgets', { status: 403 }], ['throws', { status: 500 }]]) {
    assert.deepEqual(await withSession(session).closed(`the refusal of session ${session}`), closed, String(session));
  }
  assert.deepEqual(failures, ['authorize: the session store is down']);
  const page = withSession('good');
  await page.opened();
  page.socket.send(JSON.stringify({ type: 'end' }));
  assert.equal((await page.closed('the close of an admitted page')).code, 1000);
});

test('connections waiting for authorize() count against maxRuns: a burst asks it no more often than that', async () => {
  let asked = 0;
  let admit;
  const held = new Promise((resolve) => { admit = resolve; });
  const { url } = await bridge({ maxRuns: 1, authorize: async () => { asked += 1; return held; } });
  const first = connect(url);
  try {
    await until(() => asked === 1, 'the first connection reaching authorize()', CLOSE_DEADLINE_MS);
    let refused = 0;
    const burst = Array.from({ length: 4 }, () => connect(url));
    for (const page of burst) page.closed().then(({ status }) => { if (status === 503) refused += 1; }, () => {});
    await until(() => asked + refused === 5, 'every connection of the burst refused or asking authorize()', CLOSE_DEADLINE_MS);
    assert.equal(asked, 1, 'authorize() was asked beyond maxRuns');
  } finally {
    admit(true);  // nothing waits on it once the test is over
  }
  await first.opened();
  first.socket.send(JSON.stringify({ type: 'end' }));
  assert.equal((await first.closed('the close of the admitted page')).code, 1000);
});

test('an authorize() that never answers refuses at its deadline, and a page that leaves meanwhile frees its place', async () => {
  const never = new Promise(() => {});
  const hanging = await bridge({ maxRuns: 1, authorizeTimeoutMs: 300, authorize: () => never });
  assert.deepEqual(await connect(hanging.url).closed('the refusal at the deadline'), { status: 503 });

  // One place, held by a page whose check never answers: once that page leaves, the next one gets it.
  let asked = 0;
  const started = await bridge({
    maxRuns: 1, authorizeTimeoutMs: 60000,
    authorize: (request) => { asked += 1; return request.headers.cookie === 'session=good' ? true : never; },
  });
  const leaving = connect(started.url);
  await until(() => asked === 1, 'the first page reaching authorize()', CLOSE_DEADLINE_MS);
  leaving.socket.terminate();
  await leaving.closed('the first page leaving');
  const next = connect(started.url, { origin, cookie: 'session=good' });
  await next.opened();
  next.socket.send(JSON.stringify({ type: 'end' }));
  assert.equal((await next.closed('the close of the page after it')).code, 1000);
});

test('an onRun that throws or rejects is told to the host, and the run goes on', async () => {
  const failures = [];
  let calls = 0;
  const started = await bridge({
    onRun: async () => {
      calls += 1;
      if (calls === 1) throw new Error('the transcript store is down');
      await Promise.reject(new Error('the transcript store is still down'));
    },
    onHookError: (error, { hook }) => failures.push(`${hook}: ${error.message}`),
  });
  for (let i = 0; i < 2; i += 1) {
    const page = connect(started.url);
    await page.opened();
    page.socket.send(JSON.stringify({ type: 'end' }));
    assert.equal((await page.closed('the close of a page whose onRun failed')).code, 1000);
  }
  assert.deepEqual(failures, ['onRun: the transcript store is down', 'onRun: the transcript store is still down']);
});

test('a page that answers every ping stays connected', async () => {
  const started = await bridge({ idleTimeoutMs: 60000, pingIntervalMs: 200 });
  const page = connect(started.url);
  let pings = 0;
  page.socket.on('ping', () => { pings += 1; });
  await page.opened();
  await until(() => pings >= 3 || page.socket.readyState !== WebSocket.OPEN, 'three pings reaching the page',
    CLOSE_DEADLINE_MS);
  assert.equal(page.socket.readyState, WebSocket.OPEN, `a page that answered its pings was cut off after ${pings}`);
  page.socket.send(JSON.stringify({ type: 'end' }));
  assert.equal((await page.closed('the close of a page that answered its pings')).code, 1000);
});

test('attached to the host\'s server, the bridge leaves every other upgrade to the host', async () => {
  const hostServer = http.createServer((req, res) => res.writeHead(404).end());
  const chat = new WebSocket.Server({ noServer: true });
  hostServer.on('upgrade', (request, socket, head) => {
    if (request.url === '/chat') chat.handleUpgrade(request, socket, head, (ws) => ws.on('message', (m) => ws.send(`echo ${m}`)));
  });
  await new Promise((resolve) => hostServer.listen(0, '127.0.0.1', resolve));
  try {
    const started = await bridge({ server: hostServer });
    const talk = new WebSocket(`ws://127.0.0.1:${hostServer.address().port}/chat`);
    await within(once(talk, 'open'), CLOSE_DEADLINE_MS, 'the host\'s own endpoint opening');
    talk.send('hi');
    const [reply] = await within(once(talk, 'message'), CLOSE_DEADLINE_MS, 'the host\'s own endpoint answering');
    assert.equal(String(reply), 'echo hi');
    talk.close();
    const page = connect(started.url);
    await page.opened();
    page.socket.send(JSON.stringify({ type: 'end' }));
    assert.equal((await page.closed('the close of a page on the host\'s server')).code, 1000);
  } finally {
    chat.close();
    hostServer.closeAllConnections();
    await new Promise((resolve) => hostServer.close(resolve));
  }
});

test('on a shared server only its exact path is the bridge\'s: a path written another way is the host\'s alone', async () => {
  // A host handler that takes every upgrade but the bridge's path as written, registered before and after the bridge.
  const tricky = ['/./murmurline', '/x/../murmurline', '/%2e/murmurline', '/murmurline/', 'http://evil.example/murmurline'];
  for (const hostFirst of [true, false]) {
    const hostServer = http.createServer((req, res) => res.writeHead(404).end());
    const chat = new WebSocket.Server({ noServer: true });
    const hostHandler = (request, socket, head) => {
      if (request.url.split('?')[0] !== '/murmurline') {
        chat.handleUpgrade(request, socket, head, (ws) => ws.send(`host took ${request.url}`));
      }
    };
    if (hostFirst) hostServer.on('upgrade', hostHandler);
    await new Promise((resolve) => hostServer.listen(0, '127.0.0.1', resolve));
    try {
      const started = await bridge({ server: hostServer });
      if (!hostFirst) hostServer.on('upgrade', hostHandler);
      const { port } = hostServer.address();
      for (const written of tricky) {
        // Written on the request line as given: a client library would normalise it.
        const raw = net.connect(port, '127.0.0.1');
        raw.on('error', () => {});
        raw.write(`GET ${written} HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: ${origin}\r\nUpgrade: websocket\r\n`
          + `Connection: Upgrade\r\nSec-WebSocket-Key: ${crypto.randomBytes(16).toString('base64')}\r\n`
          + 'Sec-WebSocket-Version: 13\r\n\r\n');
        let answer = '';
        raw.on('data', (chunk) => { answer += chunk.toString('latin1'); });
        await until(() => answer.includes(`host took ${written}`), `the host alone answering ${written} (hostFirst ${hostFirst})`,
          CLOSE_DEADLINE_MS);
        assert.match(answer, /^HTTP\/1\.1 101 /);
        assert.equal(answer.split('HTTP/1.1').length, 2, `one handshake only for ${written}: ${answer}`);
        assert.equal(started.runs, 0);
        raw.destroy();
      }
      const page = connect(`ws://127.0.0.1:${port}/murmurline?`);
      await page.opened();
      page.socket.send(JSON.stringify({ type: 'end' }));
      assert.equal((await page.closed('the close of a page at the bridge\'s own path')).code, 1000);
    } finally {
      chat.close();
      hostServer.closeAllConnections();
      await new Promise((resolve) => hostServer.close(resolve));
    }
  }
});

test('a host handler that also takes the bridge\'s own path does not end the host', async () => {
  // The host's handler upgrades the socket first; ws then refuses to upgrade it again, with a throw.
  const hostServer = http.createServer((req, res) => res.writeHead(404).end());
  const chat = new WebSocket.Server({ noServer: true });
  hostServer.on('upgrade', (request, socket, head) => chat.handleUpgrade(request, socket, head, () => {}));
  await new Promise((resolve) => hostServer.listen(0, '127.0.0.1', resolve));
  const unhandled = [];
  const heard = (error) => unhandled.push(String(error));
  process.on('unhandledRejection', heard);
  let page = null;
  try {
    const started = await bridge({ server: hostServer });
    page = connect(`ws://127.0.0.1:${hostServer.address().port}/murmurline`);
    // The bridge's handler comes second: it cannot serve the socket, and says so by ending it.
    await Promise.race([page.closed('the close of a page both handlers took'),
      until(() => unhandled.length > 0, 'an unhandled rejection', CLOSE_DEADLINE_MS).catch(() => {})]);
    assert.deepEqual(unhandled, []);
    assert.equal(started.runs, 0);
  } finally {
    if (page) page.socket.terminate();
    process.off('unhandledRejection', heard);
    chat.close();
    hostServer.closeAllConnections();
    await new Promise((resolve) => hostServer.close(resolve));
  }
});

test('a page that sends nothing, or stops answering, frees its slot; a page that ignores a close is cut off', async () => {
  // Each limit short only where it is the one under test: the idle limit
  // counts from the program being ready and the pings from the connection, so
  // with both short which comes first is the scheduler's choice.
  const started = await bridge({ maxRuns: 1, idleTimeoutMs: 300, pingIntervalMs: 60000, closeTimeoutMs: 300 });
  const silent = connect(started.url);
  await silent.opened();
  const closed = await silent.closed('the close of a page that sends nothing');
  assert.deepEqual(closed, { code: CLOSE_CODES.policy, reason: 'no audio for 0.3 s' });
  await until(() => started.runs === 0, 'the silent page\'s slot to be freed', CLOSE_DEADLINE_MS);

  // A peer that no longer answers pings (its network went away).
  const pinging = await bridge({ maxRuns: 1, idleTimeoutMs: 60000, pingIntervalMs: 200 });
  const gone = new WebSocket(pinging.url, { headers: { origin }, autoPong: false });
  gone.on('error', () => {});
  await within(once(gone, 'open'), CLOSE_DEADLINE_MS, 'the opening of a page that will not answer pings');
  const [code] = await within(once(gone, 'close'), CLOSE_DEADLINE_MS, 'cutting off a page that answers no ping');
  assert.equal(code, 1006, 'terminated, not closed');
  await until(() => pinging.runs === 0, 'the unanswering page\'s slot to be freed', CLOSE_DEADLINE_MS);

  // A raw client that sends a bad message and never answers the close it gets.
  const raw = net.connect(new URL(started.url).port, '127.0.0.1');
  raw.on('error', () => {});
  raw.write(`GET /murmurline HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: ${origin}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n`
    + `Sec-WebSocket-Key: ${crypto.randomBytes(16).toString('base64')}\r\nSec-WebSocket-Version: 13\r\n\r\n`);
  await within(once(raw, 'data'), CLOSE_DEADLINE_MS, 'the raw client\'s handshake');
  const mask = crypto.randomBytes(4);
  const text = Buffer.from('hello');
  raw.write(Buffer.concat([Buffer.from([0x81, 0x80 | text.length]), mask, text.map((b, i) => b ^ mask[i % 4])]));
  await within(once(raw, 'close'), CLOSE_DEADLINE_MS, 'cutting off a page that does not answer a close');
  await until(() => started.runs === 0, 'the run of a page that ignored its close to stop', CLOSE_DEADLINE_MS);
});

/**
 * Sends the page's frames of 200 ms each, every 100 ms (twice as fast as the
 * audio), until `stop()` or the connection closes; gives how many went.
 */
async function sendEvery100Ms(page, stop) {
  let sent = 0;
  while (!stop() && page.socket.readyState === WebSocket.OPEN) {
    page.socket.send(frame((sent + 1) * 200, 3200));
    sent += 1;
    await sleep(100);
  }
  return sent;
}
test('a program that is behind is not a silent page; one that takes nothing is closed as behind', async () => {
  const programs = [];
  const started = await bridge({ idleTimeoutMs: 1000, stallTimeoutMs: 6000, onRun: (run) => programs.push(run.child.pid) });

  // Stopped for 3 s while the page sends: its frames wait, and the socket is not read for seconds
  // (three idle timeouts); resumed, it has 3 s to take a frame again, on a busy machine too.
  const slowed = connect(started.url);
  await slowed.opened();
  await until(() => slowed.messages.some((m) => m.type === 'ready'), 'the slowed program being ready', CLOSE_DEADLINE_MS);
  process.kill(programs[0], 'SIGSTOP');
  const began = Date.now();
  let resumed = false;
  try {
    await sendEvery100Ms(slowed, () => {
      if (!resumed && Date.now() - began > 3000) {
        resumed = true;
        process.kill(programs[0], 'SIGCONT');
      }
      return Date.now() - began > 6000;
    });
  } finally {
    if (!resumed) process.kill(programs[0], 'SIGCONT');
  }
  if (slowed.socket.readyState !== WebSocket.OPEN) {
    assert.fail(`a page sending every 100 ms to a program that was behind was closed: ${JSON.stringify(await slowed.closed())}`);
  }
  slowed.socket.send(JSON.stringify({ type: 'end' }));
  assert.deepEqual(await slowed.closed('the close of the page whose program caught up'), { code: 1000, reason: '' });
  assert.equal(slowed.messages.at(-1).type, 'exit');

  // Stopped for good: the run ends as the program's, not the page's.
  const stalled = connect(started.url);
  await stalled.opened();
  await until(() => programs.length === 2 && stalled.messages.some((m) => m.type === 'ready'),
    'the stalled program being ready', CLOSE_DEADLINE_MS);
  process.kill(programs[1], 'SIGSTOP');
  try {
    await sendEvery100Ms(stalled, () => false);
    assert.deepEqual(await stalled.closed('the close of a page whose program takes nothing'),
      { code: CLOSE_CODES.behind, reason: 'murmurline is behind: no frame taken for 6 s' });
    await until(() => started.runs === 0, 'the stalled run to stop', CLOSE_DEADLINE_MS);
  } finally {
    try {
      process.kill(programs[1], 'SIGCONT');
    } catch {
      // already ended
    }
  }
});

test('a run\'s model is fetched as it starts, its progress told to the page; a model that fails ends that run only', async () => {
  const server = await modelServer(hello(), 128 * 1024);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'bridge-model-'));
  try {
    const failures = [];
    let fail = false;
    let aborted = null;
    const started = await bridge({
      murmurline: { executable: murmurline, commit: 'window', step: 1000, length: 3000 },
      onHookError: (error, { hook }) => failures.push(`${hook}: ${error.message}`),
      model: async ({ onProgress, signal }) => {
        if (fail === 'hang') {
          await new Promise((resolve) => signal.addEventListener('abort', resolve));
          aborted = signal.aborted;
          throw new Error('the page left');
        }
        if (fail) throw new Error('/srv/models is not mounted');
        return ensureModel(server.source, { dir, onProgress, signal });
      },
    });
    const page = connect(started.url);
    await page.opened();
    // Sent at once: they wait, unread, until the run has its model.
    for (let i = 1; i <= 15; i += 1) page.socket.send(frame(i * 100, 1600));
    page.socket.send(JSON.stringify({ type: 'end' }));
    assert.equal((await page.closed('the close of the run after its model')).code, 1000);
    const types = page.messages.map((m) => m.type);
    const models = page.messages.filter((m) => m.type === 'model');
    assert.ok(models.length >= 1, types.join(' '));
    assert.deepEqual(models.at(-1), { type: 'model', stage: 'download', received: server.size, total: server.size });
    assert.ok(types.lastIndexOf('model') < types.indexOf('ready'), types.join(' '));
    assert.deepEqual(types.slice(types.indexOf('ready')), ['ready', 'segment', 'segment', 'done', 'exit']);

    fail = true;
    const refused = connect(started.url);
    assert.deepEqual(await refused.closed('the close of a run whose model failed'), { code: CLOSE_CODES.failed, reason: 'the model is not available' });
    assert.deepEqual(refused.messages.at(-1), { type: 'failed', reason: 'modelUnavailable', status: null, signal: null,
      message: 'the model is not available' });
    assert.deepEqual(failures, ['model: /srv/models is not mounted']);

    // A page that leaves while its model is fetched aborts the fetch and frees its place.
    fail = 'hang';
    const leaving = connect(started.url);
    await leaving.opened();
    await until(() => started.runs === 1, 'the fetch to hold a place', CLOSE_DEADLINE_MS);
    leaving.socket.terminate();
    await until(() => aborted === true && started.runs === 0, 'the fetch to be aborted and its place freed', CLOSE_DEADLINE_MS);
  } finally {
    await server.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('a page sets only what the host allows, within the host\'s bounds, and learns nothing of the host\'s files', async () => {
  const { url } = await bridge({ clientOptions: [{ name: 'threads', min: 1, max: 2 }, { name: 'language', values: ['en', 'de'] }] });
  for (const [query, reason] of [['threads=3', /option threads must be from 1 to 2 here/], ['threads=0', /from 1 to 2/],
    ['language=fr', /option language may not be fr here/], ['step=100', /option step is not allowed/]]) {
    const closed = await connect(`${url}?${query}`).closed(`the refusal of ${query}`);
    assert.equal(closed.code, CLOSE_CODES.policy, query);
    assert.match(closed.reason, reason, query);
  }
  const allowed = connect(`${url}?threads=2&language=de`);
  await allowed.opened();
  allowed.socket.send(JSON.stringify({ type: 'end' }));
  assert.equal((await allowed.closed('the close of a page within the bounds')).code, 1000);
  await assert.rejects(startBridge({ murmurline: { model: 'm' }, origins: [], clientOptions: [{ name: 'model' }] }), TypeError);

  const secret = await bridge({ murmurline: { executable: murmurline, model: '/no/such/secret-folder/model.bin' } });
  const page = connect(secret.url);
  await page.closed('the close after a model that cannot load');
  const failed = page.messages.at(-1);
  assert.deepEqual(failed, { type: 'failed', reason: 'modelNotLoaded', status: 2, signal: null,
    message: 'murmurline failed (model not loaded, exit status 2)' });
  assert.doesNotMatch(JSON.stringify(page.messages), /secret-folder/);
});
