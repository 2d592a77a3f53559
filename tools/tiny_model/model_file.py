"""Writes a network as a model file of the recognition library: the magic, the
hyperparameters, the mel filters, the vocabulary's strings, then each tensor
with its dimensions innermost first. Matrices and convolution kernels are
stored as 16-bit floats (the file's type 1), the rest as 32-bit floats, as the
library expects of such a file."""

import struct

import numpy as np

from features import N_BINS, N_MELS
from network import N_AUDIO_CTX, N_TEXT_CTX

MAGIC = 0x67676D6C
FTYPE_F16 = 1
TYPE_F32, TYPE_F16 = 0, 1


def _is_half(name, value):
    return value.dim() >= 2 and not name.endswith("positional_embedding") and not name.endswith(".bias")


def write_model(path, network, filters, token_strings):
    with open(path, "wb") as out:
        out.write(struct.pack("<I", MAGIC))
        out.write(struct.pack("<11i", network.n_vocab, N_AUDIO_CTX, network.n_state, network.n_audio_head,
                              network.n_audio_layer, N_TEXT_CTX, network.n_state, network.n_text_head,
                              network.n_text_layer, N_MELS, FTYPE_F16))
        out.write(struct.pack("<2i", N_MELS, N_BINS))
        out.write(np.ascontiguousarray(filters, dtype="<f4").tobytes())
        out.write(struct.pack("<i", len(token_strings)))
        for token in token_strings:
            data = token.encode()
            out.write(struct.pack("<i", len(data)))
            out.write(data)
        for name, value in network.named_tensors().items():
            half = _is_half(name, value)
            array = value.detach().cpu().numpy().astype("<f2" if half else "<f4")
            encoded = name.encode()
            out.write(struct.pack("<3i", array.ndim, len(encoded), TYPE_F16 if half else TYPE_F32))
            out.write(struct.pack(f"<{array.ndim}i", *reversed(array.shape)))
            out.write(encoded)
            out.write(np.ascontiguousarray(array).tobytes())
