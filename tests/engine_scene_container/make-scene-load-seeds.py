#!/usr/bin/env python3
"""Writes the hostile scene files of the loader's cost and depth tests into
tools/fuzz/corpus/scene_load (or the folder given as the first argument): the
shapes a file can take to make a load deep, quadratic or large, each at the
smallest size that still shows its kind. The loader's tests build the same
shapes larger (SceneLoadTests.cpp, SceneFrameTests.cpp, KeyframeTests.cpp).

    python3 tests/engine_scene_container/make-scene-load-seeds.py
"""

import os
import random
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


def material(material_name, maps=()):
    # Scene.material = 2: white, with maps of (type name, texture names).
    body = field_bytes(1, material_name)
    body += b"".join(field_bytes(n, color(1, 1, 1)) for n in (2, 3, 4, 5))
    body += field_float(6, 1.0) + field_varint(7, 0)
    for type_name, textures in maps:
        body += field_bytes(9, field_bytes(1, type_name) + field_varint(3, 0) +
                            b"".join(field_bytes(6, t) for t in textures))
    return field_bytes(2, body)


def texture_image(image_name, data=b"\x89PNG"):
    # Scene.textureImage = 1
    return field_bytes(1, field_bytes(1, image_name) + field_bytes(2, data))


def camera(camera_name):
    # Scene.camera = 5: the identity as its projection.
    identity = [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]
    return field_bytes(5, field_bytes(1, object_properties(camera_name)) + field_bytes(2, matrix(identity)))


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


def names_past_the_bound():
    # One name of each kind the loader bounds, a byte past the 256 it takes,
    # beside the same kinds at the bound; and a light of 8,000 bytes.
    at, past = "A" * 256, "P" * 257
    out = texture_image(at) + texture_image(past)
    out += material(at, [("Diffuse", [at])]) + material(past)
    out += material("Maps", [(past, ["Tex.png"]), ("Diffuse", [past, "Tex.png"])])
    out += geom_object(at) + geom_object(past) + geom_object("Child", past) + geom_object("Kept", at)
    out += light("L" * 8000) + light("Lamp", [at, past])
    out += camera(past) + camera("Eye")
    return out + environment([past, at])


# libstdc++'s std::hash of a string on 64-bit builds: with m its multiplier,
# hash = (hash ^ mix(word)) * m for each 8-byte word. Two words whose mixed
# values differ only in the top bit leave hashes that differ only there, and
# an even number of such swaps cancels (tests/foundation/HashCollisions.h).
MASK = (1 << 64) - 1
MULTIPLIER = 0xC6A4A7935BD1E995
INVERSE = pow(MULTIPLIER, -1, 1 << 64)


def mix(word):
    product = word * MULTIPLIER & MASK
    return (product ^ product >> 47) * MULTIPLIER & MASK


def unmix(mixed):
    product = mixed * INVERSE & MASK
    return (product ^ product >> 47) * INVERSE & MASK


def colliding_names(count):
    rng = random.Random(35)
    alphabet = [c for c in range(256) if c > 0x20 and c != 0x2E]
    words = 1
    while 1 << (words - 1) < count:
        words += 1
    pairs = []
    while len(pairs) < words:
        first = bytes(rng.choice(alphabet) for _ in range(8))
        second = unmix(mix(int.from_bytes(first, "little")) ^ 1 << 63).to_bytes(8, "little")
        if all(c in alphabet for c in second):
            pairs.append((first, second))
    names = []
    for i in range(count):
        swaps = [(i >> w) & 1 for w in range(words - 1)]
        swaps.append(sum(swaps) % 2)
        names.append(b"".join(pairs[w][swap] for w, swap in enumerate(swaps)))
    return names


def names_of_one_hash(count):
    # Objects each below the next, a light excluding them all and the
    # environment leaving them all unlit: every table of the load's names.
    names = colliding_names(count)
    out = b"".join(geom_object(n, names[(i + 1) % count]) for i, n in enumerate(names))
    return out + light(b"Lamp", names) + environment(names)


def triangle_meshes(material_names):
    # One-triangle meshes (format 0x002: positions alone) in one mesh frame,
    # each naming its material.
    vertices = struct.pack("<9f", 0, 0, 0, 1, 0, 0, 0, 1, 0)
    indices = struct.pack("<3H", 0, 1, 2)
    meshes = b"".join(
        field_bytes(2, field_bytes(1, material_name) + field_varint(2, 0x002) + field_varint(3, 3) +
                    field_bytes(4, vertices) + field_varint(5, 3) + field_bytes(6, indices))
        for material_name in material_names)
    return field_bytes(3, field_varint(1, 0) + meshes)


def meshes_naming_missing_materials(count):
    # One object of meshes each naming a material of its own that the scene lacks.
    frame = triangle_meshes(name("Missing", i) for i in range(count))
    return field_bytes(3, field_bytes(1, object_properties("Litter")) + frame)


def mesh_material_names_past_the_bound():
    # Meshes naming a material at the bound and a byte past it, in an object
    # of two mesh frames whose second names a material of 60,000 bytes.
    at, past = "A" * 256, "P" * 257
    frames = triangle_meshes([at, past]) + triangle_meshes(["M" * 60000, at])
    return field_bytes(3, field_bytes(1, object_properties("Meshy")) + frames) + material(at)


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
    ("hostile-names-past-the-bound", names_past_the_bound(),
     "a name of each kind one byte past the bound, and a light of 8,000 bytes"),
    ("hostile-names-of-one-hash", names_of_one_hash(2048),
     "2,048 object names of one std::hash value, as parents and in exclusion lists"),
    ("hostile-meshes-naming-missing-materials", meshes_naming_missing_materials(10000),
     "10,000 meshes each naming a material the scene lacks"),
    ("hostile-mesh-material-names-past-the-bound", mesh_material_names_past_the_bound(),
     "meshes naming a material at the bound, a byte past it and 60,000 bytes past it"),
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
