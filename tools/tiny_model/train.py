"""Trains the spoken-words model and writes it as a model file of the
recognition library.

    /usr/bin/python3 tools/tiny_model/train.py OUT.bin [--seed N] [--short-steps N] [--steps N] [--voices N]
        [--batch N] [--accented-share S] [--long-every K] [--threads N]

`--short-steps` steps on windows of at most 6 s, then `--steps` on windows as
long as the program's; every `--long-every`-th of the first steps is on long
windows too (0: none). A share of the voices speak with an accent of their
own (`--accented-share`). The learning rate falls from the first long-only
step to the end. Everything random comes from the seed: the voices, the
windows, the weights. Prints the
losses as it goes, and leaves the file written every 200 steps.
tools/tiny_model/held_out_benchmark.py measures what the program makes of it."""

import argparse
import os
import sys
import time
from multiprocessing import Pool

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from features import SAMPLE_RATE, encoder_input, mel_filters  # noqa: E402
from model_file import write_model  # noqa: E402
from network import Network  # noqa: E402
from speech import clip_pool  # noqa: E402
from vocabulary import EOT, FILE_TOKENS, N_VOCAB, TIMESTAMP_BEGIN, TIMESTAMP_GRID, UNUSED_COUNT, USED_TOKENS  # noqa: E402
from windows import ENCODER_FRAMES, LONGEST_WINDOW_S, SAMPLES_PER_FRAME, UNKNOWN, frame_of, make_window  # noqa: E402

# One head in the encoder: its attention over 1500 frames costs memory in
# proportion to the heads, and took most of a step with four.
N_STATE, N_AUDIO_HEAD, N_TEXT_HEAD, N_AUDIO_LAYER, N_TEXT_LAYER = 128, 1, 4, 2, 2
# Words are learnt first from short windows, whose encoder input is cut to
# their length: a step costs a fraction of a whole 30 s input's, so there are
# many more of them. The long windows then teach the whole input and the long
# texts the program's windows hold.
SHORT_WINDOW_S = 6.0
SHORT_BATCH_FACTOR = 4
WARMUP_STEPS = 50
ROW_OF = {token: row for row, token in enumerate(USED_TOKENS)}
TIMESTAMP_ROWS = torch.tensor([ROW_OF[t] for t in range(TIMESTAMP_BEGIN, N_VOCAB)])
# The neighbouring grid timestamps share a little of each target: a word's
# edge may lie a little either way of where it is placed.
TIMESTAMP_SPREAD = TIMESTAMP_GRID / 2
PHRASES_PER_VOICE = 12


