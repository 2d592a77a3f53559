"""Running the program over audio, and judging its final text against what was said."""

import json
import struct
import subprocess

import numpy as np

from features import SAMPLE_RATE


def frames_of(samples, step_samples):
    """Frames as a host sends them: at most a step each, stamped in milliseconds
    just after their last sample, on a clock that starts with the audio."""
    out = bytearray()
    for first in range(0, len(samples), step_samples):
        chunk = np.asarray(samples[first:first + step_samples], dtype="<f4")
        out += struct.pack("<qI", (first + len(chunk)) * 1000 // SAMPLE_RATE, 4 * len(chunk))
        out += chunk.tobytes()
    return bytes(out)


def final_events(program, model, samples, step_ms, extra=()):
    """The final events, in order, for `samples` sent a step at a time, the
    last step completed with silence as the Node client ends a stream."""
    step = step_ms * SAMPLE_RATE // 1000
    samples = np.concatenate([samples, np.zeros(-len(samples) % step, np.float32)])
    run = subprocess.run([program, "-m", model, "-t", "2", "--step", str(step_ms), *extra],
                         input=frames_of(samples, step), capture_output=True, timeout=900)
    if run.returncode != 0:
        raise RuntimeError(f"murmurline exited with {run.returncode}: {run.stderr.decode()[-500:]}")
    events = [json.loads(line) for line in run.stdout.decode().splitlines()]
    return [e for e in events if e["type"] == "segment" and not e["is_partial"]]


def words_of(text):
    return [w.strip(".,!?").lower() for w in text.split() if w.strip(".,!?")]


def align(said, heard):
    """The cheapest alignment as (said index, heard index) pairs; None on one
    side marks a word dropped (heard None) or inserted (said None)."""
    n, m = len(said), len(heard)
    cost = np.zeros((n + 1, m + 1), dtype=np.int64)
    cost[:, 0] = np.arange(n + 1)
    cost[0, :] = np.arange(m + 1)
    for i in range(1, n + 1):
        for j in range(1, m + 1):
            cost[i, j] = min(cost[i - 1, j] + 1, cost[i, j - 1] + 1,
                             cost[i - 1, j - 1] + (said[i - 1] != heard[j - 1]))
    pairs = []
    i, j = n, m
    while i > 0 or j > 0:
        if i > 0 and j > 0 and cost[i, j] == cost[i - 1, j - 1] + (said[i - 1] != heard[j - 1]):
            pairs.append((i - 1, j - 1))
            i, j = i - 1, j - 1
        elif i > 0 and cost[i, j] == cost[i - 1, j] + 1:
            pairs.append((i - 1, None))
            i -= 1
        else:
            pairs.append((None, j - 1))
            j -= 1
    return pairs[::-1]


def error_counts(said, heard):
    """(substitutions, deletions, insertions)."""
    pairs = align(said, heard)
    substitutions = sum(1 for i, j in pairs if i is not None and j is not None and said[i] != heard[j])
    deletions = sum(1 for _, j in pairs if j is None)
    insertions = sum(1 for i, _ in pairs if i is None)
    return substitutions, deletions, insertions
