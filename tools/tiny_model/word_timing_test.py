"""Checks the places espeak-ng's library gives a phrase's words against the
phrase's own audio: spoken with long pauses between the words, each word is
a stretch of sound between silences, and its place must hold that stretch
and none of its neighbours', the first one starting with its sound. Voices of every training language, plain and
with an accent, and each place after the library has spoken other phrases.

    /usr/bin/python3 tools/tiny_model/word_timing_test.py"""

import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from check_report import report  # noqa: E402
from features import SAMPLE_RATE  # noqa: E402
from speech import ENERGY_FRAME, TRAINING_LANGUAGES, Voice, frame_energies, phrase_clip  # noqa: E402

GAP_MS = 400
# Quieter than this share of the loudest frame's energy is silence; a word's
# own closures ("stop", "eight") are shorter than SILENT_FRAMES.
QUIET = 1e-4
SILENT_FRAMES = 20
# A place may reach this far into a neighbour's sound: the library's
# boundaries fall on phoneme starts, the sound fades out after them.
SLACK = SAMPLE_RATE * 20 // 1000
# The first word's place starts with the clip's first phoneme, within 3 ms of
# its sound in every voice here; a place counted from the untrimmed audio
# starts the lead-in's 10 ms later.
FIRST_ONSET_SLACK = SAMPLE_RATE * 6 // 1000

PHRASES = [["stop", "hello", "world"], ["seven", "oh", "eight", "two"], ["yes", "no", "six", "three", "zero"]]
ACCENTS = [(), [(r"T", "f"), (r"oU", "O:"), (r"h", "")]]


def sounding_stretches(samples):
    """(start, end) of each stretch of sound between silences of SILENT_FRAMES or more."""
    energy = frame_energies(samples)
    loud = energy > energy.max() * QUIET
    stretches, start, quiet_run = [], None, 0
    for i, is_loud in enumerate(loud):
        if is_loud:
            if start is None:
                start = i
            quiet_run, last_loud = 0, i
        elif start is not None:
            quiet_run += 1
            if quiet_run >= SILENT_FRAMES:
                stretches.append((start * ENERGY_FRAME, (last_loud + 1) * ENERGY_FRAME))
                start = None
    if start is not None:
        stretches.append((start * ENERGY_FRAME, (last_loud + 1) * ENERGY_FRAME))
    return stretches


def overlap(a, b):
    return max(0, min(a[1], b[1]) - max(a[0], b[0]))


def problem(said, voice):
    clip = phrase_clip(said, voice, GAP_MS)
    if clip is None:
        return f"{voice}: no places for {said}"
    stretches = sounding_stretches(clip.samples)
    if len(stretches) != len(said):
        return f"{voice}: {said} sounds as {len(stretches)} stretches"
    if clip.spans[0][0] - stretches[0][0] > FIRST_ONSET_SLACK:
        return f"{voice}: {said[0]!r} placed from {clip.spans[0][0]}, its sound starts at {stretches[0][0]}"
    for k, (word, place) in enumerate(zip(said, clip.spans)):
        if overlap(place, stretches[k]) < 0.8 * (stretches[k][1] - stretches[k][0]):
            return f"{voice}: {word!r} placed at {place}, its sound is at {stretches[k]}"
        for neighbour in (k - 1, k + 1):
            if 0 <= neighbour < len(said) and overlap(place, stretches[neighbour]) > SLACK:
                return f"{voice}: {word!r} placed at {place} reaches into {said[neighbour]!r} at {stretches[neighbour]}"
    return None


def main():
    cases = [(said, Voice(language, "m3", 150, 50, accent))
             for language in TRAINING_LANGUAGES for accent in ACCENTS for said in PHRASES]
    failures = [p for said, voice in cases if (p := problem(said, voice))]
    report(failures, len(cases), "phrases' word places hold their words")


if __name__ == "__main__":
    main()
