#!/usr/bin/env python3
"""Makes English speech to judge recognition by, from a seed.

Speaks the sentences of sentences.txt (written for this project) with three
piper voices and three espeak-ng voices, and writes, under OUT/seed-N/:

  utterances/NNN.wav, utterances.jsonl   every sentence once, with its text
  long.wav, long.json                    a recording of at least ten minutes:
      pauses of 0.2 to 3 s between sentences, a stretch of silence, one of
      noise alone, one of tones (music-like), and sentences under noise at
      20 and 10 dB SNR
  short.wav, short.json                  two minutes: speech, 30 s of silence,
      speech that ends half a second before the recording does

Every WAV is 16 kHz mono 16-bit. Each JSON holds the sentences (text, voice,
start and end in seconds) and the stretches without speech. What is made is
the same for the same seed and voices; a folder made before is kept.

usage: make_speech.py --out DIR [--seed N] [--voices DIR] [--parts utterances,long,short]
"""

import argparse
import hashlib
import io
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import urllib.request
import wave

import numpy as np

RATE = 16000
HERE = os.path.dirname(os.path.abspath(__file__))
FORMAT_VERSION = 2

# HF_ENDPOINT names a mirror of the model hub, as for the hub's own client.
VOICE_BASE = (os.environ.get("HF_ENDPOINT", "https://huggingface.co").rstrip("/")
              + "/rhasspy/piper-voices/resolve/787e2bde51f316fdd6727dbe37b765f37c766413/")
# Each voice's model and configuration, with their SHA-256 and size.
PIPER_VOICES = {
    "en_US-ljspeech-medium": {
        "path": "en/en_US/ljspeech/medium/",
        "onnx": ("6f52a751e2349abe7a76735eb09dc1875298c77ea2342ffd2fef79ff81b87f22", 63531379),
        "onnx.json": ("141d612cc0a95ed7efc1ca936b845c2364967f2e9217c5dbfcf69fc4d6c65860", 4972),
    },
    "en_US-john-medium": {
        "path": "en/en_US/john/medium/",
        "onnx": ("789c6c875726e627ddee93d51d8727859abe9c091c3d141591f4b83c2072e988", 63531379),
        "onnx.json": ("af60f177b6b550f3d7a302720c0fb89e7f94a82b5dca464775ef63b1c69ba09a", 4965),
    },
    "en_GB-cori-high": {
        "path": "en/en_GB/cori/high/",
        "onnx": ("470b4dd634c98f8a4850d7626ffc3dfc90774628eeef6605a6dd8f88f30a5903", 114219352),
        "onnx.json": ("9e7fb5b5671612c22f3c81cbe46c1ae87b031a4632bcb509e499dad6f1e2adec", 4963),
    },
}
ESPEAK_VOICES = ["en-us", "en-gb-x-rp+f3", "en-gb-scotland"]


def fail(message):
    sys.stderr.write(f"make_speech: {message}\n")
    sys.exit(1)


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def fetch_voice_file(url, target, sha256, size):
    """Downloads url to target unless a file with the digest is there; checked before use."""
    if os.path.isfile(target) and not os.path.islink(target) and sha256_of(target) == sha256:
        return target
    part = f"{target}.part-{os.getpid()}"
    try:
        with urllib.request.urlopen(url, timeout=120) as response, open(part, "xb") as out:
            received = 0
            for block in iter(lambda: response.read(1 << 20), b""):
                received += len(block)
                if received > size:
                    fail(f"{url} is larger than {size} bytes")
                out.write(block)
        if sha256_of(part) != sha256:
            fail(f"{url} does not match its SHA-256")
        os.replace(part, target)
    except OSError as error:
        fail(f"could not download {url}: {error} (the voices come from the model hub; "
             "give --voices a folder that holds them)")
    finally:
        if os.path.exists(part):
            os.remove(part)
    return target


def resample(samples, rate):
    """16-bit samples at `rate` to float samples at 16 kHz, by sox."""
    if rate == RATE:
        return samples.astype(np.float32) / 32768.0
    converted = subprocess.run(
        ["sox", "-t", "raw", "-r", str(rate), "-e", "signed", "-b", "16", "-c", "1", "-",
         "-t", "raw", "-r", str(RATE), "-e", "float", "-b", "32", "-c", "1", "-"],
        input=samples.astype("<i2").tobytes(), capture_output=True, check=True)
    return np.frombuffer(converted.stdout, dtype="<f4").copy()


