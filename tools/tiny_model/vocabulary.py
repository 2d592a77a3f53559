"""The words the model knows, and the token ids the recognition library gives
them and its special tokens in an English-only model file."""

WORDS = [
    "zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "oh",
    "hello", "world", "stop", "yes", "no",
]

# An English-only vocabulary: the library places its special tokens by this size.
N_VOCAB = 51864
EOT = 50256
SOT = 50257
NO_SPEECH = 50361
NO_TIMESTAMPS = 50362
TIMESTAMP_BEGIN = 50363
TIMESTAMP_SECONDS = 0.02
LAST_TIMESTAMP = N_VOCAB - 1
# The model writes timestamps on a grid of 0.1 s (every fifth token): where a
# word starts is not known to 20 ms, and spread over five times as many
# tokens its timestamps would each look so unlikely that the library takes the
# whole pass for a failure and decodes again at random.
TIMESTAMP_GRID = 5
GRID_SECONDS = TIMESTAMP_SECONDS * TIMESTAMP_GRID

# The file's own token strings: a single space first (the library looks it up
# to keep a pass from starting blank), then each word with its leading space.
FILE_TOKENS = [" "] + [" " + word for word in WORDS]


# The rows of the token embedding that training gives values: the file's own
# tokens and the special and timestamp tokens. Every other row stays zero, so
# its logit is always zero and the softmax over all N_VOCAB tokens is exact
# with one term standing for them all.
USED_TOKENS = list(range(len(FILE_TOKENS))) + list(range(EOT, N_VOCAB))
UNUSED_COUNT = N_VOCAB - len(USED_TOKENS)


def word_token(word):
    return 1 + WORDS.index(word)


def timestamp_token(seconds, rounding=round):
    """The timestamp at `seconds`, on the grid: `rounding` is round, math.floor
    or math.ceil of the grid step."""
    step = int(rounding(round(seconds / GRID_SECONDS, 6))) * TIMESTAMP_GRID
    return TIMESTAMP_BEGIN + max(0, min(step, LAST_TIMESTAMP - TIMESTAMP_BEGIN))


def timestamp_seconds(token):
    return (token - TIMESTAMP_BEGIN) * TIMESTAMP_SECONDS