def synthesize_clips(seed, n_voices, workers, accented_share):
    parts = [(seed * 1000 + i, n_voices // workers + (i < n_voices % workers), PHRASES_PER_VOICE, accented_share)
             for i in range(workers)]
    with Pool(workers) as pool:
        results = pool.starmap(clip_pool, parts)
    return [c for w, _ in results for c in w], [c for _, p in results for c in p]


class Batch:
    """Mel inputs; token rows (teacher forcing); which next-token targets count;
    the encoder frames' word labels; for each next-token target the frames it
    is read from, and which targets have such frames."""

    def __init__(self, mel, rows, mask, frame_labels, sources, guided):
        self.mel, self.rows, self.mask = mel, rows, mask
        self.frame_labels, self.sources, self.guided = frame_labels, sources, guided


def batch_of(rng, clips, filters, size, longest_s):
    """`size` windows of at most `longest_s`, the encoder's input cut to that length."""
    windows = [make_window(rng, *clips, longest_s) for _ in range(size)]
    frames = frame_of(int(longest_s * SAMPLE_RATE) + SAMPLES_PER_FRAME - 1)
    width = max(len(w.tokens) for w in windows)
    rows = torch.full((size, width), ROW_OF[EOT], dtype=torch.long)
    mask = torch.zeros((size, width - 1), dtype=torch.bool)
    sources = torch.zeros((size, width - 1, ENCODER_FRAMES), dtype=torch.bool)
    guided = torch.zeros((size, width - 1), dtype=torch.bool)
    for i, w in enumerate(windows):
        rows[i, :len(w.tokens)] = torch.tensor([ROW_OF[t] for t in w.tokens])
        mask[i, :len(w.tokens) - 1] = True
        for j, span in enumerate(w.sources):
            if span is not None:
                sources[i, j, frame_of(span[0]):max(frame_of(span[1]), frame_of(span[0]) + 1)] = True
                guided[i, j] = True
    inputs = [encoder_input(w.samples, filters)[:, :2 * frames] for w in windows]
    mel = torch.from_numpy(np.stack(inputs))
    labels = torch.from_numpy(np.stack([w.frame_labels[:frames] for w in windows]))
    return Batch(mel, rows, mask, labels, sources[:, :, :frames], guided)


def target_distribution(next_rows, n_used):
    """One-hot targets, spread over the neighbouring grid timestamps for timestamp targets."""
    target = torch.zeros(*next_rows.shape, n_used + 1)
    target.scatter_(-1, next_rows.unsqueeze(-1), 1.0)
    first = int(TIMESTAMP_ROWS[0])
    is_timestamp = next_rows >= first
    if is_timestamp.any():
        offsets = torch.arange(len(TIMESTAMP_ROWS)).float()
        centre = (next_rows[is_timestamp] - first).float().unsqueeze(-1)
        on_grid = (offsets % TIMESTAMP_GRID == 0).float()
        spread = torch.exp(-0.5 * ((offsets - centre) / TIMESTAMP_SPREAD) ** 2) * on_grid
        spread /= spread.sum(-1, keepdim=True)
        rows = torch.zeros(spread.shape[0], n_used + 1)
        rows[:, first:first + len(TIMESTAMP_ROWS)] = spread
        target[is_timestamp] = rows
    return target


def losses_of(network, word_head, batch):
    """The decoded tokens' loss, and two that teach where to listen: which word
    each encoder frame hears, and the decoder's attention on the frames of the
    token it writes. Without them the decoder first learns to ignore the audio
    and write the likeliest sequence, and takes far longer to unlearn it."""
    logits, audio, looked = network.logits(batch.mel, batch.rows[:, :-1])
    # The untrained tokens' logits are all zero: one term carries their share.
    unused = torch.full((*logits.shape[:-1], 1), float(np.log(UNUSED_COUNT)))
    log_probs = torch.cat([logits, unused], -1).log_softmax(-1)
    target = target_distribution(batch.rows[:, 1:], logits.shape[-1])
    decoded = -(target * log_probs).sum(-1)[batch.mask].mean()
    heard = torch.nn.functional.cross_entropy(word_head(audio).transpose(1, 2), batch.frame_labels,
                                              ignore_index=UNKNOWN)
    on_source = (looked.mean(1) * batch.sources).sum(-1)
    attended = -torch.log(on_source[batch.guided].clamp_min(1e-6)).mean()
    return decoded, heard, attended


# torch frees and allocates its large activations at every step; glibc's
# defaults hand them back to the kernel each time and fault them in again,
# which took most of a step. BLAS starts a thread for every core unless told,
# and with fewer --threads than cores its idle threads spin against torch's:
# seven runs of two threads on fifteen cores took over three times as long a step.
# Both are read at start, hence the new start.
def start_settings(threads):
    return {"MALLOC_MMAP_THRESHOLD_": str(1 << 34), "MALLOC_TRIM_THRESHOLD_": str(1 << 34),
            "MALLOC_TOP_PAD_": str(1 << 30), "OPENBLAS_NUM_THREADS": str(threads), "OMP_NUM_THREADS": str(threads)}


def parsed_arguments():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--short-steps", type=int, default=1600)
    parser.add_argument("--steps", type=int, default=600)
    parser.add_argument("--batch", type=int, default=8)
    parser.add_argument("--voices", type=int, default=200)
    parser.add_argument("--accented-share", type=float, default=0.5)
    parser.add_argument("--long-every", type=int, default=4)
    parser.add_argument("--threads", type=int, default=os.cpu_count() or 1)
    args = parser.parse_args()
    if not 0 <= args.accented_share <= 1:
        parser.error("--accented-share must be from 0 to 1")
    if min(args.long_every, args.short_steps, args.steps) < 0 or min(args.batch, args.voices, args.threads) < 1:
        parser.error("--long-every and the step counts must be 0 or more; --batch, --voices and --threads 1 or more")
    return args


def main():
    args = parsed_arguments()
    settings = start_settings(args.threads)
    if any(os.environ.get(name) != value for name, value in settings.items()):
        os.execve(sys.executable, [sys.executable] + sys.argv, {**os.environ, **settings})

    started = time.time()
    np_rng = np.random.default_rng(args.seed)
    torch.manual_seed(args.seed)
    torch.set_num_threads(args.threads)
    filters = mel_filters()

    clips = synthesize_clips(args.seed, args.voices, args.threads, args.accented_share)
    print(f"{len(clips[0])} word clips, {len(clips[1])} phrases in {time.time() - started:.0f} s", flush=True)

    network = Network(N_VOCAB, USED_TOKENS, N_STATE, N_AUDIO_HEAD, N_TEXT_HEAD, N_AUDIO_LAYER, N_TEXT_LAYER)
    # Class 0 of the word head is silence; words are their own rows (1 to 16).
    word_head = torch.nn.Linear(N_STATE, len(FILE_TOKENS))
    optimizer = torch.optim.AdamW(list(network.parameters()) + list(word_head.parameters()), lr=2e-3,
                                  weight_decay=0.01)

    total = args.short_steps + args.steps

    def rate(s):
        decay = 0.5 * (1 + np.cos(np.pi * min(1.0, max(0, s - args.short_steps) / max(1, total - args.short_steps))))
        return min(1.0, (s + 1) / WARMUP_STEPS) * decay

    schedule = torch.optim.lr_scheduler.LambdaLR(optimizer, rate)
    smoothed = None
    for step in range(1, total + 1):
        # Long windows mixed into the first steps keep the later timestamps
        # and the padded input from being new when the long steps begin.
        short = step <= args.short_steps and not (args.long_every and step % args.long_every == 0)
        batch = batch_of(np_rng, clips, filters, args.batch * (SHORT_BATCH_FACTOR if short else 1),
                         SHORT_WINDOW_S if short else LONGEST_WINDOW_S)
        parts = losses_of(network, word_head, batch)
        loss = sum(parts)
        optimizer.zero_grad()
        loss.backward()
        torch.nn.utils.clip_grad_norm_(network.parameters(), 1.0)
        optimizer.step()
        schedule.step()
        values = np.array([p.item() for p in parts])
        smoothed = values if smoothed is None else 0.95 * smoothed + 0.05 * values
        if step % 25 == 0 or step == total:
            print(f"step {step}: tokens {smoothed[0]:.3f}, frames {smoothed[1]:.3f}, attention {smoothed[2]:.3f} "
                  f"({time.time() - started:.0f} s)", flush=True)
        # A long run leaves a usable file behind as it goes.
        if step % 200 == 0:
            write_model(args.out, network, filters, FILE_TOKENS)

    write_model(args.out, network, filters, FILE_TOKENS)
    print(f"wrote {args.out} ({os.path.getsize(args.out)} bytes) after {time.time() - started:.0f} s")


if __name__ == "__main__":
    main()
