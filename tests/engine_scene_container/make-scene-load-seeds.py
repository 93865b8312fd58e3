#!/usr/bin/env python3
"""Writes the hostile scene files of the loader's cost and depth tests into
tools/fuzz/corpus/scene_load (or the folder given as the first argument): the
shapes a file can take to make a load deep, quadratic or large, each at the
smallest size that still shows its kind. The loader's tests build the same
shapes larger (SceneLoadTests.cpp, SceneFrameTests.cpp, KeyframeTests.cpp), and
so does the scene viewer's hostile-data test (tests/engine_viewer), whose
cases of what records cost the engine (HostileScenes.cpp) these follow, each
within the fuzz targets' input size (tools/fuzz/limits.sh): the corpus replay
(SceneCorpusTests.cpp) runs them through the whole road a host runs.

    python3 tests/engine_scene_container/make-scene-load-seeds.py
"""

import os
import struct
import sys
import zlib

from scene_wire import color, field_bytes, field_float, field_varint

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

def field_bool(number, value):
    return field_varint(number, 1 if value else 0)


def matrix(values):
    return b"".join(field_float(1, v) for v in values)


IDENTITY = [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]


def translation(x, y, z):
    return IDENTITY[:12] + [x, y, z, 1]


# Turns the xy plane up into the xz plane, facing -y, and moves it; a camera
# placed so looks along +y.
def stood(x, y, z):
    return [1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, x, y, z, 1]


def object_properties(name, parent="", frames=(), end=None):
    out = field_bytes(1, name)
    if parent:
        out += field_bytes(2, parent)
    if end is not None:
        out += field_varint(4, end)
    for time, values in frames:
        out += field_bytes(5, field_varint(1, time) + field_bytes(2, matrix(values)))
    return out


def geom_object(name, parent="", frames=(), end=None, meshes=()):
    # Scene.geomObject = 3, GeomObject.object = 1, GeomObject.meshFrame = 3
    # (MeshFrame.time = 1, MeshFrame.mesh = 2)
    body = field_bytes(1, object_properties(name, parent, frames, end))
    if meshes:
        body += field_bytes(3, field_varint(1, 0) + b"".join(field_bytes(2, m) for m in meshes))
    return field_bytes(3, body)


def light(name, excluded=(), kind=0, rgb=(1, 1, 1), corner=False):
    # Scene.light = 4: a light (0 point, 1 spot, 2 directional) excluding the
    # named objects; in a corner, at (62, 62, 1) with a range of 5.
    frames = [(0, translation(62, 62, 1))] if corner else ()
    body = field_bytes(1, object_properties(name, frames=frames)) + field_varint(2, kind)
    body += field_bytes(3, color(*rgb)) + field_bytes(4, color(*rgb)) + field_bytes(5, color(0, 0, 0))
    if corner and kind != 2:
        body += field_float(6, 5) + field_float(8, 1)
    body += b"".join(field_bytes(13, n) for n in excluded)
    return field_bytes(4, body)


def texture_map(kind, textures, side=0):
    # TextureMap: typeName = 1, texCoordChannel = 3, width = 4, height = 5, texture = 6
    body = field_bytes(1, kind) + field_varint(3, 0)
    if side:
        body += field_varint(4, side) + field_varint(5, side)
    return body + b"".join(field_bytes(6, t) for t in textures)


def material(name, maps=()):
    # Scene.material = 2: grey, with the maps given.
    body = field_bytes(1, name) + field_bytes(2, color(0.5, 0.5, 0.5)) + field_bytes(3, color(0.5, 0.5, 0.5))
    body += field_bytes(4, color(0, 0, 0)) + field_bytes(5, color(0, 0, 0)) + field_float(6, 1) + field_bool(7, False)
    return field_bytes(2, body + b"".join(field_bytes(9, m) for m in maps))


def texture_image(name, data=b"\x89PNG"):
    # Scene.textureImage = 1
    return field_bytes(1, field_bytes(1, name) + field_bytes(2, data))


def camera(name, position):
    # Scene.camera = 5: looking along +y from the position, a vertical field of
    # view of 0.9 and an aspect of 1, as the demo scene's camera looks.
    look = stood(*position)
    near, far, f = 0.5, 400.0, 1 / 0.4831   # 1 / tan(0.45)
    projection = [f, 0, 0, 0, 0, f, 0, 0, 0, 0, far / (far - near), 1, 0, 0, -near * far / (far - near), 0]
    return field_bytes(5, field_bytes(1, object_properties(name, frames=[(0, look)])) +
                       field_bytes(2, matrix(projection)))


