#!/usr/bin/env python3
"""Writes the seeds of the compile_wire target (the bytes between the engine
and its compile host, Engine/ShaderCompileWire.h) into a folder:

  make-compile-wire-seeds.py tools/fuzz/corpus/compile_wire"""

import os
import struct
import sys


def word(value):
    return struct.pack("<I", value)


def text(value):
    return word(len(value)) + value


def request(profile, entry, source):
    return text(profile) + text(entry) + text(source)


def reply(result, code, messages):
    return word(result) + word(len(code)) + b"".join(word(w) for w in code) + text(messages)


SOURCE = b"float4 main(float4 p : POSITION) : POSITION { return p; }"
SEEDS = {
    "seed-request": request(b"vs_2_0", b"main", SOURCE),
    "seed-requests-two": request(b"vs_2_0", b"main", SOURCE) + request(b"ps_2_0", b"Shade", b"float4 Shade() : COLOR { return 1; }"),
    "seed-request-cut": request(b"vs_3_0", b"main", SOURCE)[:-7],
    "seed-request-source-past-bound": word(6) + b"vs_2_0" + word(4) + b"main" + word(64 * 1024 + 1) + SOURCE,
    "seed-request-name-zero": request(b"vs\x002_0", b"main", SOURCE),
    "seed-reply": reply(0, [0xFFFE0200, 0x0000FFFF], b""),
    "seed-reply-messages": reply(0x80004005, [], b"error X3004: undeclared identifier 'x'\n"),
    "seed-reply-stopped": reply(0x80045C01, [], b"its code of 300000 words is past the 262144 words a compile may give"),
    "seed-reply-code-past-bound": word(0) + word(256 * 1024 + 1) + word(0xFFFE0200),
}

folder = sys.argv[1]
os.makedirs(folder, exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)
