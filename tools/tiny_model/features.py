"""Log-mel features computed as the recognition library computes them from a
model file's mel filters, so that training sees what the library will feed the
encoder: a Hann window of 400 samples every 160, the power spectrum through the
filters, log10, floored 8 below the loudest value, scaled as (x + 4) / 4, and
30 s of zeros after the audio."""

import numpy as np

SAMPLE_RATE = 16000
N_FFT = 400
HOP = 160
N_MELS = 80
N_BINS = N_FFT // 2 + 1
ENCODER_FRAMES = 3000


# The Slaney mel scale: linear below 1 kHz, logarithmic above.
_HZ_PER_MEL = 200.0 / 3
_LOG_FROM_HZ = 1000.0
_LOG_FROM_MEL = _LOG_FROM_HZ / _HZ_PER_MEL
_LOG_STEP = np.log(6.4) / 27.0


def _hz_to_mel(hz):
    hz = np.asarray(hz, dtype=np.float64)
    return np.where(hz >= _LOG_FROM_HZ, _LOG_FROM_MEL + np.log(np.maximum(hz, 1e-10) / _LOG_FROM_HZ) / _LOG_STEP,
                    hz / _HZ_PER_MEL)


def _mel_to_hz(mel):
    mel = np.asarray(mel, dtype=np.float64)
    return np.where(mel >= _LOG_FROM_MEL, _LOG_FROM_HZ * np.exp(_LOG_STEP * (mel - _LOG_FROM_MEL)),
                    _HZ_PER_MEL * mel)


def mel_filters():
    """Slaney-scaled triangular filters, area-normalized: the filters Whisper models carry."""
    fft_hz = np.linspace(0, SAMPLE_RATE / 2, N_BINS)
    edges = _mel_to_hz(np.linspace(_hz_to_mel(0.0), _hz_to_mel(SAMPLE_RATE / 2), N_MELS + 2))
    widths = np.diff(edges)
    ramps = edges[:, None] - fft_hz[None, :]
    filters = np.zeros((N_MELS, N_BINS))
    for i in range(N_MELS):
        lower = -ramps[i] / widths[i]
        upper = ramps[i + 2] / widths[i + 1]
        filters[i] = np.maximum(0, np.minimum(lower, upper))
    filters *= (2.0 / (edges[2:N_MELS + 2] - edges[:N_MELS]))[:, None]
    return filters.astype(np.float32)


_HANN = (0.5 * (1.0 - np.cos(2.0 * np.pi * np.arange(N_FFT) / N_FFT))).astype(np.float32)


def encoder_input(samples, filters):
    """The first 3000 frames (30 s) of the library's log-mel of `samples`, as (80, 3000)."""
    samples = np.asarray(samples, dtype=np.float32)
    n = len(samples)
    pad = N_FFT // 2
    if n <= pad:
        samples = np.concatenate([samples, np.zeros(pad + 1 - n, np.float32)])
        n = len(samples)
    # Reflected at the start, zeros after the end (only the first 3000 frames are read).
    padded = np.zeros(pad + ENCODER_FRAMES * HOP + N_FFT, np.float32)
    padded[:pad] = samples[1:pad + 1][::-1]
    used = min(n, len(padded) - pad)
    padded[pad:pad + used] = samples[:used]
    frames = np.lib.stride_tricks.sliding_window_view(padded, N_FFT)[::HOP][:ENCODER_FRAMES]
    # Frames that see only the zeros after the end have no power: only the
    # others are transformed, which makes a short window's features cheap.
    heard = min(ENCODER_FRAMES, -(-(pad + used) // HOP))
    power = np.abs(np.fft.rfft(frames[:heard] * _HANN, axis=1)) ** 2
    mel = np.full((len(filters), ENCODER_FRAMES), np.log10(1e-10))
    mel[:, :heard] = np.log10(np.maximum(filters.astype(np.float64) @ power.T, 1e-10))
    mel = np.maximum(mel, mel.max() - 8.0)
    return ((mel + 4.0) / 4.0).astype(np.float32)