def mesh(positions, fvf=0x002, material_name=None, stride=None, bones=()):
    # Mesh: materialName = 1, vertexFormat = 2, numVertices = 3, vertices = 4,
    # numIndices = 5, indices = 6, bone = 7 (name = 1, index = 2). Each
    # position is packed into a vertex of `stride` bytes (zeros after it).
    stride = stride or 12
    vertices = b"".join(struct.pack("<3f", *p) + bytes(stride - 12) for p in positions)
    indices = b"".join(struct.pack("<H", i) for i in range(len(positions)))
    out = b""
    if material_name is not None:
        out += field_bytes(1, material_name)
    out += field_varint(2, fvf) + field_varint(3, len(positions)) + field_bytes(4, vertices)
    out += field_varint(5, len(positions)) + field_bytes(6, indices)
    return out + b"".join(field_bytes(7, field_bytes(1, b) + field_varint(2, i)) for i, b in enumerate(bones))


def png(width, height):
    # A black RGB PNG, compressed as tightly as deflate can.
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = (b"\0" + bytes(3 * width)) * height
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")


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


# What records cost the engine beyond their bytes: the cases of the viewer's
# hostile-data test (tests/engine_viewer/HostileScenes.cpp) at a fuzz input's
# size.

FVF_POSITION = 0x002
FVF_POSITION_NORMAL_TEXTURE = 0x112
FVF_SKINNED = 0x111C


def triangle(x, y, size=0.01):
    return [(x, y, 0), (x + size, y, 0), (x, y - size, 0)]


def quad(x, y, size=0.01):
    return triangle(x, y, size) + [(x + size, y, 0), (x + size, y - size, 0), (x, y - size, 0)]