def trimmed(samples):
    """The speech of a synthesised sentence, without the silence around it (50 ms kept)."""
    frame = RATE // 100
    energy = np.array([np.abs(samples[i:i + frame]).max() for i in range(0, len(samples) - frame + 1, frame)])
    loud = np.nonzero(energy > 0.02 * energy.max())[0]
    start = max(0, loud[0] * frame - RATE // 20)
    end = min(len(samples), (loud[-1] + 1) * frame + RATE // 20)
    return samples[start:end]


class Speaker:
    """Speaks a sentence with a named voice; piper's noise is off, so the same text gives the same audio."""

    def __init__(self, voice_dir):
        from piper import PiperVoice, SynthesisConfig
        self.synthesis = SynthesisConfig
        self.piper = {}
        for name, voice in PIPER_VOICES.items():
            files = {}
            for ext in ("onnx", "onnx.json"):
                sha256, size = voice[ext]
                files[ext] = fetch_voice_file(f"{VOICE_BASE}{voice['path']}{name}.{ext}",
                                              os.path.join(voice_dir, f"{name}.{ext}"), sha256, size)
            self.piper[name] = PiperVoice.load(files["onnx"], config_path=files["onnx.json"])
        self.voices = list(self.piper) + [f"espeak:{v}" for v in ESPEAK_VOICES]

    def speak(self, text, voice, speed):
        if voice.startswith("espeak:"):
            # The text goes on standard input: never on a command line.
            result = subprocess.run(["espeak-ng", "-v", voice[len("espeak:"):], "-s", str(int(160 * speed)),
                                     "--stdin", "--stdout"], input=text.encode(), capture_output=True, check=True)
            with wave.open(io.BytesIO(result.stdout)) as w:
                rate = w.getframerate()
                samples = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2")
        else:
            piper = self.piper[voice]
            config = self.synthesis(noise_scale=0.0, noise_w_scale=0.0, length_scale=1.0 / speed)
            samples = np.concatenate([c.audio_int16_array for c in piper.synthesize(text, syn_config=config)])
            rate = piper.config.sample_rate
        return trimmed(resample(samples, rate))


def write_wav(path, samples):
    pcm = np.clip(np.round(samples * 32767.0), -32768, 32767).astype("<i2")
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(pcm.tobytes())


def pink_noise(rng, count):
    """Noise whose power falls with frequency, like a room's or a street's, at unit RMS."""
    white = rng.standard_normal(count)
    spectrum = np.fft.rfft(white)
    spectrum /= np.sqrt(np.maximum(np.arange(len(spectrum)), 1))
    noise = np.fft.irfft(spectrum, n=count)
    return (noise / np.sqrt(np.mean(noise ** 2))).astype(np.float32)


def tones(rng, seconds):
    """A melody of harmonic notes with a soft attack: music-like sound with no speech in it."""
    out = []
    while sum(len(n) for n in out) < seconds * RATE:
        length = int(RATE * rng.uniform(0.2, 0.6))
        frequency = 220.0 * 2 ** (rng.integers(0, 24) / 12)
        t = np.arange(length) / RATE
        note = sum(np.sin(2 * np.pi * frequency * k * t) / k for k in (1, 2, 3))
        envelope = np.minimum(1.0, t / 0.02) * np.exp(-3.0 * t)
        out.append((0.15 * note * envelope).astype(np.float32))
    return np.concatenate(out)[: int(seconds * RATE)]


class Recording:
    """Audio put together piece by piece, with the time of each sentence and stretch."""

    def __init__(self, rng):
        self.rng = rng
        self.pieces = []
        self.length = 0
        self.sentences = []
        self.stretches = []

    def seconds(self):
        return self.length / RATE

    def add(self, samples):
        self.pieces.append(samples.astype(np.float32))
        self.length += len(samples)

    def pause(self, seconds):
        self.add(np.zeros(int(seconds * RATE), dtype=np.float32))

    def sentence(self, text, voice, samples, snr_db=None):
        start = self.seconds()
        if snr_db is not None:
            rms = np.sqrt(np.mean(samples ** 2))
            samples = samples + pink_noise(self.rng, len(samples)) * rms / 10 ** (snr_db / 20)
        self.add(samples)
        entry = {"text": text, "voice": voice, "start": round(start, 3), "end": round(self.seconds(), 3)}
        if snr_db is not None:
            entry["snr_db"] = snr_db
        self.sentences.append(entry)

    def stretch(self, kind, samples):
        start = self.seconds()
        self.add(samples)
        self.stretches.append({"kind": kind, "start": round(start, 3), "end": round(self.seconds(), 3)})

    def write(self, folder, name):
        audio = np.concatenate(self.pieces)
        # A microphone's floor, far below speech: digital zeros are not what a host sends.
        audio = audio + pink_noise(self.rng, len(audio)) * 10 ** (-70 / 20)
        peak = np.abs(audio).max()
        if peak > 0.99:
            audio *= 0.99 / peak
        write_wav(os.path.join(folder, f"{name}.wav"), audio)
        with open(os.path.join(folder, f"{name}.json"), "w") as f:
            json.dump({"seconds": round(self.seconds(), 3), "sentences": self.sentences,
                       "stretches": self.stretches}, f, indent=1)


def make(out, seed, speaker, sentences, parts):
    # A generator of its own for each sentence and each part: a part left out
    # leaves the others as they are.
    order = random.Random(seed)
    voices = speaker.voices
    spoken = {}

    def say(index):
        if index not in spoken:
            voice = voices[index % len(voices)]
            speed = float(np.random.default_rng([seed, 1000 + index]).uniform(0.9, 1.15))
            spoken[index] = (voice, speaker.speak(sentences[index], voice, speed))
        return spoken[index]

    indices = list(range(len(sentences)))
    order.shuffle(indices)

    utterances = os.path.join(out, "utterances")
    os.makedirs(utterances)
    with open(os.path.join(out, "utterances.jsonl"), "w") as listing:
        if "utterances" not in parts:
            indices_to_say = []
        else:
            indices_to_say = indices
        for n, index in enumerate(indices_to_say):
            voice, samples = say(index)
            name = f"{n:03d}.wav"
            write_wav(os.path.join(utterances, name), samples)
            listing.write(json.dumps({"file": f"utterances/{name}", "text": sentences[index], "voice": voice}) + "\n")

    rng = np.random.default_rng([seed, 1])
    long = Recording(rng) if "long" in parts else None
    pool = iter(indices)
    kinds = ["speech"] * 4 + ["silence", "noise", "tones"]
    random.Random(seed + 1).shuffle(kinds)
    for kind in ["speech"] + kinds + ["speech"] if long else []:
        if kind == "silence":
            long.stretch("silence", np.zeros(int(RATE * rng.uniform(30, 60)), dtype=np.float32))
        elif kind == "noise":
            long.stretch("noise", 0.02 * pink_noise(rng, int(RATE * rng.uniform(20, 30))))
        elif kind == "tones":
            long.stretch("tones", tones(rng, rng.uniform(20, 30)))
        else:
            # Blocks of 22 sentences: two clean, one at 20 dB SNR, one at 10 dB, and so on.
            snr = [None, None, 20, 10][len(long.sentences) // 22 % 4]
            for _ in range(22):
                index = next(pool)
                voice, samples = say(index)
                long.sentence(sentences[index], voice, samples, snr)
                long.pause(rng.uniform(0.2, 3.0))
    if long:
        long.write(out, "long")

    # Sentences the long recording does not use, from the end of the order.
    short = Recording(np.random.default_rng([seed, 2]))
    rest = list(indices)
    for part in range(2):
        if part == 1:
            short.stretch("silence", np.zeros(30 * RATE, dtype=np.float32))
        while short.seconds() < 40 + 78 * part:
            index = rest.pop()
            voice, samples = say(index)
            short.sentence(sentences[index], voice, samples)
            if short.seconds() < 40 + 78 * part:
                short.pause(short.rng.uniform(0.3, 1.5))
    short.pause(0.5)
    if "short" in parts:
        short.write(out, "short")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--out", required=True)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--voices", help="folder for the piper voices (default: OUT/voices)")
    parser.add_argument("--parts", default="utterances,long,short", help="what to make (default: all)")
    args = parser.parse_args()
    parts = set(args.parts.split(","))
    if not parts or not parts <= {"utterances", "long", "short"}:
        fail(f"--parts takes utterances, long and short, not {args.parts!r}")
    if shutil.which("espeak-ng") is None or shutil.which("sox") is None:
        fail("needs espeak-ng and sox (Debian: apt install espeak-ng sox)")
    with open(os.path.join(HERE, "sentences.txt"), encoding="utf-8") as f:
        sentences = [line.strip() for line in f if line.strip()]

    target = os.path.join(args.out, f"seed-{args.seed}")
    recipe = {"format": FORMAT_VERSION, "seed": args.seed, "parts": sorted(parts),
              "sentences": hashlib.sha256("\n".join(sentences).encode()).hexdigest(),
              "voices": sorted(PIPER_VOICES) + ESPEAK_VOICES,
              "script": sha256_of(os.path.abspath(__file__))}
    manifest = os.path.join(target, "manifest.json")
    if os.path.isfile(manifest):
        with open(manifest) as f:
            made = json.load(f)
            if {**made, "parts": sorted(parts)} == recipe and parts <= set(made.get("parts", [])):
                print(target)
                return
    voice_dir = args.voices or os.path.join(args.out, "voices")
    os.makedirs(voice_dir, exist_ok=True)
    speaker = Speaker(voice_dir)
    # Made in a folder of its own and renamed: a run cut short leaves nothing that looks made.
    os.makedirs(args.out, exist_ok=True)
    work = tempfile.mkdtemp(prefix=f"seed-{args.seed}.", dir=args.out)
    try:
        make(work, args.seed, speaker, sentences, parts)
        with open(os.path.join(work, "manifest.json"), "w") as f:
            json.dump(recipe, f)
        if os.path.isdir(target):
            shutil.rmtree(target)
        os.rename(work, target)
    finally:
        if os.path.isdir(work):
            shutil.rmtree(work)
    print(target)


if __name__ == "__main__":
    main()
