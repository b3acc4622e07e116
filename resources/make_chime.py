#!/usr/bin/env python3
"""Writes recv_mail.wav: a short two-note chime (16-bit mono, 22050 Hz)."""
import math
import struct
import sys
import wave

RATE = 22050
NOTES = [(1318.5, 0.0, 0.35), (1046.5, 0.18, 0.6)]  # E6 then C6, overlapping
LENGTH = 0.8


def sample(t):
    value = 0.0
    for freq, start, dur in NOTES:
        if start <= t < start + dur:
            local = t - start
            envelope = math.exp(-6.0 * local) * min(1.0, local / 0.005)
            value += envelope * (math.sin(2 * math.pi * freq * local)
                                 + 0.3 * math.sin(4 * math.pi * freq * local))
    return value * 0.35


def main(path):
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        frames = bytearray()
        for i in range(int(RATE * LENGTH)):
            v = max(-1.0, min(1.0, sample(i / RATE)))
            frames += struct.pack("<h", int(v * 32767))
        out.writeframes(bytes(frames))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "recv_mail.wav")
