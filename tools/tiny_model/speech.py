"""Speech of the vocabulary from espeak-ng, resampled to 16 kHz by sox: single
words (whose edges are known exactly) and whole phrases in one breath, in
voices, speeds and pitches drawn from a seeded generator, training voices with
an accent of their own if asked. Training and held-out material come from
disjoint voices and speeds."""

import functools
import random
import re
import subprocess

import numpy as np

from features import SAMPLE_RATE
from vocabulary import WORDS
from word_timing import Synthesizer

# espeak-ng's English voices, and variants that still sound like speech
# (whispered and effect voices are left out).
LANGUAGES = ["en", "en-us", "en-gb-x-rp", "en-gb-scotland", "en-gb-x-gbclan", "en-gb-x-gbcwmd", "en-029",
             "en-us-nyc"]
VARIANTS = ["m1", "m2", "m3", "m4", "m5", "m6", "m7", "f1", "f2", "f3", "f4", "f5", "klatt", "klatt2",
            "klatt3", "klatt4", "Alex", "Andy", "Annie", "Belinda", "Benjamin", "David", "Ed", "Gene",
            "Henrique", "Hugo", "Jacky", "John", "Lee", "Linda", "Max", "Michael", "Mike", "Paul", "Pedro",
            "Robert", "Steph", "Zac", "anika", "norbert", "shelby", "travis", "victor", "grandpa", "grandma"]
HELD_OUT_LANGUAGES = ["en-029", "en-us-nyc"]
TRAINING_LANGUAGES = [x for x in LANGUAGES if x not in HELD_OUT_LANGUAGES]
HELD_OUT_VARIANTS = {"m4", "f3", "klatt3", "Annie", "Gene", "Linda", "Robert", "victor", "grandma"}
TRAINING_SPEEDS = [120, 135, 150, 165, 180, 195]
HELD_OUT_SPEEDS = [128, 158, 188]
# Sound changes English accents make, as (pattern, replacement) over
# espeak-ng's phoneme names, every replacement one the training languages use:
# th said as t or f; a diphthong said as one vowel; vowels moved; h dropped; a
# final cluster simplified. A vowel is matched whole, never inside a longer
# name. Six languages alone say each word almost one way, and a speaker of
# another accent was then heard as the nearest word they say.
ACCENT_CHANGES = [(r"T", "t"), (r"T", "f"), (r"oU", "O:"), (r"eI", "E"), (r"aI", "A:"),
                  (r"3:", "V"), (r"3:", "O:"), (r"0", "A:"), (r"0", "O:"), (r"V", "0"), (r"V", "A:"),
                  (r"E(?!@)", "I"), (r"(?<![aeOo])I(?![@R])", "i:"), (r"i@", "I"), (r"o@", "O:"),
                  (r"o@", "oU"), (r"u:", "U"), (r"h", ""), (r"ld$", "l"), (r"ks$", "s")]


class Voice:
    """An espeak-ng voice; `accent`, a few of ACCENT_CHANGES it makes in every
    word, or none."""

    def __init__(self, language, variant, speed, pitch, accent=()):
        self.language, self.variant, self.speed, self.pitch = language, variant, speed, pitch
        self.accent = accent

    @property
    def name(self):
        """espeak-ng's name for the voice."""
        return f"{self.language}+{self.variant}"

    def __repr__(self):
        return f"{self.name} at {self.speed} wpm, pitch {self.pitch}"


def with_accent(rng, voice, share):
    """With chance `share`, `voice` with three to five sound changes of its own."""
    if not share or rng.random() >= share:
        return voice
    changes = rng.sample(ACCENT_CHANGES, rng.randint(3, 5))
    return Voice(voice.language, voice.variant, voice.speed, voice.pitch, changes)


@functools.lru_cache(maxsize=None)
def phonemes(word, language):
    """espeak-ng's phoneme names for `word` in `language`."""
    said = subprocess.run(["espeak-ng", "-q", "-x", "--stdin", "-v", language], input=word.encode(),
                          capture_output=True, check=True)
    return said.stdout.decode().strip()


def accented(text, voice):
    """`text` as espeak-ng's phoneme input with the voice's sound changes made,
    or as it is for a voice without an accent."""
    if not voice.accent:
        return text
    words = []
    for word in text.split():
        spoken = phonemes(word, voice.language)
        for pattern, replacement in voice.accent:
            spoken = re.sub(pattern, replacement, spoken)
        words.append(f"[[{spoken}]]")
    return " ".join(words)


def training_voice(rng):
    return Voice(rng.choice(TRAINING_LANGUAGES),
                 rng.choice([x for x in VARIANTS if x not in HELD_OUT_VARIANTS]),
                 rng.choice(TRAINING_SPEEDS), rng.randint(25, 75))


