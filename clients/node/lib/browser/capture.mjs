// Microphone capture in a web page, as murmurline takes audio: 16 kHz mono
// float32 frames, each stamped with the time just after its last sample,
// counted in samples from the start of the capture.
import { FrameQueue } from './frame_queue.mjs';
import { HEADER_BYTES } from './frame_message.mjs';

const SAMPLE_RATE = 16000;
const SAMPLES_PER_MS = 16;

/** The level of `samples`: their RMS in dBFS (a full-scale sine is -3), -Infinity for digital silence. */
export function levelDbfs(samples) {
  let sum = 0;
  for (let i = 0; i < samples.length; i += 1) sum += samples[i] * samples[i];
  return samples.length ? 10 * Math.log10(sum / samples.length) : -Infinity;
}

function checkOptions({ onFrame, frameMs, maxQueuedFrames, startTimeMs, silenceFloorDbfs, silenceAfterMs }) {
  if (typeof onFrame !== 'function') throw new TypeError('onFrame must be a function');
  if (!Number.isInteger(frameMs) || frameMs < 10 || frameMs > 60000) {
    throw new RangeError(`frameMs must be a whole number of milliseconds from 10 to 60000, not ${frameMs}`);
  }
  if (!Number.isInteger(maxQueuedFrames) || maxQueuedFrames < 1) throw new RangeError('maxQueuedFrames must be a positive integer');
  if (!Number.isFinite(startTimeMs)) throw new TypeError('startTimeMs must be a finite number');
  if (!Number.isFinite(silenceFloorDbfs) || silenceFloorDbfs > 0) throw new RangeError('silenceFloorDbfs must be a number of dBFS, 0 or less');
  if (!Number.isInteger(silenceAfterMs) || silenceAfterMs < 100) throw new RangeError('silenceAfterMs must be a whole number of milliseconds, 100 or more');
}

/**
 * Watches the capture for signs of life: tells `onSilence` once no frame, or
 * none above `floorDbfs`, came for `afterMs` ({ silent: true, reason: 'no audio'
 * or 'too quiet' }), and once sound is back ({ silent: false }).
 */
function silenceWatch({ onSilence, floorDbfs, afterMs }) {
  const now = () => performance.now();
  let lastFrame = now();
  let lastSound = lastFrame;
  let silent = false;
  const tell = (report) => {
    silent = report.silent;
    if (onSilence) onSilence(report);
  };
  const timer = setInterval(() => {
    if (silent) return;
    if (now() - lastFrame >= afterMs) tell({ silent: true, reason: 'no audio' });
    else if (now() - lastSound >= afterMs) tell({ silent: true, reason: 'too quiet' });
  }, Math.min(250, afterMs / 4));
  return {
    frame(level) {
      lastFrame = now();
      if (level < floorDbfs) return;
      lastSound = lastFrame;
      if (silent) tell({ silent: false });
    },
    stop() {
      clearInterval(timer);
    },
  };
}

/**
 * Starts capturing, with the microphone's own processing (echo cancellation,
 * noise suppression, gain control) off, and converts to 16 kHz on the audio
 * thread. Each frame carries its level (levelDbfs), told to `onLevel` as it
 * arrives; `onSilence` hears when no frame, or none above `silenceFloorDbfs`,
 * came for `silenceAfterMs` (a muted or missing microphone, a wrong device),
 * and when sound is back. Resolves to { stop(), dropped, done }: stop() ends the
 * capture, delivers what was captured until then (the last frame may be
 * shorter) and resolves once the consumer has had every frame; `dropped`
 * counts frames lost to a consumer that fell behind; `done` settles when the
 * capture has ended, rejected with the consumer's error if onFrame failed.
 */
export async function startCapture({
  onFrame, frameMs = 100, deviceId, stream, signal, maxQueuedFrames = 50, onDrop, startTimeMs = 0, onLevel, onSilence,
  silenceFloorDbfs = -60, silenceAfterMs = 3000,
} = {}) {
  checkOptions({ onFrame, frameMs, maxQueuedFrames, startTimeMs, silenceFloorDbfs, silenceAfterMs });
  if (signal && signal.aborted) throw signal.reason;
  const media = stream || await openMicrophone(deviceId);
  const releaseMedia = () => {
    if (!stream) media.getTracks().forEach((track) => track.stop());
  };
  const { context, capture } = await startWorklet(media, frameMs, releaseMedia);

  let stopping = null;
  let finish;
  let fail;
  const done = new Promise((resolve, reject) => { finish = resolve; fail = reject; });
  done.catch(() => {});
  const queue = new FrameQueue({
    limit: maxQueuedFrames,
    consume: onFrame,
    onDrop,
    onError: (error) => {
      stop();
      fail(error);
    },
  });
  const watch = silenceWatch({ onSilence, floorDbfs: silenceFloorDbfs, afterMs: silenceAfterMs });
  const workletStopped = deliverFrames(capture, { startTimeMs, watch, onLevel, queue });

  async function stop() {
    if (!stopping) {
      stopping = (async () => {
        watch.stop();
        capture.port.postMessage('stop');
        await workletStopped;
        await context.close();
        releaseMedia();
        await queue.settled();
        finish();
      })();
    }
    return stopping;
  }
  if (signal) signal.addEventListener('abort', () => stop(), { once: true });
  return {
    stop,
    done,
    get dropped() {
      return queue.dropped;
    },
  };
}

function openMicrophone(deviceId) {
  return navigator.mediaDevices.getUserMedia({
    audio: {
      deviceId: deviceId ? { exact: deviceId } : undefined,
      channelCount: 1,
      echoCancellation: false,
      noiseSuppression: false,
      autoGainControl: false,
    },
  });
}

// The capture's worklet, fed by `media`; on a failure, nothing is left open.
async function startWorklet(media, frameMs, releaseMedia) {
  // At the capture's own rate, so that the browser converts nothing: the
  // worklet's filter does it (see resampler.mjs).
  const [track] = media.getAudioTracks();
  const captureRate = track && track.getSettings().sampleRate;
  const context = captureRate ? new AudioContext({ sampleRate: captureRate }) : new AudioContext();
  try {
    await context.audioWorklet.addModule(new URL('./capture_worklet.mjs', import.meta.url));
    const capture = new AudioWorkletNode(context, 'murmurline-capture', {
      numberOfInputs: 1,
      numberOfOutputs: 0,
      channelCount: 1,
      channelCountMode: 'explicit',
      channelInterpretation: 'speakers',
      processorOptions: { frameSamples: frameMs * SAMPLES_PER_MS },
    });
    context.createMediaStreamSource(media).connect(capture);
    await context.resume();
    return { context, capture };
  } catch (error) {
    await context.close();
    releaseMedia();
    throw error;
  }
}

// Stamps each frame the worklet hands over and queues it for the consumer; resolves once the worklet has stopped.
function deliverFrames(capture, { startTimeMs, watch, onLevel, queue }) {
  let captured = 0;
  return new Promise((resolve) => {
    capture.port.onmessage = ({ data }) => {
      if (data.stopped) return resolve();
      captured += data.samples;
      const frame = {
        timestampMs: startTimeMs + captured / SAMPLES_PER_MS,
        samples: new Float32Array(data.buffer, HEADER_BYTES, data.samples),
      };
      // Measured here, as it arrives: a consumer that falls behind does not delay the meter.
      frame.levelDbfs = levelDbfs(frame.samples);
      watch.frame(frame.levelDbfs);
      if (onLevel) onLevel({ levelDbfs: frame.levelDbfs, timestampMs: frame.timestampMs });
      queue.push(frame);
    };
  });
}

export { SAMPLE_RATE };
