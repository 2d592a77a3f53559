// murmurline-client/browser: capture in the page and captions in the page.
export { startCapture, levelDbfs, SAMPLE_RATE } from './capture.mjs';
export { frameMessage } from './frame_message.mjs';
export { CaptionsView } from './captions_view.mjs';
export { FrameQueue } from './frame_queue.mjs';
export { openCaptionsPort } from './electron_port.mjs';
export { connectBridge, BridgeClosedError } from './bridge_client.mjs';
