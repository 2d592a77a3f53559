"""Word error rate of the spoken-words model on utterances in voices and at
speeds training never used, each recognised in one window by the program.

    /usr/bin/python3 tools/tiny_model/held_out_benchmark.py MODEL PROGRAM [--count N] [--seed N] [--training-accents]

The voices are held-out variants in the held-out languages (accents), or with
--training-accents in the languages training used.

Prints each miss and the totals; asserts nothing."""

import argparse
import os
import random
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from features import SAMPLE_RATE  # noqa: E402
from speech import held_out_voice, random_words, synthesize, trim  # noqa: E402
from transcripts import error_counts, final_events, words_of  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("model")
    parser.add_argument("program")
    parser.add_argument("--count", type=int, default=60)
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--training-accents", action="store_true")
    args = parser.parse_args()

    rng = random.Random(args.seed)
    totals = np.zeros(3, dtype=np.int64)
    spoken = 0
    for _ in range(args.count):
        voice = held_out_voice(rng, args.training_accents)
        said = random_words(rng, 1, 6)
        speech = trim(synthesize(" ".join(said), voice, rng.choice([0, 0, 50, 150])))
        pause = np.zeros(SAMPLE_RATE // 2, np.float32)
        audio = np.concatenate([pause, speech, pause])
        # One step that is the whole window (whole seconds, completed with
        # silence), so the utterance is one final pass.
        step_ms = -(-len(audio) * 1000 // SAMPLE_RATE // 1000) * 1000
        finals = final_events(args.program, args.model, audio, step_ms, ["--length", str(step_ms), "--keep", "0"])
        heard = [w for e in finals for w in words_of(e["text"])]
        errors = error_counts(said, heard)
        totals += errors
        spoken += len(said)
        if sum(errors):
            print(f"{voice}: said {' '.join(said)!r}, heard {' '.join(heard)!r}")
    substitutions, deletions, insertions = totals
    print(f"{args.count} held-out utterances, {spoken} words: word error rate {totals.sum() / spoken:.2%} "
          f"({substitutions} substituted, {deletions} dropped, {insertions} inserted)")


if __name__ == "__main__":
    main()
