// The page: the microphone through murmurline-client/browser to the main
// process, captions back into a CaptionsView. Served with the page, for example
// copied from node_modules/murmurline-client/lib/browser/ at build time.
import { startCapture, openCaptionsPort, CaptionsView } from './murmurline-client/browser/index.mjs';

const view = new CaptionsView(document.getElementById('captions'), { showTimes: true });
const port = await openCaptionsPort({ onEvent: (event) => view.apply(event) });
const capture = await startCapture({
  onFrame: (frame) => port.send(frame),
  onLevel: ({ levelDbfs }) => view.apply({ type: 'level', levelDbfs }),
  onSilence: ({ silent }) => view.apply({ type: 'silence', silent }),
});
document.getElementById('stop').addEventListener('click', async () => {
  await capture.stop();
  port.end();
}, { once: true });
