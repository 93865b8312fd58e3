#!/usr/bin/env python3
"""Writes the Night scene with M more materials like its stars material and a
stand-in for the stars effect (NightStars.xml) whose one technique declares V
tunable variables, to measure what binding the scene's tunables costs:

  make-tunable-fanout.py FOLDER V M [collide|long]

With "collide" the M materials' names differ only in spaces, dots and
underscores, which a tunable's path writes alike: every binding of a variable
stands under one path. With "long" the materials' names are 250 characters
and the variables' 200, so every tunable's path is about 480 bytes.

Each material binds four parameters per declared variable, so the viewer holds
4 x V x (M + 1) bindings from an effect of a few hundred bytes. Run the viewer
with FOLDER as its first --data folder."""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "engine_scene_container"))
import scene_wire as w  # noqa: E402

HEADER = "<Effect>\n<Name>Night.BasicStars</Name>\n<Condition><Texture>Alpha</Texture></Condition>\n"


def material(name):
    colour = lambda r, g, b: w.color(r, g, b)  # noqa: E731
    texture_map = (w.field_bytes(1, "Alpha") + w.field_varint(3, 0) + w.field_varint(4, 64) +
                   w.field_varint(5, 64) + w.field_bytes(6, "Stars.tga"))
    return (w.field_bytes(1, name) + w.field_bytes(2, colour(1, 1, 1)) + w.field_bytes(3, colour(1, 1, 1)) +
            w.field_bytes(4, colour(0, 0, 0)) + w.field_bytes(5, colour(0, 0, 0)) + w.field_float(6, 0) +
            w.field_varint(7, 0) + w.field_bytes(9, texture_map))


def colliding_name(i):
    digits = ""
    for _ in range(12):
        digits += " ._"[i % 3]
        i //= 3
    return "S" + digits


def main():
    folder, variables, materials = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    os.makedirs(folder, exist_ok=True)
    long_names = len(sys.argv) > 4 and sys.argv[4] == "long"
    pad = "'" + "v" * 195 + "' .. " if long_names else ""
    effect = (HEADER + "<lua>print('<Technique><Name>T</Name><Pass>') for i = 1, " + str(variables) +
              " do print('<VertexShaderConstant Register=\"0\" Type=\"Float4\" Value=\"Variable:V' .. " + pad +
              "i .. '\" Params=\"P' .. i .. '\"/>') end print('</Pass></Technique>')</lua>\n</Effect>\n")
    with open(os.path.join(folder, "NightStars.xml"), "w") as out:
        out.write(effect)
    with open(os.path.join(HERE, "..", "..", "..", "engine", "data", "Scenes", "Night", "Night.scn"), "rb") as f:
        scene = f.read()
    collide = len(sys.argv) > 4 and sys.argv[4] == "collide"
    names = [colliding_name(i) if collide else ("StarsCopy%d" % i).ljust(250 if long_names else 0, "m")
             for i in range(materials)]
    scene += b"".join(w.field_bytes(2, material(name)) for name in names)
    with open(os.path.join(folder, "Night.scn"), "wb") as out:
        out.write(scene)
    print("effect %d bytes, scene %d bytes, %d bindings expected" %
          (len(effect), len(scene), 4 * variables * (materials + 1)))


main()