def spread(i, step=0.012):
    return (i % 200) * step, (i // 200) * step


def long_names(length):
    # A light, a material (and an object in it), a camera, an object with a
    # parent, an exclusion and a bone, each named by `length` characters.
    name = "Z" * length
    out = light(name, corner=True) + light("L" + name[1:], kind=1, corner=True)
    out += light("D" + name[1:], kind=2, rgb=(0, 0, 0), corner=True) + material(name)
    out += geom_object("Quad", meshes=[mesh(quad(0, 0, 1), material_name=name)])
    out += camera("C" + name[1:], (0, -30, 5))
    out += geom_object("Child", "P" + name[1:], meshes=[mesh(triangle(0, 0), material_name="M" + name[1:])])
    out += light("Excluding", excluded=["E" + name[1:]], corner=True) + environment(["A" + name[1:]])
    skin = [(0, 0, 0), (1, 0, 0), (0, 1, 0)]
    vertices = [p for p in skin]
    out += geom_object("Skin", meshes=[mesh(vertices, FVF_SKINNED, "Skin", stride=28, bones=["B" + name[1:]])])
    return out


def maps_asking(kind, materials, side=4096, frames=1):
    # Materials with a map of the kind over images of their own of one black
    # pixel, asking for side x side texels, and a quad in each.
    out = b""
    image = png(1, 1)
    for i in range(materials):
        textures = [name("T", i * frames + f) + ".png" for f in range(frames)]
        out += b"".join(texture_image(t, image) for t in textures)
        out += material(name("M", i), [texture_map(kind, textures, side)])
        out += geom_object(name("Q", i), meshes=[mesh(quad(i * 0.1, 0), material_name=name("M", i))])
    return out


def own_huge_images(materials):
    out = b""
    image = png(4096, 4096)
    for i in range(materials):
        out += texture_image(name("T", i) + ".png", image)
        out += material(name("M", i), [texture_map("Diffuse", [name("T", i) + ".png"])])
    return out


def meshes_without_material(count):
    return geom_object("Heap", meshes=[mesh(triangle(*spread(i))) for i in range(count)])


def per_light_quads(count):
    # A material of a diffuse and a bump map is drawn once for each light.
    image = png(1, 1)
    out = texture_image("D.png", image) + texture_image("B.png", image)
    out += material("PerLight", [texture_map("Diffuse", ["D.png"]), texture_map("Bump", ["B.png"])])
    out += light("Lamp", rgb=(0, 0, 0), corner=True)
    stride = 32
    return out + geom_object("Heap", meshes=[mesh(quad(*spread(i)), FVF_POSITION_NORMAL_TEXTURE, "PerLight", stride)
                                             for i in range(count)])


def static_children(count):
    out = geom_object("Heap")
    return out + b"".join(geom_object(name("T", i), "Heap", meshes=[mesh(triangle(*spread(i)))]) for i in range(count))


def static_at_one_point(count):
    point = [(0, 0, 0)] * 3
    return b"".join(geom_object(name("T", i), meshes=[mesh(point)]) for i in range(count))


def many_bones(count, per_mesh=250):
    out = b"".join(geom_object(name("B", i)) for i in range(count))
    skin = [(0, 0, 0), (1, 0, 0), (0, 1, 0)]
    tables = [[name("B", b) for b in range(first, min(count, first + per_mesh))] for first in range(0, count, per_mesh)]
    meshes = [mesh(skin, FVF_SKINNED, "Skin", stride=28, bones=table) for table in tables]
    return out + geom_object("Skin", meshes=meshes)


def vertex_formats(count):
    # Position and eight texture sets, each of one of four sizes (bits 16 to
    # 31): a format of its own for each triangle, and a pool of buffers.
    sizes = {0: 8, 1: 12, 2: 16, 3: 4}
    meshes = []
    for i in range(count):
        stride = 12 + sum(sizes[(i >> (2 * s)) & 3] for s in range(8))
        meshes.append(mesh(triangle(*spread(i)), FVF_POSITION | 0x800 | (i << 16), "", stride))
    return geom_object("Heap", meshes=meshes)


def many_lights(count):
    return b"".join(light(name("W", i), kind=i % 3, rgb=(0, 0, 0), corner=True) for i in range(count))


def pick_crowd(count):
    # A camera, and quads in a line from it, the farthest first, each as large
    # as its distance makes a few pixels: one click on the line hits them all,
    # each nearer than the last.
    out = camera("Eye", (0, -30, 5))
    for i in range(count):
        distance = 380.0 - i * (360.0 / count)
        size = distance * 0.04
        out += geom_object(name("P", i), frames=[(0, stood(0, -30 + distance, 5))],
                           meshes=[mesh(quad(-size / 2, size / 2, size))])
    return out


def long_name_repeated(count, length):
    return b"".join(geom_object("Z" * length, meshes=[mesh(triangle(0, 0))]) for _ in range(count))


# Names that libstdc++'s string hash (std::_Hash_bytes, MurmurHash2-style on
# 64-bit words) cannot tell apart, whatever its seed: made of 8-byte blocks,
# each one of a pair whose mixed values differ only in the top bit, with the
# second of the pair an even number of times (tests/engine_viewer/
# CollidingNames.h says why).
MASK = (1 << 64) - 1
MUL = (0xc6a4a793 << 32) + 0x5bd1e995
INVERSE = pow(MUL, -1, 1 << 64)


def shift_mix(v):
    return v ^ (v >> 47)


def mix(block):
    return shift_mix((block * MUL) & MASK) * MUL & MASK


def unmix(mixed):
    return shift_mix((mixed * INVERSE) & MASK) * INVERSE & MASK


def hash_bytes(data, seed=0xc70f6907):
    # std::_Hash_bytes of a 64-bit size_t.
    length = len(data)
    state = (seed ^ (length * MUL)) & MASK
    aligned = length & ~7
    for at in range(0, aligned, 8):
        state = ((state ^ mix(int.from_bytes(data[at:at + 8], "little"))) * MUL) & MASK
    if length & 7:
        state = ((state ^ int.from_bytes(data[aligned:], "little")) * MUL) & MASK
    state = shift_mix(state) * MUL & MASK
    return shift_mix(state)


def is_name_byte(c):
    return c >= 0x80 or chr(c).isalnum()


def block_pair():
    alphabet = bytes(c for c in range(1, 256) if is_name_byte(c))
    number = 1
    while True:
        # Blocks drawn by the same sequence as CollidingNames.cpp draws them.
        rest = mix((number * 0x9e3779b97f4a7c15) & MASK)
        first = bytearray(8)
        for at in range(8):
            first[at] = alphabet[(rest & 0xFF) % len(alphabet)]
            rest >>= 8
        second = unmix(mix(int.from_bytes(first, "little")) ^ (1 << 63)).to_bytes(8, "little")
        if all(is_name_byte(c) for c in second):
            return bytes(first), second
        number += 1


def colliding_names(count, head=b""):
    first, second = block_pair()
    free = max(1, (count - 1).bit_length())
    names = []
    for index in range(count):
        blocks = [second if (index >> b) & 1 else first for b in range(free)]
        blocks.append(second if bin(index).count("1") % 2 else first)
        names.append(head + b"".join(blocks))
    for seed in (0xc70f6907, 0x9e3779b97f4a7c15):
        assert len({hash_bytes(n, seed) for n in names}) == 1
    return names


def colliding_objects(count):
    return b"".join(geom_object(n) for n in colliding_names(count))


def colliding_exclusions(count):
    return environment(colliding_names(count))


def colliding_lights(count):
    # Light names are the load's nodes' names, and the tuning tree's branches;
    # a first block of 8 bytes leaves the state the same for all of them.
    return b"".join(light(n, rgb=(0, 0, 0), corner=True) for n in colliding_names(count, b"WispWisp"))


def names_past_the_bound():
    # One name of each kind the loader bounds, a byte past the 256 it takes,
    # beside the same kinds at the bound; and a light of 8,000 bytes.
    at, past = "A" * 256, "P" * 257
    out = texture_image(at) + texture_image(past)
    out += material(at, [texture_map("Diffuse", [at])]) + material(past)
    out += material("Maps", [texture_map(past, ["Tex.png"]), texture_map("Diffuse", [past, "Tex.png"])])
    out += geom_object(at) + geom_object(past) + geom_object("Child", past) + geom_object("Kept", at)
    out += light("L" * 8000) + light("Lamp", [at, past])
    out += camera(past, (0, -30, 5)) + camera("Eye", (0, -30, 5))
    return out + environment([past, at])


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
    # One object of one-triangle meshes, each naming a material of its own
    # that the scene lacks.
    return geom_object("Litter", meshes=[mesh([(0, 0, 0), (1, 0, 0), (0, 1, 0)], material_name=name("Missing", i)) for i in range(count)])


def mesh_material_names_past_the_bound():
    # Meshes naming a material at the bound and a byte past it, in an object
    # of two mesh frames whose second names a material of 60,000 bytes.
    at, past = "A" * 256, "P" * 257
    frames = triangle_meshes([at, past]) + triangle_meshes(["M" * 60000, at])
    return field_bytes(3, field_bytes(1, object_properties("Meshy")) + frames) + material(at)


def metadata_of_tiny_values(nodes, values):
    # Nodes (ObjectProperties.metadata = 6) and materials (Material.metadata =
    # 10) whose metadata is an array of empty objects: each 3 bytes of text
    # builds about a hundred bytes.
    text = b"[" + b",".join([b"{}"] * values) + b"]"
    out = b""
    for i in range(nodes):
        out += field_bytes(3, field_bytes(1, field_bytes(1, name("M", i)) + field_bytes(6, text)))
        out += field_bytes(2, field_bytes(1, name("P", i)) + field_bytes(10, text))
    return out


def environment_of_long_names(count):
    # The environment's list of names at the name bound, of no object.
    return environment([("E" * 250 + name("E", i)).encode()[:256] for i in range(count)])


def missing_texture_listed(materials, times):
    # Materials whose one map lists one missing texture file again and again.
    return b"".join(material(name("M", i), [texture_map("Diffuse", ["L"] * times)]) for i in range(materials))


def missing_texture_names(materials, per_map):
    # Materials whose one map lists texture files of names of their own, none there.
    return b"".join(material(name("M", i), [texture_map("Diffuse", ["%x" % (i * per_map + t)
                                                                    for t in range(per_map)])])
                    for i in range(materials))


def images_for_tiny_textures(count):
    # Materials with images of their own of 4096 x 4096, each asked as 1 x 1.
    out = b""
    image = png(4096, 4096)
    for i in range(count):
        out += texture_image(name("T", i), image)
        out += material(name("M", i), [texture_map("Diffuse", [name("T", i)], 1)])
    return out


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
    ("hostile-names-of-8000-characters", long_names(8000),
     "lights of each kind, a material, a camera, a parent, an exclusion and a bone named by 8,000 characters"),
    ("hostile-long-name-repeated", long_name_repeated(30, 30000),
     "30 objects sharing one name of 30,000 characters"),
    ("hostile-environment-maps-asking-huge-cubes", maps_asking("Environment", 3),
     "3 environment maps of a 1 x 1 PNG asking for 4096 x 4096: 1.1 GiB of cubes"),
    ("hostile-diffuse-maps-asking-huge-sizes", maps_asking("Diffuse", 17),
     "17 diffuse maps of a 1 x 1 PNG asking for 4096 x 4096: 1.06 GiB"),
    ("hostile-light-maps-asking-huge-sizes", maps_asking("Light", 17),
     "17 light maps of a 1 x 1 PNG asking for 4096 x 4096: 1.06 GiB"),
    ("hostile-materials-of-own-huge-images", own_huge_images(17),
     "17 materials, each with its own PNG of 4096 x 4096: 1.06 GiB"),
    ("hostile-meshes-without-material", meshes_without_material(17000),
     "one object of 17,000 triangles naming no material, each given one of its own"),
    ("hostile-per-light-quads", per_light_quads(4400),
     "one object of 4,400 quads of a per-light material"),
    ("hostile-static-children", static_children(13000),
     "a node of 13,000 static child triangles"),
    ("hostile-static-objects-at-one-point", static_at_one_point(14000),
     "14,000 static triangles at one point"),
    ("hostile-bones", many_bones(40000),
     "40,000 bones of skinned meshes"),
    ("hostile-vertex-formats", vertex_formats(3400),
     "3,400 triangles, each in a vertex format of its own"),
    ("hostile-lights", many_lights(5800),
     "5,800 lights of the three kinds"),
    ("hostile-pick-crowd", pick_crowd(5000),
     "a click over 5,000 objects in a line, the farthest first"),
    ("hostile-colliding-object-names", colliding_objects(8000),
     "8,000 object names alike to the runtime's string hash"),
    ("hostile-colliding-exclusions", colliding_exclusions(8000),
     "the environment excluding 8,000 names alike to the runtime's string hash"),
    ("hostile-colliding-light-names", colliding_lights(3600),
     "3,600 light names alike to the runtime's string hash"),
    ("hostile-names-past-the-bound", names_past_the_bound(),
     "a name of each kind one byte past the bound, and a light of 8,000 bytes"),
    ("hostile-names-of-one-hash", names_of_one_hash(2048),
     "2,048 object names of one std::hash value, as parents and in exclusion lists"),
    ("hostile-meshes-naming-missing-materials", meshes_naming_missing_materials(10000),
     "10,000 meshes each naming a material the scene lacks"),
    ("hostile-mesh-material-names-past-the-bound", mesh_material_names_past_the_bound(),
     "meshes naming a material at the bound, a byte past it and 60,000 bytes past it"),
    ("hostile-metadata-of-tiny-values", metadata_of_tiny_values(10, 16000),
     "10 objects and 10 materials whose metadata holds 16,000 empty objects each"),
    ("hostile-environment-of-long-names", environment_of_long_names(3800),
     "the environment excluding 3,800 names of 256 bytes"),
    ("hostile-missing-texture-listed-by-one-map", missing_texture_listed(1, 300000),
     "one map listing a missing texture 300,000 times"),
    ("hostile-missing-texture-listed-by-many-maps", missing_texture_listed(300, 1000),
     "300 maps each listing one missing texture 1,000 times"),
    ("hostile-missing-texture-names", missing_texture_names(100, 1000),
     "100 maps each listing 1,000 missing textures of their own"),
    ("hostile-images-decoded-for-tiny-textures", images_for_tiny_textures(16),
     "16 images of their own of 4096 x 4096, each asked as a 1 x 1 texture"),
]

# The scene_load target's inputs (tools/fuzz/limits.sh).
MAX_INPUT_BYTES = 1 << 20


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "tools", "fuzz", "corpus", "scene_load")
    os.makedirs(folder, exist_ok=True)
    for file_name, data, what in FILES:
        assert len(data) <= MAX_INPUT_BYTES, file_name
        with open(os.path.join(folder, file_name), "wb") as out:
            out.write(data)
        print("%s: %d bytes, %s" % (file_name, len(data), what))


if __name__ == "__main__":
    main()
