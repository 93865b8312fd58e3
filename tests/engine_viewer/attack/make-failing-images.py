#!/usr/bin/env python3
"""Writes the Night scene with small images carried in the scene file and M
more materials, each with one map that names K of them, to measure what the
load pays for each name:

  make-failing-images.py FOLDER broken M K     # one image, named M x K times
  make-failing-images.py FOLDER distinct M K   # M x K images, each named once

A broken image's header reads well but its data does not decode (a TGA of
1 x 1 texels without its texels, 18 bytes); a distinct image is a whole TGA of
1 x 1 texels (22 bytes). Run the viewer with FOLDER as its first --data folder."""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "engine_scene_container"))
import scene_wire as w  # noqa: E402

# Type 2 (true colour), 1 x 1 texels of 32 bits.
HEADER = bytes([0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 32, 8])
BROKEN = HEADER
WHOLE = HEADER + bytes([0x20, 0x40, 0x80, 0xFF])


def material(name, names):
    colour = lambda r, g, b: w.color(r, g, b)  # noqa: E731
    texture_map = (w.field_bytes(1, "Diffuse") + w.field_varint(3, 0) + w.field_varint(4, 1) +
                   w.field_varint(5, 1) + b"".join(w.field_bytes(6, n) for n in names))
    return (w.field_bytes(1, name) + w.field_bytes(2, colour(1, 1, 1)) + w.field_bytes(3, colour(1, 1, 1)) +
            w.field_bytes(4, colour(0, 0, 0)) + w.field_bytes(5, colour(0, 0, 0)) + w.field_float(6, 0) +
            w.field_varint(7, 0) + w.field_bytes(9, texture_map))


def image(name, data):
    return w.field_bytes(1, w.field_bytes(1, name) + w.field_bytes(2, data))


def main():
    folder, mode, materials, names = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(HERE, "..", "..", "..", "engine", "data", "Scenes", "Night", "Night.scn"), "rb") as f:
        scene = f.read()
    if mode == "broken":
        scene += image("Broken.tga", BROKEN)
        lists = [["Broken.tga"] * names for _ in range(materials)]
    else:
        lists = [["I%d_%d.tga" % (m, k) for k in range(names)] for m in range(materials)]
        scene += b"".join(image(n, WHOLE) for names_ in lists for n in names_)
    scene += b"".join(w.field_bytes(2, material("Small%d" % i, lists[i])) for i in range(materials))
    with open(os.path.join(folder, "Night.scn"), "wb") as out:
        out.write(scene)
    print("scene %d bytes, %d names" % (len(scene), materials * names))


main()
