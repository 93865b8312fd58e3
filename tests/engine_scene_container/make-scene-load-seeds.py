#!/usr/bin/env python3
"""Writes the hostile scene files of the loader's cost and depth tests into
tools/fuzz/corpus/scene_load (or the folder given as the first argument): the
shapes a file can take to make a load deep, quadratic or large, each at the
smallest size that still shows its kind. The loader's tests build the same
shapes larger (SceneLoadTests.cpp, SceneFrameTests.cpp, KeyframeTests.cpp).

    python3 tests/engine_scene_container/make-scene-load-seeds.py
"""

import os
import struct
import sys

from scene_wire import color, field_bytes, field_float, field_varint

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

def matrix(values):
    return b"".join(field_float(1, v) for v in values)


def object_properties(name, parent="", frames=(), end=None):
    out = field_bytes(1, name)
    if parent:
        out += field_bytes(2, parent)
    if end is not None:
        out += field_varint(4, end)
    for time, values in frames:
        out += field_bytes(5, field_varint(1, time) + field_bytes(2, matrix(values)))
    return out


def geom_object(name, parent="", frames=(), end=None):
    # Scene.geomObject = 3, GeomObject.object = 1
    return field_bytes(3, field_bytes(1, object_properties(name, parent, frames, end)))


def light(name, excluded=()):
    # Scene.light = 4: a point light, white, excluding the named objects.
    body = field_bytes(1, object_properties(name)) + field_varint(2, 0)
    body += field_bytes(3, color(1, 1, 1)) + field_bytes(4, color(1, 1, 1)) + field_bytes(5, color(0, 0, 0))
    body += b"".join(field_bytes(13, n) for n in excluded)
    return field_bytes(4, body)


def environment(excluded):
    # Scene.environment = 6, with an ambient colour so the list counts.
    body = field_bytes(1, color(0.2, 0.2, 0.2)) + b"".join(field_bytes(2, n) for n in excluded)
    return field_bytes(6, body)


def name(prefix, number):
    return "%s%05d" % (prefix, number)


def deep_chain(count):
    return b"".join(geom_object(name("C", i), name("C", i - 1) if i else "") for i in range(count))


def excluded_by_lights(objects, lights):
    out = b"".join(geom_object(name("O", i)) for i in range(objects))
    names = [name("O", i) for i in range(objects)]
    return out + b"".join(light(name("L", j), names) for j in range(lights))


def unlit_by_environment(objects):
    names = [name("O", i) for i in range(objects)]
    return b"".join(geom_object(n) for n in names) + environment(reversed(names))


def lights_excluding_one(lights):
    return geom_object("Ground") + b"".join(light(name("L", j), ["Ground"]) for j in range(lights))


def long_keyframe_spans(objects):
    # Matrices without values: the identity, and the smallest frames.
    frames = [(0, []), (1, []), (1048000, [])]
    return b"".join(geom_object(name("K", i), "", frames, 1048000) for i in range(objects))


def one_name(count):
    return b"".join(geom_object("Twin") for _ in range(count))


def meshes_naming_missing_materials(count):
    # One object of one-triangle meshes (format 0x002: positions alone), each
    # naming a material of its own that the scene lacks.
    vertices = struct.pack("<9f", 0, 0, 0, 1, 0, 0, 0, 1, 0)
    indices = struct.pack("<3H", 0, 1, 2)
    meshes = b"".join(
        field_bytes(2, field_bytes(1, name("Missing", i)) + field_varint(2, 0x002) + field_varint(3, 3) +
                    field_bytes(4, vertices) + field_varint(5, 3) + field_bytes(6, indices))
        for i in range(count))
    frame = field_bytes(3, field_varint(1, 0) + meshes)
    return field_bytes(3, field_bytes(1, object_properties("Litter")) + frame)


FILES = [
    ("hostile-chain-past-the-depth-bound", deep_chain(12000),
     "a chain of 12,000 parents: 11,744 refused with the first past level 256"),
    ("hostile-light-exclusion-lists", excluded_by_lights(8000, 2),
     "8,000 objects that each of two lights excludes"),
    ("hostile-environment-exclusion-list", unlit_by_environment(12000),
     "12,000 objects the environment leaves unlit, listed in reverse"),
    ("hostile-lights-excluding-the-ground", lights_excluding_one(1000),
     "1,000 lights that each exclude the ground"),
    ("hostile-keyframe-spans", long_keyframe_spans(800),
     "800 nodes with frames at 0, 1 and 1,048,000 ms: a million ticks each"),
    ("hostile-objects-of-one-name", one_name(6000),
     "6,000 objects of one name"),
    ("hostile-meshes-naming-missing-materials", meshes_naming_missing_materials(10000),
     "10,000 meshes each naming a material the scene lacks"),
]


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "tools", "fuzz", "corpus", "scene_load")
    os.makedirs(folder, exist_ok=True)
    for file_name, data, what in FILES:
        with open(os.path.join(folder, file_name), "wb") as out:
            out.write(data)
        print("%s: %d bytes, %s" % (file_name, len(data), what))


if __name__ == "__main__":
    main()
