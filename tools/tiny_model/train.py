"""Trains the spoken-words model and writes it as a model file of the
recognition library.

    /usr/bin/python3 tools/tiny_model/train.py OUT.bin [--seed N] [--steps N] [--voices N]

Everything random comes from the seed: the voices, the windows, the weights.
Prints the loss as it goes, and leaves the file written every 200 steps.
tools/tiny_model/held_out_benchmark.py measures what the program makes of it."""

import argparse
import os
import sys
import time
from multiprocessing import Pool

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from features import encoder_input, mel_filters  # noqa: E402
from model_file import write_model  # noqa: E402
from network import Network  # noqa: E402
from speech import clip_pool  # noqa: E402
from vocabulary import EOT, FILE_TOKENS, N_VOCAB, TIMESTAMP_BEGIN, UNUSED_COUNT, USED_TOKENS  # noqa: E402
from windows import make_window  # noqa: E402

N_STATE, N_HEAD, N_AUDIO_LAYER, N_TEXT_LAYER = 128, 1, 2, 2
ROW_OF = {token: row for row, token in enumerate(USED_TOKENS)}
TIMESTAMP_ROWS = torch.tensor([ROW_OF[t] for t in range(TIMESTAMP_BEGIN, N_VOCAB)])
# Neighbouring timestamps share a little of each target: 20 ms either way is
# as right as the exact one for a word's edge.
TIMESTAMP_SPREAD = 1.5
CTC_WEIGHT = 0.5


def pool_part(arguments):
    seed, n_voices = arguments
    return clip_pool(seed, n_voices, phrases_per_voice=3)


