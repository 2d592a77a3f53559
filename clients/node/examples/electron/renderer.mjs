// The page: the microphone through murmurline-client/browser, frames to the
// main process over the MessagePort (each buffer transferred, not copied),
// captions back into a CaptionsView. Served with the page, for example copied
// from node_modules/murmurline-client/lib/browser/ at build time.
import { startCapture, CaptionsView } from './murmurline-client/browser/index.mjs';

const view = new CaptionsView(document.getElementById('captions'), { showTimes: true });

window.addEventListener('message', async (message) => {
  if (message.data !== 'murmurline-port') return;
  const [port] = message.ports;
  port.onmessage = ({ data }) => view.apply(data);
  const capture = await startCapture({
    onFrame: ({ timestampMs, samples }) => {
      port.postMessage({
        type: 'frame', timestampMs, buffer: samples.buffer, byteOffset: samples.byteOffset, length: samples.length,
      }, [samples.buffer]);
    },
  });
  document.getElementById('stop').addEventListener('click', async () => {
    await capture.stop();
    port.postMessage({ type: 'end' });
  }, { once: true });
});
