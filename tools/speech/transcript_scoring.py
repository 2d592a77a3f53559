"""What a transcript got right: words normalised alike on both sides, aligned,
and the errors told apart by where they fall."""

import re

# British spellings of the sentences, and the American ones a model may write.
SPELLINGS = {
    "favourite": "favorite", "neighbour": "neighbor", "neighbours": "neighbors", "neighbour's": "neighbor's",
    "colourful": "colorful", "practised": "practiced", "apologised": "apologized", "harbour": "harbor",
    "centre": "center", "grey": "gray", "jewellery": "jewelry", "travelling": "traveling", "draught": "draft",
    "theatre": "theater", "organised": "organized", "realised": "realized",
}
NUMBERS = {"0": "zero", "1": "one", "2": "two", "3": "three", "4": "four", "5": "five", "6": "six", "7": "seven",
           "8": "eight", "9": "nine", "10": "ten", "12": "twelve", "20": "twenty"}
# Words joined or split differently by a speaker's transcript and a model's.
COMPOUNDS = {"secondhand": ["second", "hand"], "second-hand": ["second", "hand"], "sandcastle": ["sand", "castle"],
             "snowman": ["snow", "man"], "midday": ["mid", "day"], "ok": ["okay"]}


def words(text):
    """The words of `text` as they are compared: lower case, no punctuation, one spelling."""
    text = text.lower().replace("\u2019", "'")
    text = re.sub(r"[-\u2013\u2014]", " ", text)
    text = re.sub(r"[^a-z0-9' ]+", " ", text)
    out = []
    for word in text.split():
        word = word.strip("'")
        if not word:
            continue
        word = NUMBERS.get(word, SPELLINGS.get(word, word))
        out.extend(COMPOUNDS.get(word, [word]))
    return out


def align(reference, hypothesis):
    """A least-cost alignment: a list of (reference index or None, hypothesis index or None)."""
    n, m = len(reference), len(hypothesis)
    # Rows of costs, kept whole for the way back: fine for the few thousand words of a recording.
    cost = [list(range(m + 1))]
    for i in range(1, n + 1):
        row = [i] + [0] * m
        previous = cost[-1]
        for j in range(1, m + 1):
            same = reference[i - 1] == hypothesis[j - 1]
            row[j] = min(previous[j - 1] + (0 if same else 1), previous[j] + 1, row[j - 1] + 1)
        cost.append(row)
    pairs = []
    i, j = n, m
    while i > 0 or j > 0:
        if i > 0 and j > 0 and cost[i][j] == cost[i - 1][j - 1] + (0 if reference[i - 1] == hypothesis[j - 1] else 1):
            pairs.append((i - 1, j - 1))
            i, j = i - 1, j - 1
        elif i > 0 and cost[i][j] == cost[i - 1][j] + 1:
            pairs.append((i - 1, None))
            i -= 1
        else:
            pairs.append((None, j - 1))
            j -= 1
    pairs.reverse()
    return pairs


def error_counts(reference, hypothesis):
    """{substituted, deleted, inserted, words}, and the alignment they come from."""
    pairs = align(reference, hypothesis)
    substituted = sum(1 for r, h in pairs if r is not None and h is not None and reference[r] != hypothesis[h])
    deleted = sum(1 for r, h in pairs if h is None)
    inserted = sum(1 for r, h in pairs if r is None)
    return {"substituted": substituted, "deleted": deleted, "inserted": inserted, "words": len(reference)}, pairs


def error_rate(counts):
    return (counts["substituted"] + counts["deleted"] + counts["inserted"]) / max(1, counts["words"])


def repeated_at_joins(finals):
    """Words a final repeats from the end of the one before: the longest suffix equal to its prefix (up to 6)."""
    repeated = 0
    for before, after in zip(finals, finals[1:]):
        if not before or not after:
            continue
        for k in range(min(6, len(before), len(after)), 0, -1):
            if before[-k:] == after[:k]:
                repeated += k
                break
    return repeated


def dropped_at_joins(pairs, final_of_word):
    """Reference words deleted where one final's words meet the next's (final_of_word: hypothesis index -> final)."""
    dropped = 0
    k = 0
    while k < len(pairs):
        if pairs[k][1] is not None or pairs[k][0] is None:
            k += 1
            continue
        run_start = k
        while k < len(pairs) and pairs[k][1] is None:
            k += 1
        before = next((pairs[b][1] for b in range(run_start - 1, -1, -1) if pairs[b][1] is not None), None)
        after = next((pairs[a][1] for a in range(k, len(pairs)) if pairs[a][1] is not None), None)
        if before is not None and after is not None and final_of_word[before] != final_of_word[after]:
            dropped += sum(1 for p in pairs[run_start:k] if p[0] is not None)
    return dropped
