#!/usr/bin/env python3
"""Two minutes of generated speech through the program on whisper-tiny.en, by one commit policy.

Judged on the committed text (the finals in order): no word repeated where
one final meets the next, nothing committed over the 30 s of silence, every
word of the last sentence committed at the end of the input, a streamed word
error rate within the policy's bound, and the same text from a second run with
the same threads. Committing on agreement, no word may be dropped where one
final meets the next either. A run on a machine too busy for the program to
keep up catches up (it says so), and its passes then depend on the timing: its
text is not compared, words dropped are printed, not asserted, and its error
rate has a bound of its own. At the
window's default, words dropped at a join are printed too: the model still
leaves out words there (see docs/real-speech.md).

usage: streamed_speech_test.py MURMURLINE FOLDER [window|agreement]   (FOLDER as prepare_test_speech.sh made it)
"""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import streaming_quality  # noqa: E402

SKIPPED = 77
# Said when passes are slower than the audio and the next hears all that waits.
CATCHING_UP = "warning: recognition is slower than the audio comes in"
# The bounds: what seed 1 measured (docs/real-speech.md) and room for another
# machine's arithmetic, not for a fault.
POLICIES = {
    # Measured 30.0 %.
    "window": {"options": [], "wer_bound": 0.35, "drops_asserted": False},
    # Measured 8.2 %; on a machine too busy to keep up 6.2 to 15.6 % (median 9.9 %, 48 runs, each on one
    # CPU beside two CPU-bound loops), which the second bound allows.
    "agreement": {"options": ["--commit", "agreement", "--step", "1000"], "wer_bound": 0.12, "drops_asserted": True,
                  "busy_wer_bound": 0.20},
}


def main():
    program, folder = sys.argv[1], sys.argv[2]
    policy = POLICIES[sys.argv[3] if len(sys.argv) > 3 else "window"]
    bound = policy["wer_bound"]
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

    runs = [streaming_quality.run(program, model, streaming_quality.frames_of(samples), policy["options"], 2, False)
            for _ in range(2)]
    finals = [[f["text"] for f in streaming_quality.finals_of(r["events"])] for r in runs]
    figures = streaming_quality.judge(recording, runs[0])
    caught_up = [r for r in runs if CATCHING_UP in r["diagnostics"]]
    if CATCHING_UP in runs[0]["diagnostics"]:
        bound = policy.get("busy_wer_bound", bound)
    print(f"WER {100 * figures['wer']:.1f} % (bound {100 * bound:.0f} %); {figures['joins']} joins: "
          f"{figures['repeated']} words repeated, {figures['dropped']} dropped; over silence "
          f"{figures['over']['silence'][0]} words; last sentence: {figures['last_lost']} of "
          f"{figures['last_words']} words lost")
    failures = []
    if caught_up:
        print(f"{len(caught_up)} of the runs were slower than the audio and caught up (a busy machine): "
              "their texts are not compared")
    elif finals[0] != finals[1]:
        failures.append(f"two runs on the same input and threads committed different text:\n{finals[0]}\n{finals[1]}")
    if figures["repeated"]:
        failures.append(f"{figures['repeated']} words were committed twice where one final meets the next")
    if policy["drops_asserted"] and figures["dropped"] and not caught_up:
        failures.append(f"{figures['dropped']} words were dropped where one final meets the next")
    if figures["over"]["silence"][0]:
        failures.append(f"{figures['over']['silence'][0]} words were committed over the 30 s of silence")
    if figures["last_lost"]:
        failures.append(f"{figures['last_lost']} words of the last sentence were never committed")
    if figures["wer"] > bound:
        failures.append(f"the streamed word error rate is {100 * figures['wer']:.1f} %, over {100 * bound:.0f} %")
    for failure in failures:
        print(f"FAIL: {failure}")
    if failures:
        print("committed:\n" + "\n".join(finals[0]))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
