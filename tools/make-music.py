#!/usr/bin/env python3
"""Makes resources/music01.ogg: the player's built-in music, a calm ambient loop
of our own (96 s, 44.1 kHz stereo) that plays on from its end into its start
without a click.

Slow pad chords, a few soft bell notes and a breath of filtered noise are laid
out over three turns of the loop and sent through reverb; the middle turn is
kept. Everything that sounds in it repeats every turn, and every echo that
reaches into it has died away within a turn, so the middle turn is exactly one
period of an endless piece: its last sample leads into its first as smoothly as
any sample into the next. The script checks that on the decoded result.

Needs python3, sox and oggenc. Usage: tools/make-music.py [output.ogg]
"""

import array
import math
import os
import subprocess
import sys
import tempfile
import wave

RATE = 44100
TURN = 96.0                 # seconds of one turn of the loop
TURNS = 3
CHORD_SECONDS = 24.0        # four chords a turn
CHORD_FADE = 8.0            # each chord swells in and out over this, overlapping its neighbours
NOISE_FADE = 6.0

# Frequencies in Hz, a slow progression around D: Dmaj9, Bm11, Gmaj7(#11), Asus4.
CHORDS = [
    [73.42, 146.83, 220.00, 277.18, 329.63],
    [61.74, 123.47, 185.00, 220.00, 329.63],
    [49.00, 98.00, 146.83, 185.00, 277.18],
    [55.00, 110.00, 164.81, 220.00, 293.66],
]
# Bell notes: (time in the turn, frequency) from the D major pentatonic.
BELLS = [
    (5.0, 587.33), (13.5, 739.99), (21.0, 880.00), (30.0, 659.26),
    (41.5, 739.99), (52.0, 587.33), (61.0, 493.88), (70.5, 659.26),
    (79.0, 880.00), (88.0, 739.99),
]


def sox(*args):
    # No dither and the same random numbers on every run: the output depends
    # only on this script.
    subprocess.run(["sox", "-D", "-R", "-V1", *[str(a) for a in args]], check=True)


def read_wave(path):
    with wave.open(path, "rb") as w:
        assert w.getframerate() == RATE and w.getsampwidth() == 2
        data = array.array("h", w.readframes(w.getnframes()))
        return data, w.getnchannels()


def write_wave(path, data, channels=2):
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(data.tobytes())


def make_pad(folder, index, chord):
    """One chord: gently detuned sine pairs, left and right a little apart."""
    length = CHORD_SECONDS + CHORD_FADE
    notes = []
    for n, frequency in enumerate(chord):
        note = os.path.join(folder, f"pad{index}_{n}.wav")
        # A slow beat between the two sides gives the pad its width.
        sox("-n", "-r", RATE, "-c", 2, "-b", 16, note, "synth", length,
            "sine", f"{frequency:.3f}", "sine", f"{frequency * 1.0025:.3f}",
            "vol", 0.9 if n == 0 else 0.6)
        notes.append(note)
    pad = os.path.join(folder, f"pad{index}.wav")
    sox("-m", *notes, pad, "lowpass", 1800, "fade", "q", CHORD_FADE, length, CHORD_FADE)
    return pad


def make_bell(folder, index, frequency):
    bell = os.path.join(folder, f"bell{index}.wav")
    sox("-n", "-r", RATE, "-c", 2, "-b", 16, bell, "synth", 6,
        "sine", f"{frequency:.3f}", "sine", f"{frequency * 1.001:.3f}",
        "fade", "h", 0.02, 6, 5.9, "vol", 0.25)
    return bell


