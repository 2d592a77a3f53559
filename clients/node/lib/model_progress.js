'use strict';
// A model's download or conversion told to a page as it goes: { type: 'model',
// stage, received, total }, at each whole percent (or each MiB without a
// total), and always at the end of a stage, so a page's bar moves without a
// message per network chunk.

const MiB = 1024 * 1024;

/** An ensureModel onProgress that hands `post` the model events. */
function modelProgressEvents(post) {
  let last = null;
  return ({ stage = 'download', file, received, total }) => {
    const step = total ? Math.floor((received / total) * 100) : Math.floor(received / MiB);
    const key = `${stage}:${file || ''}:${step}`;
    if (key === last && received !== total) return;
    last = key;
    post({ type: 'model', stage, ...(file ? { file } : {}), received, total: total ?? null });
  };
}

module.exports = { modelProgressEvents };
