"""Training windows as the streaming program cuts them: a stretch of audio of
any length up to the longest window, with words and phrases at random places
between pauses and background noise, words cut by either edge included as
sound but not as text. The target is what the library should decode for it:
each complete word between timestamps of where it starts and ends (the first
at most the library's 1 s), then the end of text. A window with no complete
word decodes to a timestamp and the end of text.

Since every word is placed here, a window also knows where its sounds are:
which word each of the encoder's frames hears, and where in the audio each
target token should look."""

import math

import numpy as np

from features import SAMPLE_RATE
from vocabulary import EOT, SOT, TIMESTAMP_GRID, timestamp_token, word_token

ENCODER_FRAMES = 1500
SAMPLES_PER_FRAME = SAMPLE_RATE * 30 // ENCODER_FRAMES
SILENCE = 0
# Frames whose word is not known (inside a phrase, a word cut by an edge, past
# the window's end) teach the encoder nothing.
UNKNOWN = -100

LONGEST_WINDOW_S = 29.2
MAX_INITIAL_TIMESTAMP_S = 1.0
# A word this close to an edge still counts as whole: the trimmed clip's first
# and last frames are its quietest.
EDGE_TOLERANCE = SAMPLE_RATE * 30 // 1000
# How much faster or slower `played` may play an item.
RESAMPLE_RANGE = 0.12


class Item:
    """Samples placed on a window's time line, and (word, start, end) for each word."""

    def __init__(self, samples, words):
        self.samples, self.words = samples, words


def word_sequence(rng, word_clips, count):
    """Single words spoken one after another with short gaps: every word's span known."""
    parts, words, position = [], [], 0
    for i in range(count):
        clip = word_clips[rng.integers(len(word_clips))]
        if i:
            gap = np.zeros(int(rng.uniform(0.0, 0.25) * SAMPLE_RATE), np.float32)
            parts.append(gap)
            position += len(gap)
        parts.append(clip.samples)
        words.append((clip.words[0], position, position + len(clip.samples)))
        position += len(clip.samples)
    return Item(np.concatenate(parts), words)


def played(rng, item):
    """Half the time the item played a little faster or slower: the voice's
    pitch and formants move with it, as another speaker's would."""
    if rng.random() < 0.5:
        return item
    factor = rng.uniform(1 - RESAMPLE_RANGE, 1 + RESAMPLE_RANGE)
    length = int(len(item.samples) / factor)
    samples = np.interp(np.arange(length) * factor, np.arange(len(item.samples)), item.samples)
    words = [(word, int(start / factor), min(length, int(end / factor))) for word, start, end in item.words]
    return Item(samples.astype(np.float32), words)


def phrase_item(rng, phrase_clips):
    clip = phrase_clips[rng.integers(len(phrase_clips))]
    return Item(clip.samples, [(word, start, end) for word, (start, end) in zip(clip.words, clip.spans)])


class Window:
    """A window's samples and target tokens; the words said; for each encoder
    frame the word heard there (`frame_labels`); for each target token after
    the first, the (start, end) samples it is read from, or None (`sources`)."""

    def __init__(self, samples, tokens, words, frame_labels, sources):
        self.samples, self.tokens, self.words = samples, tokens, words
        self.frame_labels, self.sources = frame_labels, sources


def frame_of(sample):
    return min(ENCODER_FRAMES, max(0, sample) // SAMPLES_PER_FRAME)


def make_window(rng, word_clips, phrase_clips, longest_s=LONGEST_WINDOW_S):
    """One random `Window` of at most `longest_s`; a phrase goes in only where it fits whole."""
    length = int(rng.uniform(0.3, longest_s) * SAMPLE_RATE)
    if rng.random() < 0.25:
        length = int(rng.uniform(0.3, min(6.0, longest_s)) * SAMPLE_RATE)
    audio = np.zeros(length, np.float32)
    said = []
    labels = np.full(ENCODER_FRAMES, UNKNOWN, np.int64)
    labels[:frame_of(length)] = SILENCE
    position = -int(rng.uniform(0.0, 2.0) * SAMPLE_RATE)
    quiet = rng.random() < 0.05
    while not quiet and position < length:
        if rng.random() < 0.1:
            position += int(rng.uniform(2.0, 8.0) * SAMPLE_RATE)
        else:
            position += int(rng.exponential(0.5) * SAMPLE_RATE)
        if position >= length:
            break
        item = None
        if phrase_clips and rng.random() < 0.5:
            candidate = played(rng, phrase_item(rng, phrase_clips))
            if position >= 0 and position + len(candidate.samples) <= length:
                item = candidate
        if item is None:
            item = played(rng, word_sequence(rng, word_clips, int(rng.integers(1, 5))))
        gain = rng.uniform(0.1, 1.0) / max(1e-3, float(np.abs(item.samples).max()))
        first, last = max(0, position), min(length, position + len(item.samples))
        if first < last:
            audio[first:last] += item.samples[first - position:last - position] * gain
        for word, start, end in item.words:
            whole = position + start >= -EDGE_TOLERANCE and position + end <= length + EDGE_TOLERANCE
            if whole:
                said.append((word, max(0, position + start), min(length, position + end)))
            label = word_token(word) if whole else UNKNOWN
            labels[frame_of(position + start):frame_of(position + end + SAMPLES_PER_FRAME - 1)] = label
        position += len(item.samples)
    if rng.random() < 0.7:
        level = 10 ** rng.uniform(-4.0, -1.7)
        audio += rng.normal(0.0, level, length).astype(np.float32)
    np.clip(audio, -1.0, 1.0, out=audio)
    return Window(audio, target_tokens(said), [word for word, _, _ in said], labels, token_sources(said))


def target_tokens(said):
    """Each word as a segment of its own, between its timestamps: the decoder
    then always knows where it is in the audio, and the next word is the one
    after the last timestamp it wrote. The library's rules hold: the first
    timestamp at most 1 s, a segment's end past its start, the next start at
    or after that end. A start may equal the end before it: a start forced
    past it would run ahead of quick speech by a grid step a word, and the
    decoder's time would pass the last words before it wrote them."""
    if not said:
        return [SOT, timestamp_token(0.0), EOT]
    tokens = [SOT]
    for k, (word, start, end) in enumerate(said):
        if k == 0:
            first = timestamp_token(min(start / SAMPLE_RATE, MAX_INITIAL_TIMESTAMP_S), math.floor)
        else:
            first = max(timestamp_token(start / SAMPLE_RATE, math.floor), tokens[-1])
        tokens += [first, word_token(word), max(timestamp_token(end / SAMPLE_RATE, math.ceil), first + TIMESTAMP_GRID)]
    return tokens + [EOT]


def token_sources(said):
    """Where each target token after SOT is read from: a word and its two
    timestamps from the word; the end of text from nowhere in particular."""
    if not said:
        return [None, None]
    return [(start, end) for _, start, end in said for _ in range(3)] + [None]