def held_out_voice(rng, training_accents=False):
    """A voice training never used: a held-out variant at a held-out speed, in
    a held-out language unless `training_accents`. Those languages say some
    words with sounds no training voice makes ("en-029" says "three" as
    "tree")."""
    return Voice(rng.choice(TRAINING_LANGUAGES if training_accents else HELD_OUT_LANGUAGES),
                 rng.choice(sorted(HELD_OUT_VARIANTS)), rng.choice(HELD_OUT_SPEEDS), rng.randint(25, 75))


def word_gap_units(word_gap_ms):
    """espeak-ng's word gap is counted in tens of milliseconds."""
    return max(0, word_gap_ms // 10)


def synthesize(text, voice, word_gap_ms=0):
    """16 kHz float samples of `text` (words of the vocabulary) spoken by
    `voice`. The text goes to espeak-ng on its standard input, never on a
    command line."""
    speak = subprocess.run(
        ["espeak-ng", "--stdin", "--stdout", "-v", voice.name, "-s", str(voice.speed),
         "-p", str(voice.pitch), "-g", str(word_gap_units(word_gap_ms))],
        input=accented(text, voice).encode(), capture_output=True)
    if speak.returncode != 0 or not speak.stdout:
        raise RuntimeError(f"espeak-ng failed on {text!r} in {voice}")
    resample = subprocess.run(["sox", "-t", "wav", "-", "-t", "raw", "-e", "float", "-b", "32", "-c", "1", "-r",
                               str(SAMPLE_RATE), "-"], input=speak.stdout, capture_output=True, check=True)
    return np.frombuffer(resample.stdout, dtype="<f4").copy()


ENERGY_FRAME = SAMPLE_RATE // 100


def frame_energies(samples):
    """The mean energy of each whole 10 ms frame of `samples`."""
    n = len(samples) // ENERGY_FRAME
    return (samples[:n * ENERGY_FRAME].reshape(n, ENERGY_FRAME) ** 2).mean(axis=1)


def speech_range(samples, floor_db=-40.0):
    """(first, end) of the speech in `samples`: the quiet before and after it
    (10 ms frames below `floor_db` of the loudest frame) left out."""
    energy = frame_energies(samples)
    if len(energy) == 0:
        return 0, 0
    loud = np.nonzero(energy > energy.max() * 10 ** (floor_db / 10))[0]
    if len(loud) == 0:
        return 0, 0
    return loud[0] * ENERGY_FRAME, (loud[-1] + 1) * ENERGY_FRAME


def trim(samples):
    """`samples` without the quiet before and after the speech."""
    first, end = speech_range(samples)
    return samples[first:end].copy()


class Clip:
    """Speech trimmed to its edges, the words it says, and (start, end) in
    samples for each."""

    def __init__(self, samples, words, spans):
        self.samples, self.words, self.spans = samples, words, spans


@functools.lru_cache(maxsize=None)
def synthesizer():
    return Synthesizer()


def phrase_clip(said, voice, gap_ms):
    """`said` spoken by `voice` in one breath, trimmed, with each word's place
    as espeak-ng's library reports it; None if it reports them otherwise than
    `said` has them."""
    places = synthesizer().word_places(accented(" ".join(said), voice), voice.name, voice.speed, voice.pitch,
                                       word_gap_units(gap_ms))
    if places is None:
        return None
    audio = synthesize(" ".join(said), voice, gap_ms)
    first, end = speech_range(audio)
    spans = [tuple(min(end, max(first, round(share * len(audio)))) - first for share in place) for place in places]
    if end <= first or any(b <= a for a, b in spans):
        return None
    return Clip(audio[first:end].copy(), said, spans)


def random_words(rng, low, high):
    return [rng.choice(WORDS) for _ in range(rng.randint(low, high))]


def clip_pool(seed, n_voices, phrases_per_voice, accented_share):
    """For each of `n_voices` training voices, `accented_share` of them with an
    accent: every word alone, and a few phrases."""
    rng = random.Random(seed)
    words, phrases = [], []
    for _ in range(n_voices):
        voice = with_accent(rng, training_voice(rng), accented_share)
        for word in WORDS:
            samples = trim(synthesize(word, voice))
            words.append(Clip(samples, [word], [(0, len(samples))]))
        for _ in range(phrases_per_voice):
            said = random_words(rng, 2, 6)
            phrases.append(phrase_clip(said, voice, rng.choice([0, 0, 50, 150])))
    return [c for c in words if len(c.samples)], [c for c in phrases if c is not None]
