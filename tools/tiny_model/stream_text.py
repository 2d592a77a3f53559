"""Streams two minutes of the vocabulary, spoken in phrases with natural pauses
and two long silences, through the program and judges the committed text (the
final events, in order) against what was said:

- the word error rate;
- words repeated at a join: heard again at the start of a final although the
  previous final already ended with them;
- words dropped at a join: said within half a second of where one final's
  window ended and the next began, and in neither;
- text where nothing was said: other words heard that were never said;
- the last words: those of the last phrase missing from the end.

    /usr/bin/python3 tools/tiny_model/stream_text.py MODEL PROGRAM [--step-ms N ...] [--strict]

With --strict it fails (status 1) when a join repeats or drops a word at the
first step given (the default settings); the other figures are reported."""

import argparse
import os
import random
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from features import SAMPLE_RATE  # noqa: E402
from speech import random_words, synthesize, training_voice, trim  # noqa: E402
from transcripts import align, error_counts, final_events, words_of  # noqa: E402

RECORDING_S = 120
LONG_SILENCES_AT_S = (40, 85)
LONG_SILENCE_S = 8.0
JOIN_REACH_S = 0.5


class Recording:
    """Samples, and each word said with the span (in seconds) of its phrase."""

    def __init__(self, seed):
        rng = random.Random(seed)
        voices = [training_voice(rng) for _ in range(4)]
        parts, self.words, self.phrases = [], [], []
        position = 0
        silences = list(LONG_SILENCES_AT_S)
        while position < (RECORDING_S - 4) * SAMPLE_RATE:
            if silences and position >= silences[0] * SAMPLE_RATE:
                silences.pop(0)
                pause = LONG_SILENCE_S
            else:
                pause = rng.uniform(0.3, 2.5)
            parts.append(np.zeros(int(pause * SAMPLE_RATE), np.float32))
            position += len(parts[-1])
            said = random_words(rng, 1, 6)
            speech = trim(synthesize(" ".join(said), rng.choice(voices), rng.choice([0, 0, 50, 150])))
            speech *= 0.5 / max(1e-3, float(np.abs(speech).max()))
            span = (position / SAMPLE_RATE, (position + len(speech)) / SAMPLE_RATE)
            self.phrases.append((said, span))
            self.words += [(word, span) for word in said]
            parts.append(speech)
            position += len(speech)
        parts.append(np.zeros(int(1.5 * SAMPLE_RATE), np.float32))
        audio = np.concatenate(parts)
        noise = np.random.default_rng(seed).normal(0.0, 1e-3, len(audio)).astype(np.float32)
        self.samples = audio + noise


def judge(recording, finals):
    said = [word for word, _ in recording.words]
    heard, final_of = [], []
    for k, event in enumerate(finals):
        for word in words_of(event["text"]):
            heard.append(word)
            final_of.append(k)
    pairs = align(said, heard)
    errors = sum(error_counts(said, heard))

    joins = [finals[k]["end"] / 100 for k in range(len(finals) - 1)]
    repeated = dropped = inserted = 0
    for i, j in pairs:
        if j is not None and i is None:
            k = final_of[j]
            first_of_final = final_of.index(k)
            previous_tail = [heard[x] for x in range(first_of_final) if final_of[x] == k - 1][-3:]
            if k > 0 and j - first_of_final < 3 and heard[j] in previous_tail:
                repeated += 1
            else:
                inserted += 1
        elif j is None:
            start, end = recording.words[i][1]
            if any(start - JOIN_REACH_S <= t <= end + JOIN_REACH_S for t in joins):
                dropped += 1
    last_phrase = range(len(said) - len(recording.phrases[-1][0]), len(said))
    return {
        "words said": len(said), "words heard": len(heard), "finals": len(finals),
        "word error rate": errors / max(1, len(said)), "repeated at joins": repeated, "dropped at joins": dropped,
        "text where nothing was said": inserted,
        "last words lost": sum(1 for i, j in pairs if i in last_phrase and (j is None or said[i] != heard[j])),
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("model")
    parser.add_argument("program")
    parser.add_argument("--step-ms", type=int, action="append")
    parser.add_argument("--seed", type=int, default=11)
    parser.add_argument("--strict", action="store_true")
    args = parser.parse_args()

    recording = Recording(args.seed)
    clean = None
    for step_ms in args.step_ms or [3000]:
        finals = final_events(args.program, args.model, recording.samples, step_ms)
        figures = judge(recording, finals)
        print(f"step {step_ms} ms: " + ", ".join(
            f"{name} {value:.2%}" if isinstance(value, float) else f"{name} {value}" for name, value in figures.items()))
        for event in finals:
            print(f"  {event['start'] / 100:7.2f} {event['end'] / 100:7.2f} {event['text']}")
        if clean is None:
            clean = figures["repeated at joins"] == figures["dropped at joins"] == 0
    if args.strict and not clean:
        print(f"at a step of {(args.step_ms or [3000])[0]} ms a join between finals repeated or dropped words")
        sys.exit(1)


if __name__ == "__main__":
    main()
