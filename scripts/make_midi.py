#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Writes a General MIDI song for the speed benchmarks: drums, bass, piano,
strings, a lead and a guitar over a chord progression, with sections that
change the arrangement. Deterministic (its own random generator).

  scripts/make_midi.py OUT.mid [--seconds S]

The song is rendered to audio by bench/make_material with fluidsynth."""
import argparse
import struct

TICKS = 480  # per quarter note
BPM = 112


class Lcg:
    """A 32-bit linear congruential generator (Numerical Recipes constants)."""

    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFF

    def next(self, n):
        self.state = (1664525 * self.state + 1013904223) & 0xFFFFFFFF
        return (self.state >> 8) % n


def var_len(v):
    out = [v & 0x7F]
    v >>= 7
    while v:
        out.append(0x80 | (v & 0x7F))
        v >>= 7
    return bytes(reversed(out))


class Track:
    def __init__(self):
        self.events = []  # (tick, order, bytes)

    def add(self, tick, data, order=1):
        self.events.append((tick, order, bytes(data)))

    def note(self, ch, tick, length, key, vel):
        self.add(tick, [0x90 | ch, key, vel], 1)
        self.add(tick + length, [0x80 | ch, key, 0], 0)

    def chunk(self):
        body = b""
        now = 0
        for tick, _, data in sorted(self.events, key=lambda e: (e[0], e[1])):
            body += var_len(tick - now) + data
            now = tick
        body += var_len(0) + b"\xff\x2f\x00"
        return b"MTrk" + struct.pack(">I", len(body)) + body


# Chords as (root, third, fifth, seventh) offsets from C; two progressions.
PROGRESSIONS = [
    [(0, 4, 7, 11), (9, 12, 16, 19), (5, 9, 12, 16), (7, 11, 14, 17)],  # C Am F G
    [(2, 5, 9, 12), (7, 11, 14, 17), (0, 4, 7, 11), (4, 7, 11, 14)],  # Dm G C Em
]
SCALE = [0, 2, 4, 5, 7, 9, 11]


def song(seconds):
    bar = 4 * TICKS
    bars = int(seconds * BPM / 60 / 4) + 1
    rng = Lcg(2024)
    tempo = Track()
    tempo.add(0, [0xFF, 0x51, 0x03] + list((60000000 // BPM).to_bytes(3, "big")), 0)
    tracks = {name: Track() for name in ("drums", "bass", "piano", "strings", "lead", "guitar")}
    # Programs: bass 33 (finger bass), piano 0, strings 48, lead 81 (saw),
    # guitar 25 (steel acoustic); drums on channel 9.
    programs = {"bass": (1, 33), "piano": (2, 0), "strings": (3, 48), "lead": (4, 81),
                "guitar": (5, 25)}
    for name, (ch, prog) in programs.items():
        tracks[name].add(0, [0xC0 | ch, prog], 0)
        tracks[name].add(0, [0xB0 | ch, 10, [64, 40, 88, 70, 50][ch - 1]], 0)  # pan
    lead_pos = 4
    for b in range(bars):
        t0 = b * bar
        section = (b // 8) % 4  # verse, chorus, bridge, chorus
        prog = PROGRESSIONS[1 if section == 2 else 0]
        chord = prog[b % 4]
        fill = b % 8 == 7
        # Drums: kick, snare, hats; fills with toms and a crash after.
        d = tracks["drums"]
        if b % 8 == 0:
            d.note(9, t0, TICKS, 49, 100)
        for s in range(16):
            t = t0 + s * TICKS // 4
            if fill and s >= 8:
                if s % 2 == 0:
                    d.note(9, t, TICKS // 4, [50, 48, 45, 43][(s - 8) // 2], 90 + rng.next(20))
                continue
            if s % 8 == 0 or (section != 2 and s == 10):
                d.note(9, t, TICKS // 4, 36, 110)
            if s % 8 == 4:
                d.note(9, t, TICKS // 4, 38, 100 + rng.next(20))
            if section == 2:
                if s % 4 == 0:
                    d.note(9, t, TICKS // 4, 51, 70)
            elif s % 2 == 0 or section == 1:
                d.note(9, t, TICKS // 8, 42 if s % 4 else 46 if s == 14 else 42, 60 + rng.next(30))
        # Bass: root and fifth in eighths.
        root = 36 + chord[0]
        for s in range(8):
            key = root + (7 if s in (3, 6) else 12 if s == 5 else 0)
            tracks["bass"].note(1, t0 + s * TICKS // 2, TICKS // 2 - 20, key, 90 + rng.next(15))
        # Piano: chords on the beats, broken in the bridge.
        p = tracks["piano"]
        for beat in range(4):
            t = t0 + beat * TICKS
            if section == 2:
                for i, off in enumerate(chord):
                    p.note(2, t + i * TICKS // 4, TICKS // 4, 60 + off, 70 + rng.next(20))
            else:
                for off in chord[:3]:
                    p.note(2, t, TICKS - 40, 60 + off, 65 + rng.next(25))
        # Strings: the whole chord held over the bar, not in the first verse.
        if b >= 8:
            for off in chord:
                tracks["strings"].note(3, t0, bar - 10, 48 + off, 55)
        # Lead: a walk over the scale, in the choruses only.
        if section in (1, 3):
            s = 0
            while s < 16:
                length = [1, 2, 2, 4][rng.next(4)]
                lead_pos = max(0, min(13, lead_pos + rng.next(5) - 2))
                key = 72 + 12 * (lead_pos // 7) + SCALE[lead_pos % 7] - 12
                if rng.next(6):
                    tracks["lead"].note(4, t0 + s * TICKS // 4, length * TICKS // 4 - 10, key,
                                        80 + rng.next(30))
                s += length
        # Guitar: strummed chords on the off-beats in verse and chorus.
        if section != 2:
            for beat in range(4):
                t = t0 + beat * TICKS + TICKS // 2
                for i, off in enumerate(chord):
                    tracks["guitar"].note(5, t + i * 12, TICKS // 2, 52 + off, 60 + rng.next(30))
    end = bars * bar + 2 * TICKS
    tempo.add(end, [0xFF, 0x01, 0x03] + list(b"end"), 0)
    header = b"MThd" + struct.pack(">IHHH", 6, 1, 1 + len(tracks), TICKS)
    return header + tempo.chunk() + b"".join(t.chunk() for t in tracks.values())


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("out")
    ap.add_argument("--seconds", type=float, default=300.0)
    args = ap.parse_args()
    with open(args.out, "wb") as f:
        f.write(song(args.seconds))


if __name__ == "__main__":
    main()
