"""Checks the target tokens of a window against where its words are: each
word's timestamps stay within a grid step of its place, however quickly the
words follow one another, and keep the library's rules (the first at most
1 s, a segment's end after its start, the next start not before that end).

    /usr/bin/python3 tools/tiny_model/targets_test.py"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from check_report import report  # noqa: E402
from features import SAMPLE_RATE  # noqa: E402
from vocabulary import EOT, GRID_SECONDS, SOT, timestamp_seconds, word_token  # noqa: E402
from windows import MAX_INITIAL_TIMESTAMP_S, target_tokens  # noqa: E402


def evenly_spoken(count, first_s, word_s, gap_s):
    said, position = [], first_s
    for k in range(count):
        said.append(("one" if k % 2 else "two", int(position * SAMPLE_RATE), int((position + word_s) * SAMPLE_RATE)))
        position += word_s + gap_s
    return said


# (what, the words as (word, start, end) in samples)
CASES = [
    ("six quick words, no gaps", evenly_spoken(6, 0.5, 0.2, 0.0)),
    ("twenty words of 0.15 s", evenly_spoken(20, 0.3, 0.15, 0.0)),
    ("words with pauses", evenly_spoken(5, 0.4, 0.35, 0.4)),
    ("the first word late", evenly_spoken(3, 4.0, 0.3, 0.1)),
    ("one word", evenly_spoken(1, 0.0, 0.5, 0.0)),
]


def check(said):
    tokens = target_tokens(said)
    if tokens[0] != SOT or tokens[-1] != EOT or len(tokens) != 2 + 3 * len(said):
        return f"not SOT, three tokens a word, EOT: {tokens}"
    previous_end = None
    for k, (word, start, end) in enumerate(said):
        first, text, last = tokens[1 + 3 * k:4 + 3 * k]
        t0, t1 = timestamp_seconds(first), timestamp_seconds(last)
        if text != word_token(word):
            return f"word {k} is token {text}, not {word!r}"
        if not t0 < t1 or (previous_end is not None and t0 < previous_end):
            return f"word {k}: {t0:.2f} to {t1:.2f} after an end at {previous_end}"
        if k == 0 and t0 > MAX_INITIAL_TIMESTAMP_S + 1e-9:
            return f"the first timestamp is {t0:.2f} s"
        if k > 0 and abs(t0 - start / SAMPLE_RATE) > GRID_SECONDS + 1e-9:
            return f"word {k} starts at {start / SAMPLE_RATE:.2f} s but its timestamp says {t0:.2f}"
        previous_end = t1
    return None


def main():
    failures = [f"{what}: {problem}" for what, said in CASES if (problem := check(said))]
    report(failures, len(CASES), "windows' targets keep to their words")


if __name__ == "__main__":
    main()
