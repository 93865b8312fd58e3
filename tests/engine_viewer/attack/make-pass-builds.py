#!/usr/bin/env python3
"""Writes the Night scene with M more materials like its stars material, each
with its alpha map on a texture set of its own number, and a stand-in for the
stars effect (NightStars.xml) whose Lua reads that number and prints one
technique of N empty passes:

  make-pass-builds.py FOLDER N M [PAD]

PAD, in KiB, puts a comment of that size after the Lua chunk, making the
effect file that much larger.

Every material's evaluation reads another value, so each makes a build of its
own of N passes. Run the viewer with FOLDER as its first --data folder."""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "engine_scene_container"))
import scene_wire as w  # noqa: E402

HEADER = "<Effect>\n<Name>Night.BasicStars</Name>\n<Condition><Texture>Alpha</Texture></Condition>\n"


def material(name, channel):
    colour = lambda r, g, b: w.color(r, g, b)  # noqa: E731
    texture_map = (w.field_bytes(1, "Alpha") + w.field_varint(3, channel) + w.field_varint(4, 64) +
                   w.field_varint(5, 64) + w.field_bytes(6, "Stars.tga"))
    return (w.field_bytes(1, name) + w.field_bytes(2, colour(1, 1, 1)) + w.field_bytes(3, colour(1, 1, 1)) +
            w.field_bytes(4, colour(0, 0, 0)) + w.field_bytes(5, colour(0, 0, 0)) + w.field_float(6, 0) +
            w.field_varint(7, 0) + w.field_bytes(9, texture_map))


def main():
    folder, passes, materials = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    pad = int(sys.argv[4]) if len(sys.argv) > 4 else 0
    os.makedirs(folder, exist_ok=True)
    effect = (HEADER + "<lua>print('<Technique><Name>T' .. Variable.AlphaTexCoordIndex .. '</Name>' .. "
              "string.rep('<Pass/>', " + str(passes) + ") .. '</Technique>')</lua>\n" +
              ("<!--" + "a" * (pad << 10) + "-->\n" if pad else "") + "</Effect>\n")
    with open(os.path.join(folder, "NightStars.xml"), "w") as out:
        out.write(effect)
    with open(os.path.join(HERE, "..", "..", "..", "engine", "data", "Scenes", "Night", "Night.scn"), "rb") as f:
        scene = f.read()
    scene += b"".join(w.field_bytes(2, material("StarsCopy%d" % i, i + 1)) for i in range(materials))
    with open(os.path.join(folder, "Night.scn"), "wb") as out:
        out.write(scene)
    print("effect %d bytes, scene %d bytes" % (len(effect), len(scene)))


if __name__ == "__main__":
    main()
