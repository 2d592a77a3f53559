// The demo page: the microphone through the bridge to murmurline, captions back.
import { startCapture, frameMessage, CaptionsView } from '/murmurline-client/browser/index.mjs';

const $ = (id) => document.getElementById(id);
// Audio waiting in the socket beyond this makes the capture wait, and its queue drop the oldest.
const MAX_SOCKET_BUFFER = 256 * 1024;
let session = null;

function say(text) {
  $('status').textContent = text;
}

async function start() {
  $('start').disabled = true;
  const view = new CaptionsView($('captions'), { showTimes: $('times').checked });
  const socket = new WebSocket(`ws://${location.host}/murmurline`);
  socket.binaryType = 'arraybuffer';
  const opened = new Promise((resolve, reject) => {
    socket.onopen = resolve;
    socket.onerror = () => reject(new Error('the bridge refused the connection'));
  });
  socket.onmessage = ({ data }) => {
    const event = JSON.parse(data);
    view.apply(event);
    if (event.type === 'ready') say('listening');
    if (event.type === 'failed') say(`murmurline failed: ${event.message}`);
    if (event.type === 'fallingBehind') say(`murmurline is falling behind (${event.waitedMs} ms)`);
  };
  socket.onclose = () => {
    if (session) session.capture.stop();
    session = null;
    $('start').disabled = false;
    $('stop').disabled = true;
    if ($('status').textContent !== 'stopped' && !$('status').textContent.startsWith('murmurline failed')) say('stopped');
  };
  try {
    await opened;
    say('loading the model');
    const capture = await startCapture({
      onFrame: async (frame) => {
        while (socket.readyState === WebSocket.OPEN && socket.bufferedAmount > MAX_SOCKET_BUFFER) {
          await new Promise((resolve) => setTimeout(resolve, 20));
        }
        if (socket.readyState === WebSocket.OPEN) socket.send(frameMessage(frame));
      },
      onDrop: ({ dropped }) => say(`dropped ${dropped} frames: the connection is too slow`),
      // Signs of life: a level meter, and a word when the microphone gives no sound.
      onLevel: ({ levelDbfs }) => view.apply({ type: 'level', levelDbfs }),
      onSilence: ({ silent }) => view.apply({ type: 'silence', silent }),
    });
    session = { socket, capture };
    $('stop').disabled = false;
  } catch (error) {
    say(`cannot start: ${error.message}`);
    socket.close();
  }
}

async function stop() {
  if (!session) return;
  $('stop').disabled = true;
  say('finishing');
  const { capture, socket } = session;
  await capture.stop();
  if (socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify({ type: 'end' }));
}

$('start').addEventListener('click', start);
$('stop').addEventListener('click', stop);
