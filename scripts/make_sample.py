#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Writes the bundled test signal, samples/sample.wav: 44.1 kHz 16-bit stereo,
a few seconds of tones, chords, a sweep and noise bursts, different in the two
channels. Deterministic (its own random generator), so the committed file can
be made again byte for byte.

  scripts/make_sample.py [OUT.wav] [--seconds S] [--rate HZ] [--channels N]
                         [--repeat K]

--repeat writes the signal K times over (the benchmark uses it for a long
input without the cost of computing every sample)."""
import argparse
import math
import struct
import wave


class Lcg:
    """A 32-bit linear congruential generator (Numerical Recipes constants)."""

    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFF

    def uniform(self):
        self.state = (1664525 * self.state + 1013904223) & 0xFFFFFFFF
        return self.state / 4294967296.0 * 2.0 - 1.0


def envelope(t, start, length, fade=0.01):
    """1 inside [start, start + length) with short linear fades, else 0."""
    if t < start or t >= start + length:
        return 0.0
    x = t - start
    return min(1.0, x / fade, (length - x) / fade)


def sample_at(t, ch, noise):
    """The value of channel ch at time t in seconds, about -1 .. 1."""
    v = 0.0
    # 0.0 - 0.8 s: a pure tone, 440 Hz left, 660 Hz right.
    v += 0.5 * envelope(t, 0.0, 0.8) * math.sin(2 * math.pi * (440.0 if ch == 0 else 660.0) * t)
    # 0.8 - 1.8 s: a chord (C major left, A minor right) with overtones.
    chord = (261.63, 329.63, 392.0) if ch == 0 else (220.0, 261.63, 329.63)
    e = envelope(t, 0.8, 1.0)
    if e:
        for f in chord:
            v += e * (0.18 * math.sin(2 * math.pi * f * t) + 0.06 * math.sin(4 * math.pi * f * t))
    # 1.8 - 2.4 s: a logarithmic sweep, upwards left and downwards right.
    e = envelope(t, 1.8, 0.6)
    if e:
        x = (t - 1.8) / 0.6
        f0, f1 = (100.0, 12000.0) if ch == 0 else (12000.0, 100.0)
        k = math.log(f1 / f0)
        phase = 2 * math.pi * f0 * 0.6 * (math.exp(k * x) - 1.0) / k
        v += 0.4 * e * math.sin(phase)
    # Noise bursts: three in the left channel, two at other times in the right.
    bursts = ((0.3, 0.08), (1.2, 0.12), (2.5, 0.2)) if ch == 0 else ((0.6, 0.1), (2.7, 0.25))
    for start, length in bursts:
        e = envelope(t, start, length, 0.003)
        if e:
            v += 0.35 * e * noise
    # 2.4 - end: a low tone with a vibrato, quieter, in both channels.
    e = envelope(t, 2.4, 10.0)
    if e:
        v += 0.25 * e * math.sin(2 * math.pi * (110.0 * (ch + 1)) * t + 2.0 * math.sin(2 * math.pi * 5.0 * t))
    return v


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out", nargs="?", default="samples/sample.wav")
    parser.add_argument("--seconds", type=float, default=3.0)
    parser.add_argument("--rate", type=int, default=44100)
    parser.add_argument("--channels", type=int, default=2)
    parser.add_argument("--repeat", type=int, default=1)
    args = parser.parse_args()

    count = int(round(args.seconds * args.rate))
    noise = [Lcg(1), Lcg(2)]
    frames = bytearray()
    for n in range(count):
        t = n / args.rate
        for ch in range(args.channels):
            v = sample_at(t, ch % 2, noise[ch % 2].uniform())
            q = max(-32768, min(32767, int(round(v * 32767.0))))
            frames += struct.pack("<h", q)
    with wave.open(args.out, "wb") as w:
        w.setnchannels(args.channels)
        w.setsampwidth(2)
        w.setframerate(args.rate)
        for _ in range(args.repeat):
            w.writeframes(bytes(frames))


if __name__ == "__main__":
    main()
