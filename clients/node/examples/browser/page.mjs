// The demo page: the microphone through the bridge to murmurline, captions back.
import { startCapture, connectBridge, CaptionsView } from '/murmurline-client/browser/index.mjs';

const $ = (id) => document.getElementById(id);
let session = null;

function say(text) {
  $('status').textContent = text;
}

function finished() {
  session = null;
  $('start').disabled = false;
  $('stop').disabled = true;
}

async function start() {
  $('start').disabled = true;
  const view = new CaptionsView($('captions'), { showTimes: $('times').checked });
  let bridge;
  try {
    bridge = await connectBridge(`ws://${location.host}/murmurline`, {
      onEvent: (event) => {
        view.apply(event);
        if (event.type === 'ready') say('listening');
        if (event.type === 'failed') say(`murmurline failed: ${event.message}`);
        if (event.type === 'fallingBehind') say(`murmurline is falling behind (${event.waitedMs} ms)`);
      },
    });
  } catch (error) {
    say(`cannot start: ${error.message}`);
    finished();
    return;
  }
  bridge.done.then(() => say('stopped'), (error) => {
    if (!$('status').textContent.startsWith('murmurline failed')) say(`stopped: ${error.message}`);
  }).finally(() => {
    if (session) session.capture.stop();
    finished();
  });
  say('loading the model');
  try {
    const capture = await startCapture({
      // The bridge's back-pressure makes the capture wait, and its queue drop the oldest.
      onFrame: (frame) => bridge.send(frame).catch(() => {}),
      onDrop: ({ dropped }) => say(`dropped ${dropped} frames: the connection is too slow`),
      // Signs of life: a level meter, and a word when the microphone gives no sound.
      onLevel: ({ levelDbfs }) => view.apply({ type: 'level', levelDbfs }),
      onSilence: ({ silent }) => view.apply({ type: 'silence', silent }),
    });
    session = { bridge, capture };
    $('stop').disabled = false;
  } catch (error) {
    say(`cannot start: ${error.message}`);
    bridge.close();
  }
}

async function stop() {
  if (!session) return;
  $('stop').disabled = true;
  say('finishing');
  const { capture, bridge } = session;
  await capture.stop();
  await bridge.end().catch(() => {});
}

$('start').addEventListener('click', start);
$('stop').addEventListener('click', stop);
