"""Checks the accents training voices speak with: a voice whose changes touch
none of the words says each word exactly as espeak-ng says its text (its
phonemes are looked up in its own language), and every sound change alters
some word of the vocabulary in some training language and leaves it audible.

    /usr/bin/python3 tools/tiny_model/accents_test.py"""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from check_report import report  # noqa: E402
from features import SAMPLE_RATE  # noqa: E402
from speech import ACCENT_CHANGES, TRAINING_LANGUAGES, Voice, phonemes, synthesize, trim  # noqa: E402
from vocabulary import WORDS  # noqa: E402

# Words alone: in a phrase espeak-ng's text and its phoneme input may differ
# in stress and timing where the phonemes are the same. DROP_H sends a voice's
# words through the phoneme input and changes only "hello".
UNTOUCHED = [w for w in WORDS if w != "hello"]
DROP_H = [(r"h", "")]
SHORTEST_WORD_S = 0.1


def voice(language, accent=()):
    return Voice(language, "m3", 150, 50, accent)


def language_problem(language):
    for word in UNTOUCHED:
        plain = synthesize(word, voice(language))
        through_phonemes = synthesize(word, voice(language, DROP_H))
        if len(plain) != len(through_phonemes) or (plain != through_phonemes).any():
            return f"{language}: {word!r} through its phonemes is not {word!r} as text"
    return None


def change_problem(pattern, replacement):
    for language in TRAINING_LANGUAGES:
        for word in WORDS:
            spoken = phonemes(word, language)
            if re.sub(pattern, replacement, spoken) == spoken:
                continue
            changed = trim(synthesize(word, voice(language, [(pattern, replacement)])))
            if len(changed) < SHORTEST_WORD_S * SAMPLE_RATE:
                return f"{pattern} -> {replacement!r} leaves {word!r} in {language} {len(changed)} samples long"
            return None
    return f"{pattern} -> {replacement!r} changes no word in any training language"


def main():
    failures = [p for language in TRAINING_LANGUAGES if (p := language_problem(language))]
    failures += [p for pattern, replacement in ACCENT_CHANGES if (p := change_problem(pattern, replacement))]
    report(failures, len(TRAINING_LANGUAGES) + len(ACCENT_CHANGES), "languages and sound changes hold")


if __name__ == "__main__":
    main()
