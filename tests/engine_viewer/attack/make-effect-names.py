#!/usr/bin/env python3
"""Writes N effect files whose names the stars material's pattern
("Night\\.Basic.*") matches over L characters but whose maps it does not have,
and the Night scene with M more materials like its stars material:

  make-effect-names.py FOLDER N L M

Choosing an effect matches the pattern against every listed file's name, for
every material: M x N matches of L characters each. Run the viewer with FOLDER
as its first --data folder."""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "engine_scene_container"))
import scene_wire as w  # noqa: E402


def material(name, channel):
    texture_map = (w.field_bytes(1, "Alpha") + w.field_varint(3, channel) + w.field_varint(4, 64) +
                   w.field_varint(5, 64) + w.field_bytes(6, "Stars.tga"))
    return (w.field_bytes(1, name) + w.field_bytes(2, w.color(1, 1, 1)) + w.field_bytes(3, w.color(1, 1, 1)) +
            w.field_bytes(4, w.color(0, 0, 0)) + w.field_bytes(5, w.color(0, 0, 0)) + w.field_float(6, 0) +
            w.field_varint(7, 0) + w.field_bytes(9, texture_map))


def main():
    folder, count, length, materials = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    os.makedirs(folder, exist_ok=True)
    for i in range(count):
        name = ("Night.Basic%05d" % i).ljust(length, "x")
        with open(os.path.join(folder, "A%05d.xml" % i), "w") as out:
            out.write("<Effect><Name>%s</Name><Condition><Texture>Alpha</Texture><Texture>Bump</Texture>"
                      "</Condition></Effect>\n" % name)
    with open(os.path.join(HERE, "..", "..", "..", "engine", "data", "Scenes", "Night", "Night.scn"), "rb") as f:
        scene = f.read()
    scene += b"".join(w.field_bytes(2, material("StarsCopy%d" % i, 0)) for i in range(materials))
    with open(os.path.join(folder, "Night.scn"), "wb") as out:
        out.write(scene)
    print("%d effect files of names of %d characters, scene %d bytes" % (count, length, len(scene)))


main()
