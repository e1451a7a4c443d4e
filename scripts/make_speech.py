#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Writes speech for the speed benchmarks: a few paragraphs read by espeak-ng
in two voices, one after the other, taken from its 22050 Hz to 44100 Hz by a
windowed-sinc half-band filter; 16-bit mono WAV.

  scripts/make_speech.py OUT.wav"""
import array
import math
import subprocess
import sys
import tempfile
import wave

TEXT = """
Good evening, and welcome to the programme. Tonight we look at how sound is
stored and sent, from the first telephone lines to the files on your phone.
A microphone turns the pressure of the air into a voltage, and a converter
measures that voltage many thousands of times a second. Each measurement is a
number, and a minute of music becomes millions of them.

Storing every number as it was measured takes a lot of room. Our ears, though,
do not hear everything. A loud tone hides quieter tones close to it in pitch,
and a sudden sound hides what comes just before and just after it. An encoder
that knows this can spend its bits where they are heard, and leave out the
rest. The listener notices nothing, and the file is a fraction of the size.

The methods used for radio and for the first digital broadcasts split the
sound into thirty-two bands, look at how loud each band is, and decide for
every band how finely it must be described. Quiet bands next to loud ones get
few bits or none at all. Every frame carries its own description, so a
receiver can start listening at any moment.

After the break we talk to the engineers who built the first receivers, and
we ask them what they would do differently today. Stay with us.
"""

VOICES = [("en", "50", "165"), ("en-us", "35", "150")]
TAPS = 24  # per side


def speak(voice, pitch, speed, path):
    subprocess.run(["espeak-ng", "-v", voice, "-p", pitch, "-s", speed, "-w", path, TEXT],
                   check=True)
    with wave.open(path) as w:
        if w.getframerate() != 22050 or w.getnchannels() != 1 or w.getsampwidth() != 2:
            sys.exit("espeak-ng wrote an unexpected format")
        return array.array("h", w.readframes(w.getnframes()))


def upsample2(x):
    """Doubles the rate: even outputs are the inputs, odd ones the half-band
    interpolation between them (Kaiser-windowed sinc)."""
    n = len(x)
    pad = [0.0] * TAPS
    xf = pad + [float(v) for v in x] + pad
    odd = [0.0] * n
    beta = 6.0

    def bessel_i0(v):
        s, term, k = 1.0, 1.0, 1
        while term > 1e-12 * s:
            term *= (v / (2 * k)) ** 2
            s += term
            k += 1
        return s

    for k in range(TAPS):
        d = k + 0.5
        w = bessel_i0(beta * math.sqrt(1 - (d / (TAPS + 0.5)) ** 2)) / bessel_i0(beta)
        c = w * math.sin(math.pi * d) / (math.pi * d)
        left = xf[TAPS - k:TAPS - k + n]
        right = xf[TAPS + 1 + k:TAPS + 1 + k + n]
        odd = [o + c * (a + b) for o, a, b in zip(odd, left, right)]
    out = array.array("h", bytes(4 * n))
    out[0::2] = x
    out[1::2] = array.array("h", (max(-32768, min(32767, round(v))) for v in odd))
    return out


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    samples = array.array("h")
    with tempfile.TemporaryDirectory() as tmp:
        for i, (voice, pitch, speed) in enumerate(VOICES):
            samples += speak(voice, pitch, speed, f"{tmp}/{i}.wav")
            samples += array.array("h", bytes(2 * 11025))  # half a second apart
    up = upsample2(samples)
    with wave.open(sys.argv[1], "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(44100)
        w.writeframes(up.tobytes())


if __name__ == "__main__":
    main()
