#!/usr/bin/env python3
"""Writes K plain effect files of M MiB each (a small technique and a
comment), each asking for a set of maps of its own, and the Night scene with K
more materials, each with the maps of one of them:

  make-chosen-effects.py FOLDER K M [same]

Every file is chosen by one material, so each is read whole and built; with
"same" there is one file, and K materials choose it. Run the
viewer with FOLDER as its first --data folder."""

import itertools
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "engine_scene_container"))
import scene_wire as w  # noqa: E402

KINDS = ["Diffuse", "Diffuse2", "Diffuse3", "Bump", "Environment", "Alpha", "Light"]


def kind_sets():
    for size in range(1, len(KINDS) + 1):
        for kinds in itertools.combinations(KINDS, size):
            yield kinds


def material(name, kinds):
    maps = b"".join(w.field_bytes(9, w.field_bytes(1, kind) + w.field_varint(3, 0) + w.field_varint(4, 64) +
                                  w.field_varint(5, 64) + w.field_bytes(6, "Stars.tga")) for kind in kinds)
    return (w.field_bytes(1, name) + w.field_bytes(2, w.color(1, 1, 1)) + w.field_bytes(3, w.color(1, 1, 1)) +
            w.field_bytes(4, w.color(0, 0, 0)) + w.field_bytes(5, w.color(0, 0, 0)) + w.field_float(6, 0) +
            w.field_varint(7, 0) + maps)


def main():
    folder, count, mib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    same = len(sys.argv) > 4 and sys.argv[4] == "same"
    os.makedirs(folder, exist_ok=True)
    pad = "<!--" + "a" * ((mib << 20) - 1024) + "-->\n"
    materials = []
    for i, kinds in zip(range(count), kind_sets()):
        if same and i:
            materials.append(material("Chosen%d" % i, ("Diffuse",)))
            continue
        condition = "".join("<Texture>%s</Texture>" % kind for kind in kinds)
        with open(os.path.join(folder, "Chosen%04d.xml" % i), "w") as out:
            out.write("<Effect><Name>Night.BasicChosen%d</Name><Condition>%s</Condition>\n"
                      "<Technique><Name>T</Name><Pass/></Technique>\n%s</Effect>\n" % (i, condition, pad))
        materials.append(material("Chosen%d" % i, kinds))
    with open(os.path.join(HERE, "..", "..", "..", "engine", "data", "Scenes", "Night", "Night.scn"), "rb") as f:
        scene = f.read()
    scene += b"".join(w.field_bytes(2, m) for m in materials)
    with open(os.path.join(folder, "Night.scn"), "wb") as out:
        out.write(scene)
    print("%d effect files of %d MiB, %d materials, scene %d bytes" %
          (1 if same else len(materials), mib, len(materials), len(scene)))


main()
