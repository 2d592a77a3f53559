#!/usr/bin/env python3
"""How the program's committed words compare with what was said, on speech made by make_speech.py.

For each model: the word error rate offline (each utterance alone in one
window) and streamed (the long recording through the program, the committed
text being its finals in order), at the window policy's default and at --step 1000
--length 8000, and committing on agreement at steps of 1000 and 500 ms, with
and without a VAD model; words repeated and dropped where
one final meets the next; words committed over silence, noise and tones (per
minute of each); the last sentence's words lost at the end of the input; the
delay from each sentence's end to the first event holding its last words and
to the final holding them (audio fed at real pace); real-time factor and CPU
seconds per second of audio. Prints a table; asserts nothing.

usage: streaming_quality.py --program MURMURLINE --speech DIR --model NAME=PATH [--model ...]
                            [--vad PATH] [--threads N] [--jobs N] [--real-pace short|long|none]
"""

import argparse
import concurrent.futures
import json
import os
import statistics
import struct
import subprocess
import sys
import threading
import time
import wave
from array import array

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import transcript_scoring as scoring  # noqa: E402

RATE = 16000
FRAME = RATE // 10
SETTINGS = {
    "window, default": [],
    "window, step 1000, length 8000": ["--step", "1000", "--length", "8000"],
    "agreement, step 1000": ["--commit", "agreement", "--step", "1000"],
    "agreement, step 500": ["--commit", "agreement", "--step", "500"],
}
READY_SECONDS = 120


def read_wav(path):
    with wave.open(path) as w:
        if w.getframerate() != RATE or w.getnchannels() != 1 or w.getsampwidth() != 2:
            raise SystemExit(f"{path}: not 16 kHz mono 16-bit")
        pcm = array("h")
        pcm.frombytes(w.readframes(w.getnframes()))
    return array("f", (s / 32768.0 for s in pcm))


