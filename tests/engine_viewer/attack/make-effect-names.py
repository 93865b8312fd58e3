#!/usr/bin/env python3
"""Writes N effect files whose names the stars material's pattern
("Night\\.Basic.*") matches over L characters but whose maps it does not have,
and the Night scene with M more materials like its stars material:

  make-effect-names.py FOLDER N L M [kinds]

Choosing an effect matches the pattern against every listed file's name, for
every material: M x N matches of L characters each. With "kinds" the files and
the materials take turns through the 31 sets of five kinds of maps, and each
file has the maps of its set: every set is a choice of its own, and the
names of its files are matched whole. Run the viewer with FOLDER as its first
--data folder."""

import itertools
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "engine_scene_container"))
import scene_wire as w  # noqa: E402


KINDS = ["Diffuse", "Diffuse2", "Diffuse3", "Bump", "Light"]
KIND_SETS = [kinds for size in range(1, len(KINDS) + 1) for kinds in itertools.combinations(KINDS, size)]


def material(name, channel, kinds=("Alpha",)):
    maps = b"".join(w.field_bytes(9, w.field_bytes(1, kind) + w.field_varint(3, channel) + w.field_varint(4, 64) +
                                  w.field_varint(5, 64) + w.field_bytes(6, "Stars.tga")) for kind in kinds)
    return (w.field_bytes(1, name) + w.field_bytes(2, w.color(1, 1, 1)) + w.field_bytes(3, w.color(1, 1, 1)) +
            w.field_bytes(4, w.color(0, 0, 0)) + w.field_bytes(5, w.color(0, 0, 0)) + w.field_float(6, 0) +
            w.field_varint(7, 0) + maps)


def main():
    folder, count, length, materials = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    kinds = len(sys.argv) > 5 and sys.argv[5] == "kinds"
    os.makedirs(folder, exist_ok=True)
    for i in range(count):
        name = ("Night.Basic%05d" % i).ljust(length, "x")
        condition = KIND_SETS[i % len(KIND_SETS)] if kinds else ("Alpha", "Bump")
        with open(os.path.join(folder, "A%05d.xml" % i), "w") as out:
            out.write("<Effect><Name>%s</Name><Condition>%s</Condition></Effect>\n" %
                      (name, "".join("<Texture>%s</Texture>" % kind for kind in condition)))
    with open(os.path.join(HERE, "..", "..", "..", "engine", "data", "Scenes", "Night", "Night.scn"), "rb") as f:
        scene = f.read()
    scene += b"".join(w.field_bytes(2, material("StarsCopy%d" % i, 0, KIND_SETS[i % len(KIND_SETS)] if kinds
                                                 else ("Alpha",))) for i in range(materials))
    with open(os.path.join(folder, "Night.scn"), "wb") as out:
        out.write(scene)
    print("%d effect files of names of %d characters, scene %d bytes" % (count, length, len(scene)))


main()
