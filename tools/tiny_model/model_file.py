"""Writes a network as a model file of the recognition library: the magic, the
hyperparameters, the mel filters, the vocabulary's strings, then each tensor
with its dimensions innermost first. Matrices and convolution kernels are
stored as 16-bit floats (the file's type 1), the rest as 32-bit floats, as the
library expects of such a file."""

import struct

import numpy as np
import torch

from features import N_BINS, N_MELS
from network import N_AUDIO_CTX, N_TEXT_CTX

MAGIC = 0x67676D6C
FTYPE_F16 = 1
TYPE_F32, TYPE_F16 = 0, 1


def _is_half(name, value):
    return value.dim() >= 2 and not name.endswith("positional_embedding") and not name.endswith(".bias")


# The library takes a file with two decoder layers for a distilled model and
# then decodes without timestamps, which this model is trained to write.
DISTILLED_TEXT_LAYERS = 2


def with_identity_layer(tensors, n_text_layer):
    """`tensors` with one more decoder layer that passes its input through
    unchanged (every output projection zero), and the new layer count."""
    last = f"decoder.blocks.{n_text_layer - 1}."
    added = {}
    for name, value in tensors.items():
        if name.startswith(last):
            part = name[len(last):]
            fill = torch.ones_like(value) if part.endswith("ln.weight") else torch.zeros_like(value)
            added[f"decoder.blocks.{n_text_layer}.{part}"] = fill
    return {**tensors, **added}, n_text_layer + 1


def with_cross_keys_for_library(tensors, network):
    """The library scales the cross attention's keys by the encoder's head size
    and its queries by the decoder's; the network scales both by the decoder's.
    Keys have no bias, so scaling their weights makes the two the same."""
    audio_head = network.n_state // network.n_audio_head
    text_head = network.n_state // network.n_text_head
    factor = (audio_head / text_head) ** 0.25
    return {name: value * factor if name.endswith("cross_attn.key.weight") else value
            for name, value in tensors.items()}


def write_model(path, network, filters, token_strings):
    tensors, n_text_layer = with_cross_keys_for_library(network.named_tensors(), network), network.n_text_layer
    if n_text_layer == DISTILLED_TEXT_LAYERS:
        tensors, n_text_layer = with_identity_layer(tensors, n_text_layer)
    with open(path, "wb") as out:
        out.write(struct.pack("<I", MAGIC))
        out.write(struct.pack("<11i", network.n_vocab, N_AUDIO_CTX, network.n_state, network.n_audio_head,
                              network.n_audio_layer, N_TEXT_CTX, network.n_state, network.n_text_head,
                              n_text_layer, N_MELS, FTYPE_F16))
        out.write(struct.pack("<2i", N_MELS, N_BINS))
        out.write(np.ascontiguousarray(filters, dtype="<f4").tobytes())
        out.write(struct.pack("<i", len(token_strings)))
        for token in token_strings:
            data = token.encode()
            out.write(struct.pack("<i", len(data)))
            out.write(data)
        for name, value in tensors.items():
            half = _is_half(name, value)
            array = value.detach().cpu().numpy().astype("<f2" if half else "<f4")
            encoded = name.encode()
            out.write(struct.pack("<3i", array.ndim, len(encoded), TYPE_F16 if half else TYPE_F32))
            out.write(struct.pack(f"<{array.ndim}i", *reversed(array.shape)))
            out.write(encoded)
            out.write(np.ascontiguousarray(array).tobytes())
