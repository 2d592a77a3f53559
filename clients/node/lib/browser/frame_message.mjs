// A frame on the wire: its timestamp (float64, milliseconds) then its samples
// (float32), little-endian. The capture's worklet lays frames out so, pages
// send them so, and the bridge reads them so.

export const HEADER_BYTES = 8;

/**
 * The message that carries `frame` to the bridge. A frame from startCapture
 * already has room for the timestamp in front of its samples, so nothing is
 * copied; any other Float32Array is copied once.
 */
export function frameMessage({ timestampMs, samples }) {
  let buffer = samples.buffer;
  if (samples.byteOffset !== HEADER_BYTES || buffer.byteLength !== HEADER_BYTES + samples.byteLength) {
    buffer = new ArrayBuffer(HEADER_BYTES + samples.byteLength);
    new Float32Array(buffer, HEADER_BYTES).set(samples);
  }
  new DataView(buffer).setFloat64(0, timestampMs, true);
  return buffer;
}

/** The frame a message's bytes hold, or null when they are not a timestamp and at least one whole sample. */
export function readFrameMessage(bytes) {
  if (bytes.length < HEADER_BYTES + 4 || (bytes.length - HEADER_BYTES) % 4 !== 0) return null;
  const timestampMs = new DataView(bytes.buffer, bytes.byteOffset, HEADER_BYTES).getFloat64(0, true);
  // Float32Array needs aligned memory: the samples are copied only when they are not aligned.
  const payload = bytes.subarray(HEADER_BYTES);
  const samples = payload.byteOffset % 4 === 0
    ? new Float32Array(payload.buffer, payload.byteOffset, payload.length / 4)
    : new Float32Array(Uint8Array.from(payload).buffer);
  return { timestampMs, samples };
}