def make_noise(folder):
    """Soft filtered noise, one turn long, whose end runs into its start."""
    raw = os.path.join(folder, "noise_raw.wav")
    sox("-n", "-r", RATE, "-c", 2, "-b", 16, raw, "synth", TURN + NOISE_FADE,
        "pinknoise", "lowpass", 700, "lowpass", 700, "vol", 0.10)
    data, channels = read_wave(raw)
    period = int(TURN * RATE) * channels
    fade = int(NOISE_FADE * RATE) * channels
    out = array.array("h", data[:period])
    # The first seconds of the turn fade in while the seconds after its end fade
    # out over them, so the turn's end meets its start in the middle of a crossfade.
    for i in range(fade):
        t = (i // channels) / (fade // channels)
        a = math.sin(0.5 * math.pi * t)
        b = math.cos(0.5 * math.pi * t)
        out[i] = int(round(data[i] * a + data[period + i] * b))
    noise = os.path.join(folder, "noise.wav")
    write_wave(noise, out, channels)
    return noise


def place(folder, name, source, offset):
    placed = os.path.join(folder, name)
    sox(source, placed, "pad", f"{offset:.3f}")
    return placed


def longest_jump_ratio(data, channels):
    """The seam's step from the last frame to the first, against the largest
    step anywhere else in the piece."""
    frames = len(data) // channels
    seam = max(abs(data[c] - data[(frames - 1) * channels + c]) for c in range(channels))
    largest = 0
    for i in range(channels, len(data)):
        step = abs(data[i] - data[i - channels])
        if step > largest:
            largest = step
    return seam, largest


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    output = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "resources", "music01.ogg")
    with tempfile.TemporaryDirectory() as folder:
        pads = [make_pad(folder, i, chord) for i, chord in enumerate(CHORDS)]
        bells = [make_bell(folder, i, f) for i, (_, f) in enumerate(BELLS)]
        noise = make_noise(folder)

        layers = []
        for turn in range(TURNS):
            for i, pad in enumerate(pads):
                offset = turn * TURN + i * CHORD_SECONDS - CHORD_FADE / 2
                if offset < 0:
                    continue
                layers.append(place(folder, f"p{turn}_{i}.wav", pad, offset))
            for i, (time, _) in enumerate(BELLS):
                layers.append(place(folder, f"b{turn}_{i}.wav", bells[i], turn * TURN + time))
        # The chord that opens the first turn swells in half a fade early; the turn
        # before it is left out, which only the discarded first turn notices.
        noise3 = os.path.join(folder, "noise3.wav")
        sox(noise, noise3, "repeat", TURNS - 1)
        layers.append(noise3)

        # Mixed and reverberated in floating point, then brought to a quiet
        # background level: peaks at -9 dB of full scale.
        mixed = os.path.join(folder, "mixed.wav")
        sox("-m", *layers, "-e", "floating-point", "-b", 32, mixed, "trim", 0, TURNS * TURN)
        wet = os.path.join(folder, "wet.wav")
        sox(mixed, "-e", "floating-point", "-b", 32, wet,
            "reverb", 70, 50, 100, 100, 30, "highpass", 30, "gain", "-n", -9)
        middle = os.path.join(folder, "middle.wav")
        last = os.path.join(folder, "last.wav")
        sox(wet, "-e", "signed-integer", "-b", 16, middle, "trim", TURN, TURN)
        sox(wet, "-e", "signed-integer", "-b", 16, last, "trim", 2 * TURN, TURN)

        first_turn, channels = read_wave(middle)
        next_turn, _ = read_wave(last)
        # The turn after the kept one starts with the very samples the kept one starts with.
        head = int(5 * RATE) * channels
        drift = max(abs(a - b) for a, b in zip(first_turn[:head], next_turn[:head]))
        print(f"difference between two turns over their first 5 s: {drift} (16-bit steps)")
        if drift > 64:
            sys.exit("the piece does not repeat from turn to turn")

        encoded = os.path.join(folder, "music01.ogg")
        subprocess.run(["oggenc", "-Q", "--serial", "96", "-q", "3", "-o", encoded, middle],
                       check=True)
        decoded = os.path.join(folder, "decoded.wav")
        sox(encoded, "-b", 16, decoded)
        data, channels = read_wave(decoded)
        seconds = len(data) / channels / RATE
        seam, largest = longest_jump_ratio(data, channels)
        peak = max(abs(v) for v in data)
        print(f"{seconds:.2f} s, {channels} channels, peak {peak}, "
              f"step across the loop point {seam}, largest step inside {largest}")
        if seconds < 60 or seconds > 120:
            sys.exit("the loop must last 60 to 120 s")
        if seam > largest:
            sys.exit("the loop point steps more than anything inside the piece")
        os.replace(encoded, output)
        print(f"wrote {output}")


if __name__ == "__main__":
    main()
