// murmurline-client/browser: capture in the page and captions in the page.
export { startCapture, frameMessage, levelDbfs, SAMPLE_RATE } from './capture.mjs';
export { CaptionsView } from './captions_view.mjs';
export { FrameQueue } from './frame_queue.mjs';
export { openCaptionsPort } from './electron_port.mjs';
export { connectBridge, BridgeClosedError } from './bridge_client.mjs';