def synthesize_clips(seed, n_voices, workers):
    parts = [(seed * 1000 + i, n_voices // workers + (i < n_voices % workers)) for i in range(workers)]
    with Pool(workers) as pool:
        results = pool.map(pool_part, parts)
    return [c for w, _ in results for c in w], [c for _, p in results for c in p]


def batch_of(rng, clips, filters, size):
    mels, targets = [], []
    for _ in range(size):
        audio, tokens, _ = make_window(rng, *clips)
        mels.append(encoder_input(audio, filters))
        targets.append([ROW_OF[t] for t in tokens])
    width = max(len(t) for t in targets)
    rows = torch.full((size, width), ROW_OF[EOT], dtype=torch.long)
    mask = torch.zeros((size, width - 1), dtype=torch.bool)
    for i, t in enumerate(targets):
        rows[i, :len(t)] = torch.tensor(t)
        mask[i, :len(t) - 1] = True
    return torch.from_numpy(np.stack(mels)), rows, mask


def target_distribution(next_rows, n_used):
    """One-hot targets, spread over neighbouring timestamps for timestamp targets."""
    target = torch.zeros(*next_rows.shape, n_used + 1)
    target.scatter_(-1, next_rows.unsqueeze(-1), 1.0)
    first = int(TIMESTAMP_ROWS[0])
    is_timestamp = next_rows >= first
    if is_timestamp.any():
        offsets = torch.arange(len(TIMESTAMP_ROWS)).float()
        centre = (next_rows[is_timestamp] - first).float().unsqueeze(-1)
        spread = torch.exp(-0.5 * ((offsets - centre) / TIMESTAMP_SPREAD) ** 2)
        spread /= spread.sum(-1, keepdim=True)
        rows = torch.zeros(spread.shape[0], n_used + 1)
        rows[:, first:first + len(TIMESTAMP_ROWS)] = spread
        target[is_timestamp] = rows
    return target


def loss_of(network, word_head, mel, rows, mask):
    logits, audio = network.logits(mel, rows[:, :-1])
    # The untrained tokens' logits are all zero: one term carries their share.
    unused = torch.full((*logits.shape[:-1], 1), float(np.log(UNUSED_COUNT)))
    log_probs = torch.cat([logits, unused], -1).log_softmax(-1)
    target = target_distribution(rows[:, 1:], logits.shape[-1])
    decoded = -(target * log_probs).sum(-1)[mask].mean()
    return decoded + CTC_WEIGHT * aligned_words_loss(word_head, audio, rows)


def aligned_words_loss(word_head, audio, rows):
    """A CTC loss of the words over the encoder's frames: the decoder's cross
    attention has nothing to find until the encoder tells words apart, and this
    teaches it that from the first steps. The head is not part of the model file."""
    is_word = (rows >= 1) & (rows < len(FILE_TOKENS))
    lengths = is_word.sum(1)
    targets = rows[is_word]
    log_probs = word_head(audio).log_softmax(-1).transpose(0, 1)
    frames = torch.full((rows.shape[0],), log_probs.shape[0], dtype=torch.long)
    return torch.nn.functional.ctc_loss(log_probs, targets, frames, lengths, blank=0, zero_infinity=True)


# torch frees and allocates its large activations at every step; glibc's
# defaults hand them back to the kernel each time and fault them in again,
# which took most of a step. Its settings are read at start, hence the new start.
MALLOC_SETTINGS = {"MALLOC_MMAP_THRESHOLD_": str(1 << 34), "MALLOC_TRIM_THRESHOLD_": str(1 << 34),
                   "MALLOC_TOP_PAD_": str(1 << 30)}


def main():
    if any(os.environ.get(name) != value for name, value in MALLOC_SETTINGS.items()):
        os.execve(sys.executable, [sys.executable] + sys.argv, {**os.environ, **MALLOC_SETTINGS})
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--steps", type=int, default=3000)
    parser.add_argument("--batch", type=int, default=8)
    parser.add_argument("--voices", type=int, default=120)
    parser.add_argument("--threads", type=int, default=os.cpu_count() or 1)
    args = parser.parse_args()

    started = time.time()
    np_rng = np.random.default_rng(args.seed)
    torch.manual_seed(args.seed)
    torch.set_num_threads(args.threads)
    filters = mel_filters()

    clips = synthesize_clips(args.seed, args.voices, args.threads)
    print(f"{len(clips[0])} word clips, {len(clips[1])} phrases in {time.time() - started:.0f} s", flush=True)

    network = Network(N_VOCAB, USED_TOKENS, N_STATE, N_HEAD, N_AUDIO_LAYER, N_TEXT_LAYER)
    # Class 0 of the word head is CTC's blank; words are their own rows (1 to 16).
    word_head = torch.nn.Linear(N_STATE, len(FILE_TOKENS))
    optimizer = torch.optim.AdamW(list(network.parameters()) + list(word_head.parameters()), lr=2e-3,
                                  weight_decay=0.01)
    warmup = max(1, args.steps // 20)
    schedule = torch.optim.lr_scheduler.LambdaLR(
        optimizer, lambda s: min(1.0, (s + 1) / warmup) * 0.5 * (1 + np.cos(np.pi * min(1.0, s / args.steps))))
    average = None
    for step in range(1, args.steps + 1):
        mel, rows, mask = batch_of(np_rng, clips, filters, args.batch)
        loss = loss_of(network, word_head, mel, rows, mask)
        optimizer.zero_grad()
        loss.backward()
        torch.nn.utils.clip_grad_norm_(network.parameters(), 1.0)
        optimizer.step()
        schedule.step()
        average = loss.item() if average is None else 0.95 * average + 0.05 * loss.item()
        if step % 25 == 0 or step == args.steps:
            print(f"step {step}: loss {average:.3f} ({time.time() - started:.0f} s)", flush=True)
        # A long run leaves a usable file behind as it goes.
        if step % 200 == 0:
            write_model(args.out, network, filters, FILE_TOKENS)

    write_model(args.out, network, filters, FILE_TOKENS)
    print(f"wrote {args.out} ({os.path.getsize(args.out)} bytes) after {time.time() - started:.0f} s")


if __name__ == "__main__":
    main()
