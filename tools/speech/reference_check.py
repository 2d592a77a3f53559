#!/usr/bin/env python3
"""The converted model against the weights' own reference decoder.

Decodes utterances made by make_speech.py with the transformers library's
greedy search on the hub's weights (at the revision the client's catalogue
pins, each file checked against its pinned SHA-256), and with the program on
the model converted from them, each utterance alone in one window; prints the
word difference between the two, utterance by utterance and in all. The
program decodes greedily too (--no-fallback) unless --with-fallback asks for
its defaults, which decode again at a higher temperature a text the library
finds unlikely. Asserts nothing. Needs torch and transformers
(pip install torch==2.9.1 transformers==4.57.1).

usage: reference_check.py --program MURMURLINE --speech DIR --name tiny.en --model PATH [--count 20]
                          [--with-fallback] [--program-option OPTION]... [--rounded-weights]
"""

import argparse
import hashlib
import json
import os
import subprocess
import sys
import wave

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import streaming_quality  # noqa: E402
import transcript_scoring as scoring  # noqa: E402

CATALOGUE = os.path.join(HERE, "..", "..", "clients", "node", "lib", "model_catalogue.js")


def pinned(name):
    listing = subprocess.run(["node", "-e", f"console.log(JSON.stringify(require({json.dumps(CATALOGUE)}).CONVERTIBLE_MODELS))"],
                             capture_output=True, check=True, text=True)
    models = json.loads(listing.stdout)
    if name not in models:
        raise SystemExit(f"{name} is not in the catalogue: {', '.join(models)}")
    return models[name]


def checked_download(entry, file, sha256):
    from huggingface_hub import hf_hub_download
    path = hf_hub_download(entry["repo"], file, revision=entry["revision"])
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    if digest.hexdigest() != sha256:
        raise SystemExit(f"{entry['repo']}/{file} does not match its pinned SHA-256")
    return path


def reference_texts(entry, speech, listing, rounded):
    import torch
    from transformers import WhisperForConditionalGeneration, WhisperProcessor
    checked_download(entry, "model.safetensors", entry["weights"]["sha256"])
    checked_download(entry, "config.json", entry["config"]["sha256"])
    checked_download(entry, "vocab.json", entry["vocab"]["sha256"])
    processor = WhisperProcessor.from_pretrained(entry["repo"], revision=entry["revision"])
    model = WhisperForConditionalGeneration.from_pretrained(entry["repo"], revision=entry["revision"],
                                                            use_safetensors=True).eval()
    if rounded:
        # The weights as the converted file holds them (f16 matrices), computed in f32: what is
        # left of the difference is the library's arithmetic, not the conversion.
        with torch.no_grad():
            for parameter in model.parameters():
                if parameter.dim() >= 2:
                    parameter.copy_(parameter.half().float())
    torch.set_num_threads(2)
    texts = []
    for item in listing:
        with wave.open(os.path.join(speech, item["file"])) as w:
            audio = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float32) / 32768.0
        features = processor(audio, sampling_rate=16000, return_tensors="pt").input_features
        with torch.no_grad():
            # With timestamp tokens, as the program decodes.
            tokens = model.generate(features, num_beams=1, do_sample=False, max_new_tokens=200, return_timestamps=True)
        texts.append(processor.batch_decode(tokens, skip_special_tokens=True)[0])
    return texts


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--speech", required=True)
    parser.add_argument("--name", required=True, help="the catalogue's name: tiny.en, base.en, ...")
    parser.add_argument("--model", required=True, help="the model converted from those weights")
    parser.add_argument("--count", type=int, default=20)
    parser.add_argument("--program-option", action="append", default=[],
                        help="an option for the program (say -nfa), again for each")
    parser.add_argument("--with-fallback", action="store_true",
                        help="the program's own decoding, with its temperature fallback")
    parser.add_argument("--rounded-weights", action="store_true",
                        help="give the reference the f16-rounded matrices the converted file holds")
    args = parser.parse_args()
    entry = pinned(args.name)
    listing = streaming_quality.utterances(args.speech, args.count)
    reference = reference_texts(entry, args.speech, listing, args.rounded_weights)
    options = args.program_option if args.with_fallback else ["--no-fallback", *args.program_option]
    program = streaming_quality.offline_texts(args.program, args.model, args.speech, 2, options, args.count)
    total = {"substituted": 0, "deleted": 0, "inserted": 0, "words": 0}
    for item, theirs, ours in zip(listing, reference, program):
        counts, _ = scoring.error_counts(scoring.words(theirs), scoring.words(ours))
        for key in total:
            total[key] += counts[key]
        mark = "  " if scoring.error_rate(counts) == 0 else "!="
        print(f"{mark} {item['file']}: transformers {theirs.strip()!r}; program {ours.strip()!r}")
    print(f"{args.name}: {len(listing)} utterances, {total['words']} words; the program ({' '.join(options) or 'its defaults'}) differs from the "
          f"transformers library's greedy search in {100 * scoring.error_rate(total):.2f} % of them "
          f"({total['substituted']} substituted, {total['deleted']} missing, {total['inserted']} added)")


if __name__ == "__main__":
    main()
