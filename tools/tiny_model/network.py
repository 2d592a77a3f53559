"""A Whisper-shaped encoder-decoder whose parameters map one to one onto the
tensors the recognition library loads (names and shapes in `named_tensors`).
The arithmetic is the library's: GELU in its tanh form, layer norms with
eps 1e-5, keys without a bias, attention scaled by the head size, a causal
decoder and logits from the token embedding."""

import math

import torch
import torch.nn.functional as F
from torch import nn

N_AUDIO_CTX = 1500
N_TEXT_CTX = 448
N_MELS = 80


def sinusoids(length, channels):
    """The fixed positions of Whisper's encoder."""
    increment = math.log(10000) / (channels // 2 - 1)
    scales = torch.exp(-increment * torch.arange(channels // 2))
    angles = torch.arange(length)[:, None] * scales[None, :]
    return torch.cat([torch.sin(angles), torch.cos(angles)], dim=1)


class Attention(nn.Module):
    def __init__(self, n_state, n_head):
        super().__init__()
        self.n_head = n_head
        self.query = nn.Linear(n_state, n_state)
        self.key = nn.Linear(n_state, n_state, bias=False)
        self.value = nn.Linear(n_state, n_state)
        self.out = nn.Linear(n_state, n_state)

    def forward(self, x, source=None, causal=False):
        source = x if source is None else source
        batch, n_query, n_state = x.shape
        head = n_state // self.n_head

        def split(t):
            return t.view(batch, t.shape[1], self.n_head, head).transpose(1, 2)

        q, k, v = split(self.query(x)), split(self.key(source)), split(self.value(source))
        scores = q @ k.transpose(-1, -2) / math.sqrt(head)
        if causal:
            mask = torch.ones(n_query, k.shape[2], dtype=torch.bool, device=x.device).triu(1)
            scores = scores.masked_fill(mask, float("-inf"))
        weights = scores.softmax(dim=-1)
        mixed = (weights @ v).transpose(1, 2).reshape(batch, n_query, n_state)
        return self.out(mixed), weights


class Block(nn.Module):
    def __init__(self, n_state, n_head, cross_attention):
        super().__init__()
        self.attn_ln = nn.LayerNorm(n_state)
        self.attn = Attention(n_state, n_head)
        self.cross_attn_ln = nn.LayerNorm(n_state) if cross_attention else None
        self.cross_attn = Attention(n_state, n_head) if cross_attention else None
        self.mlp_ln = nn.LayerNorm(n_state)
        self.mlp = nn.Sequential(nn.Linear(n_state, 4 * n_state), nn.GELU(approximate="tanh"),
                                 nn.Linear(4 * n_state, n_state))

    def forward(self, x, audio=None, causal=False):
        """The block's output, and its cross attention's weights (None without)."""
        x = x + self.attn(self.attn_ln(x), causal=causal)[0]
        looked = None
        if self.cross_attn is not None:
            mixed, looked = self.cross_attn(self.cross_attn_ln(x), audio)
            x = x + mixed
        return x + self.mlp(self.mlp_ln(x)), looked


class Encoder(nn.Module):
    def __init__(self, n_state, n_head, n_layer):
        super().__init__()
        self.conv1 = nn.Conv1d(N_MELS, n_state, kernel_size=3, padding=1)
        self.conv2 = nn.Conv1d(n_state, n_state, kernel_size=3, stride=2, padding=1)
        self.register_buffer("positional_embedding", sinusoids(N_AUDIO_CTX, n_state))
        self.blocks = nn.ModuleList([Block(n_state, n_head, False) for _ in range(n_layer)])
        self.ln_post = nn.LayerNorm(n_state)

    def forward(self, mel):
        x = F.gelu(self.conv1(mel), approximate="tanh")
        x = F.gelu(self.conv2(x), approximate="tanh").transpose(1, 2)
        x = x + self.positional_embedding[:x.shape[1]]
        for block in self.blocks:
            x = block(x)[0]
        return self.ln_post(x)


class Decoder(nn.Module):
    """Tokens are given as rows of the used part of the embedding."""

    def __init__(self, n_used, n_state, n_head, n_layer):
        super().__init__()
        self.token_embedding = nn.Embedding(n_used, n_state)
        nn.init.normal_(self.token_embedding.weight, std=n_state ** -0.5)
        self.positional_embedding = nn.Parameter(torch.randn(N_TEXT_CTX, n_state) * 0.01)
        self.blocks = nn.ModuleList([Block(n_state, n_head, True) for _ in range(n_layer)])
        self.ln = nn.LayerNorm(n_state)

    def forward(self, tokens, audio):
        """Hidden states, and the last block's cross attention weights
        (batch, head, token, audio frame)."""
        x = self.token_embedding(tokens) + self.positional_embedding[:tokens.shape[1]]
        for block in self.blocks:
            x, looked = block(x, audio, causal=True)
        return self.ln(x), looked


class Network(nn.Module):
    """A network whose token embedding has rows only for `used_tokens`; the
    file's embedding places them at their ids among `n_vocab` zero rows."""

    def __init__(self, n_vocab, used_tokens, n_state, n_audio_head, n_text_head, n_audio_layer, n_text_layer):
        super().__init__()
        self.n_vocab, self.used_tokens, self.n_state = n_vocab, list(used_tokens), n_state
        self.n_audio_head, self.n_text_head = n_audio_head, n_text_head
        self.n_audio_layer, self.n_text_layer = n_audio_layer, n_text_layer
        self.encoder = Encoder(n_state, n_audio_head, n_audio_layer)
        self.decoder = Decoder(len(self.used_tokens), n_state, n_text_head, n_text_layer)

    def logits(self, mel, rows):
        """Logits of the used tokens, for decoder input given as embedding rows;
        the encoder's output; the decoder's last cross attention weights."""
        audio = self.encoder(mel)
        hidden, looked = self.decoder(rows, audio)
        return hidden @ self.decoder.token_embedding.weight.T, audio, looked

    def named_tensors(self):
        """Every tensor the model file holds, by the library's names, in torch's shapes."""
        tensors = dict(self.state_dict())
        embedding = torch.zeros(self.n_vocab, self.n_state)
        embedding[self.used_tokens] = tensors["decoder.token_embedding.weight"]
        tensors["decoder.token_embedding.weight"] = embedding
        tensors["encoder.positional_embedding"] = self.encoder.positional_embedding
        for name in list(tensors):
            if name.startswith("encoder.conv") and name.endswith(".bias"):
                tensors[name] = tensors[name].reshape(-1, 1)
        return tensors
