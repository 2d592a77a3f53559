#!/usr/bin/env python3
"""Two minutes of generated speech through the program on whisper-tiny.en, at the default window.

Judged on the committed text (the finals in order): no word repeated where
one final meets the next, nothing committed over the 30 s of silence, every
word of the last sentence committed at the end of the input, a streamed word
error rate within a bound, and the same text from a second run with the same
threads. Words dropped at the joins are printed, not asserted: the model still
leaves out words there (see the README's figures).

usage: streamed_speech_test.py MURMURLINE FOLDER   (FOLDER as prepare_test_speech.sh made it)
"""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import streaming_quality  # noqa: E402

SKIPPED = 77
# Measured at this window: 30.0 % on seed 1 (the README's table); the bound
# leaves room for another machine's arithmetic, not for a fault.
WER_BOUND = 0.35


def main():
    program, folder = sys.argv[1], sys.argv[2]
    reason = os.path.join(folder, "unavailable.txt")
    if os.path.exists(reason):
        with open(reason) as f:
            print(f"skipped: {f.read().strip()}")
        return SKIPPED
    speech = os.path.join(folder, "speech", "seed-1")
    with open(os.path.join(speech, "short.json")) as f:
        recording = json.load(f)
    samples = streaming_quality.read_wav(os.path.join(speech, "short.wav"))
    model = os.path.join(folder, "models", "ggml-tiny.en.bin")

    runs = [streaming_quality.run(program, model, streaming_quality.frames_of(samples), [], 2, False) for _ in range(2)]
    finals = [[f["text"] for f in streaming_quality.finals_of(r["events"])] for r in runs]
    figures = streaming_quality.judge(recording, runs[0])
    print(f"WER {100 * figures['wer']:.1f} % (bound {100 * WER_BOUND:.0f} %); {figures['joins']} joins: "
          f"{figures['repeated']} words repeated, {figures['dropped']} dropped; over silence "
          f"{figures['over']['silence'][0]} words; last sentence: {figures['last_lost']} of "
          f"{figures['last_words']} words lost")
    failures = []
    if finals[0] != finals[1]:
        failures.append(f"two runs on the same input and threads committed different text:\n{finals[0]}\n{finals[1]}")
    if figures["repeated"]:
        failures.append(f"{figures['repeated']} words were committed twice where one final meets the next")
    if figures["over"]["silence"][0]:
        failures.append(f"{figures['over']['silence'][0]} words were committed over the 30 s of silence")
    if figures["last_lost"]:
        failures.append(f"{figures['last_lost']} words of the last sentence were never committed")
    if figures["wer"] > WER_BOUND:
        failures.append(f"the streamed word error rate is {100 * figures['wer']:.1f} %, over {100 * WER_BOUND:.0f} %")
    for failure in failures:
        print(f"FAIL: {failure}")
    if failures:
        print("committed:\n" + "\n".join(finals[0]))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