def frames_of(samples, offset=0):
    """Frames of 100 ms as a host writes them, stamped from `offset` samples on; with the sample count at their end."""
    for start in range(0, len(samples), FRAME):
        chunk = samples[start:start + FRAME]
        end = offset + start + len(chunk)
        yield end, struct.pack("<qI", end * 1000 // RATE, 4 * len(chunk)) + chunk.tobytes()


def run(program, model, frames, options, threads, real_pace):
    """The program's events over `frames`, each with its arrival in seconds after the first frame was sent."""
    process = subprocess.Popen([program, "-m", model, "-t", str(threads), *options], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    events = []
    ready = threading.Event()
    origin = [None]

    def read_events():
        for line in process.stdout:
            event = json.loads(line)
            event["arrival"] = time.monotonic() - origin[0] if origin[0] is not None else 0.0
            events.append(event)
            if event.get("message") == "ready":
                ready.set()

    errors = []
    readers = [threading.Thread(target=read_events), threading.Thread(target=lambda: errors.append(process.stderr.read()))]
    for reader in readers:
        reader.start()
    if not ready.wait(READY_SECONDS):
        process.kill()
        raise SystemExit(f"{model}: no ready event within {READY_SECONDS} s: {errors}")
    origin[0] = time.monotonic()
    for end, frame in frames:
        if real_pace:
            delay = origin[0] + end / RATE - time.monotonic()
            if delay > 0:
                time.sleep(delay)
        process.stdin.write(frame)
    process.stdin.close()
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    wall = time.monotonic() - origin[0]
    for reader in readers:
        reader.join()
    if process.returncode != 0:
        raise SystemExit(f"{model} {options}: exit status {process.returncode}: {errors[0].decode()[-2000:]}")
    return {"events": events, "wall": wall, "cpu": usage.ru_utime + usage.ru_stime,
            "diagnostics": errors[0].decode(errors="replace")}


def finals_of(events):
    return [e for e in events if e.get("type") == "segment" and not e["is_partial"]]


def utterances(speech, limit=None):
    with open(os.path.join(speech, "utterances.jsonl")) as f:
        listing = [json.loads(line) for line in f]
    return listing[:limit]


def offline_texts(program, model, speech, threads, vad, limit=None):
    """The program's text for each utterance alone in a window of 10 s (which the model hears padded to its 30)."""
    listing = utterances(speech, limit)
    slot = 10 * RATE

    def frames():
        for k, entry in enumerate(listing):
            audio = read_wav(os.path.join(speech, entry["file"]))[: slot]
            audio.extend(array("f", bytes(4 * (slot - len(audio)))))
            yield from frames_of(audio, k * slot)

    options = ["--step", "10000", "--length", "10000", "--keep", "0", *vad]
    result = run(program, model, frames(), options, threads, real_pace=False)
    heard = ["" for _ in listing]
    for final in finals_of(result["events"]):
        heard[min(len(listing) - 1, final["start"] // 1000)] += final["text"]
    return heard


def offline(program, model, speech, threads, vad):
    """The word error rate of every utterance alone in a window."""
    total = {"substituted": 0, "deleted": 0, "inserted": 0, "words": 0}
    for entry, text in zip(utterances(speech), offline_texts(program, model, speech, threads, vad)):
        words = scoring.words(text)
        counts, _ = scoring.error_counts(scoring.words(entry["text"]), words)
        for key in total:
            total[key] += counts[key]
    return scoring.error_rate(total)


def judge(recording, result):
    """The figures of one streamed run."""
    finals = finals_of(result["events"])
    final_words = [scoring.words(f["text"]) for f in finals]
    hypothesis = [w for words in final_words for w in words]
    final_of_word = [k for k, words in enumerate(final_words) for _ in words]
    sentences = recording["sentences"]
    reference = []
    sentence_of_word = []
    for k, s in enumerate(sentences):
        words = scoring.words(s["text"])
        reference.extend(words)
        sentence_of_word.extend([k] * len(words))
    counts, pairs = scoring.error_counts(reference, hypothesis)

    # Words committed over a stretch without speech: in the alignment, the words
    # added between the last word before the stretch and the first after it.
    order = [r for r, _ in pairs]
    over = {}
    for stretch in recording["stretches"]:
        boundary = sum(len(scoring.words(s["text"])) for s in sentences if s["end"] <= stretch["start"])
        begin = next((k + 1 for k, r in enumerate(order) if r == boundary - 1), 0)
        end = next((k for k, r in enumerate(order) if r == boundary), len(order))
        added = sum(1 for r, _ in pairs[begin:end] if r is None)
        over.setdefault(stretch["kind"], [0, 0.0])
        over[stretch["kind"]][0] += added
        over[stretch["kind"]][1] += (stretch["end"] - stretch["start"]) / 60

    last = len(sentences) - 1
    last_lost = sum(1 for r, h in pairs if r is not None and h is None and sentence_of_word[r] == last)

    first_delays, final_delays = [], []
    hypothesis_of = {r: h for r, h in pairs if r is not None and h is not None and reference[r] == hypothesis[h]}
    position = 0
    for k, s in enumerate(sentences):
        words = scoring.words(s["text"])
        position += len(words)
        h = hypothesis_of.get(position - 1)
        if h is not None:
            final_delays.append(finals[final_of_word[h]]["arrival"] - s["end"])
        tail = words[-2:]
        for event in result["events"]:
            if event.get("type") != "segment" or event["arrival"] < s["end"] or event["end"] / 100 < s["end"] - 1:
                continue
            said = scoring.words(event["text"])
            if any(said[i:i + len(tail)] == tail for i in range(len(said))):
                first_delays.append(event["arrival"] - s["end"])
                break
    return {
        "wer": scoring.error_rate(counts), "deleted": counts["deleted"],
        "repeated": scoring.repeated_at_joins(final_words),
        "dropped": scoring.dropped_at_joins(pairs, final_of_word), "joins": max(0, len(finals) - 1),
        "over": over,
        "last_lost": last_lost, "last_words": len(scoring.words(sentences[-1]["text"])),
        "first": first_delays, "final": final_delays,
    }


def percentile(values, p):
    if not values:
        return float("nan")
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--speech", required=True, help="a folder make_speech.py made (OUT/seed-N)")
    parser.add_argument("--model", action="append", required=True, help="NAME=PATH")
    parser.add_argument("--vad", help="a VAD model: every streamed run is made without it and with it")
    parser.add_argument("--threads", type=int, default=2)
    parser.add_argument("--jobs", type=int, default=1, help="runs at once (each on --threads threads)")
    parser.add_argument("--save", help="write every run's events here (JSON), to judge them again with --load")
    parser.add_argument("--load", help="judge the events a run with --save wrote instead of running the program")
    parser.add_argument("--setting", action="append", choices=list(SETTINGS),
                        help="run only these settings (all when none is given)")
    parser.add_argument("--vad-setting", action="append", choices=list(SETTINGS),
                        help="with --vad, run these settings with the VAD model too (all when none is given)")
    parser.add_argument("--real-pace", choices=["short", "long", "none"], default="short",
                        help="which recording is fed at real pace for the delays (the long one always fast)")
    args = parser.parse_args()
    models = dict(m.split("=", 1) for m in args.model)
    recordings = {}
    for name in ("long", "short"):
        with open(os.path.join(args.speech, f"{name}.json")) as f:
            recordings[name] = json.load(f)
        recordings[name]["samples"] = read_wav(os.path.join(args.speech, f"{name}.wav"))

    vads = {"no VAD": []}
    if args.vad:
        vads["VAD"] = ["--vad-model", args.vad]
    settings = args.setting or list(SETTINGS)

    def vads_of(setting):
        return [v for v in vads if v == "no VAD" or not args.vad_setting or setting in args.vad_setting]

    runs = []
    for model in models:
        for setting in settings:
            for vad in vads_of(setting):
                for name in ("long", "short"):
                    real = args.real_pace == name
                    runs.append((model, setting, vad, name, real))

    saved = {}
    if args.load:
        with open(args.load) as f:
            saved = {tuple(json.loads(key)): value for key, value in json.load(f).items()}

    def one(run_key):
        model, setting, vad, name, real = run_key
        recording = recordings[name]
        result = saved.get(run_key) or run(args.program, models[model], frames_of(recording["samples"]),
                                           SETTINGS[setting] + vads[vad], args.threads, real)
        saved[run_key] = result
        figures = judge(recording, result)
        figures["rtf"] = result["wall"] / recording["seconds"]
        figures["cpu"] = result["cpu"] / recording["seconds"]
        return run_key, figures

    started = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        offline_runs = {model: pool.submit(offline, args.program, path, args.speech, args.threads, [])
                        for model, path in models.items() if ("offline", model) not in saved}
        results = dict(pool.map(one, runs))
        offline_wer = {model: saved[("offline", model)] if model not in offline_runs else offline_runs[model].result()
                       for model in models}
    if args.save:
        saved.update({("offline", model): wer for model, wer in offline_wer.items()})
        with open(args.save, "w") as f:
            json.dump({json.dumps(key): value for key, value in saved.items()}, f)

    print(f"speech: {args.speech}; long {recordings['long']['seconds'] / 60:.1f} min, "
          f"short {recordings['short']['seconds'] / 60:.1f} min; -t {args.threads}; {args.jobs} run(s) at once; "
          f"delays at real pace on the {args.real_pace} recording")
    header = ("model", "setting", "VAD", "offline WER", "WER long", "WER short", "repeated", "dropped (all deleted)",
              "silence /min", "noise /min", "tones /min", "last lost", "first p50/p95 s", "final p50/p95 s",
              "RTF", "CPU s/s")
    print(" | ".join(header))
    print(" | ".join("---" for _ in header))
    for model in models:
        for setting in settings:
            for vad in vads_of(setting):
                long = results[(model, setting, vad, "long", args.real_pace == "long")]
                short = results[(model, setting, vad, "short", args.real_pace == "short")]
                paced = long if args.real_pace == "long" else short
                fast = short if args.real_pace == "long" else long
                def per_minute(kind):
                    words = sum(r["over"].get(kind, [0, 0])[0] for r in (long, short))
                    minutes = sum(r["over"].get(kind, [0, 0])[1] for r in (long, short))
                    return f"{words / minutes:.1f}" if minutes else "-"

                print(" | ".join([
                    model, setting, vad, f"{100 * offline_wer[model]:.1f} %" if vad == "no VAD" else "",
                    f"{100 * long['wer']:.1f} %", f"{100 * short['wer']:.1f} %",
                    f"{long['repeated'] + short['repeated']} / {long['joins'] + short['joins']} joins",
                    f"{long['dropped'] + short['dropped']} ({long['deleted'] + short['deleted']})",
                    per_minute("silence"), per_minute("noise"), per_minute("tones"),
                    f"{long['last_lost']}/{long['last_words']}, {short['last_lost']}/{short['last_words']}",
                    f"{percentile(paced['first'], 50):.1f} / {percentile(paced['first'], 95):.1f}",
                    f"{percentile(paced['final'], 50):.1f} / {percentile(paced['final'], 95):.1f}",
                    f"{fast['rtf']:.2f}", f"{fast['cpu']:.2f}",
                ]))
    print(f"({time.monotonic() - started:.0f} s)")


if __name__ == "__main__":
    main()
