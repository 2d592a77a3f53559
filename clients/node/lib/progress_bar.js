'use strict';
// A model's download or conversion, shown as it goes on a terminal (and not at all elsewhere).

const MiB = 1024 * 1024;

/**
 * An onProgress for ensureModel that draws a bar on `out` when it is a
 * terminal, redrawn only when the percentage (or, without a total, the tens
 * of MiB) changes; undefined when `out` is not a terminal. The caller ends the
 * line once the work is over.
 */
function progressBar(out) {
  if (!out.isTTY) return undefined;
  let shown = -1;
  let label = null;
  return ({ stage = 'download', file = null, received, total }) => {
    const now = stage === 'convert' ? 'converting' : `downloading${file ? ` ${file}` : ''}`;
    if (now !== label) {
      if (label !== null) out.write('\n');
      label = now;
      shown = -1;
    }
    const percent = total ? Math.floor((received / total) * 100) : null;
    const step = percent ?? Math.floor(received / (10 * MiB));
    if (step === shown) return;
    shown = step;
    const width = 30;
    const filled = percent === null ? 0 : Math.round((percent / 100) * width);
    const size = `${(received / MiB).toFixed(1)}${total ? `/${(total / MiB).toFixed(1)}` : ''} MiB`;
    out.write(`\r${label} [${'#'.repeat(filled)}${'.'.repeat(width - filled)}] ${percent === null ? '' : `${percent}% `}${size}`);
  };
}

/** Runs `work(onProgress)` with a bar on `out` when it is a terminal, its line ended once the work is over. */
async function withProgressBar(out, work) {
  const bar = progressBar(out);
  let drawn = false;
  try {
    return await work(bar && ((progress) => {
      drawn = true;
      bar(progress);
    }));
  } finally {
    if (drawn) out.write('\n');
  }
}

module.exports = { progressBar, withProgressBar };
