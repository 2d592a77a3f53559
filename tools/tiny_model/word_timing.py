"""Where each word lies in espeak-ng's speech: its library reports, as it
synthesises, each word's start in the text and each phoneme's start in the
audio. A phrase spoken in one breath has no silence between its words; this
is the only exact boundary it has.

The library keeps state from one synthesis to the next: a process's first
gives the espeak-ng program's samples bit for bit, later ones a few samples
more or less. The places are therefore taken as shares of the length, for
the program's own audio (see `speech.phrase_clip`)."""

import bisect
import ctypes

AUDIO_OUTPUT_SYNCHRONOUS = 2
INITIALIZE_PHONEME_EVENTS = 0x0001
EVENT_LIST_TERMINATED, EVENT_WORD, EVENT_PHONEME = 0, 1, 7
RATE, PITCH, WORDGAP = 1, 3, 7
POS_CHARACTER = 1
CHARS_AUTO, PHONEMES, ENDPAUSE = 0x0000, 0x0100, 0x1000
# As the program passes its input: any encoding, [[phonemes]] read as such,
# and the pause that ends a sentence.
SYNTH_FLAGS = CHARS_AUTO | PHONEMES | ENDPAUSE


class Event(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("unique_identifier", ctypes.c_uint), ("text_position", ctypes.c_int),
                ("length", ctypes.c_int), ("audio_position", ctypes.c_int), ("sample", ctypes.c_int),
                ("user_data", ctypes.c_void_p), ("id", ctypes.c_char * 8)]


SynthCallback = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(ctypes.c_short), ctypes.c_int, ctypes.POINTER(Event))


class Synthesizer:
    """espeak-ng's library in this process (it keeps global state: one per process)."""

    def __init__(self):
        self.library = ctypes.CDLL("libespeak-ng.so.1")
        self.sample_rate = self.library.espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, None,
                                                          INITIALIZE_PHONEME_EVENTS)
        if self.sample_rate <= 0:
            raise RuntimeError("espeak-ng's library did not start")
        self.length, self.words, self.phonemes = 0, [], []
        # Kept here: the library calls it for as long as it is set.
        self.callback = SynthCallback(self.heard)
        self.library.espeak_SetSynthCallback(self.callback)

    def heard(self, samples, count, events):
        self.length += max(0, count)
        i = 0
        while events[i].type != EVENT_LIST_TERMINATED:
            event = events[i]
            # Text positions count from 1; at times the library ends a
            # synthesis with a word at 0, which is none of the text's.
            if event.type == EVENT_WORD and event.text_position > 0:
                self.words.append(event.text_position)
            elif event.type == EVENT_PHONEME:
                # Pauses ("_", "_:", ...) belong to no word.
                self.phonemes.append((event.text_position, event.sample, event.id.startswith(b"_")))
            i += 1
        return 0

    def word_places(self, text, voice_name, speed, pitch, word_gap):
        """For each word of `text`, (start, end) as shares of the speech's
        length: from its first phoneme's start to the start of whatever
        follows its last phoneme. None if the words reported are not as many
        as `text` has, or one has no phoneme."""
        self.length, self.words, self.phonemes = 0, [], []
        if self.library.espeak_SetVoiceByName(voice_name.encode()) != 0:
            raise RuntimeError(f"espeak-ng has no voice {voice_name!r}")
        for parameter, value in ((RATE, speed), (PITCH, pitch), (WORDGAP, word_gap)):
            self.library.espeak_SetParameter(parameter, value, 0)
        data = text.encode()
        if self.library.espeak_Synth(data, len(data) + 1, 0, POS_CHARACTER, 0, SYNTH_FLAGS, None, None) != 0:
            raise RuntimeError(f"espeak-ng failed on {text!r} in {voice_name}")
        spans = self.word_spans(len(text.split()))
        return None if spans is None or not self.length else [(a / self.length, b / self.length) for a, b in spans]

    def word_spans(self, n_words):
        """(start, end) in samples of each word the last synthesis reported."""
        if len(self.words) != n_words:
            return None
        starts, ends = [None] * n_words, [None] * n_words
        for k, (position, sample, pause) in enumerate(self.phonemes):
            if pause:
                continue
            # The words are reported in the text's order.
            word = bisect.bisect_right(self.words, position) - 1
            if word < 0:
                return None
            if starts[word] is None:
                starts[word] = sample
            ends[word] = self.phonemes[k + 1][1] if k + 1 < len(self.phonemes) else self.length
        if any(s is None for s in starts):
            return None
        return list(zip(starts, ends))
