'use strict';
// Runs a conversion off the caller's event loop: converting a large model takes
// seconds of computation that would otherwise stall a host's main process.
const { parentPort, workerData } = require('node:worker_threads');
const { convertWhisperModel } = require('./whisper_conversion');

try {
  const result = convertWhisperModel(workerData.inputs, workerData.fd, {
    onProgress: (progress) => parentPort.postMessage({ progress }),
  });
  parentPort.postMessage({ result });
} catch (error) {
  parentPort.postMessage({ error: { name: error.name, message: error.message, file: error.file ?? null, code: error.code ?? null } });
}
