#!/usr/bin/env python3
"""Writes the largest scene files of each kind that the scene file's bounds
admit, each the demo scene "Night" grown by one kind of part, for measuring
what a load makes the engine hold against the load's budget in the scene
viewer. Each file is written as FOLDER/KIND/Night.scn, to be mounted ahead
of the demo scene's own folder:

    python3 tests/engine_scene_container/make-largest-scenes.py FOLDER [KIND ...] [--count N]

--count N writes N parts of the kind instead of as many as the bounds admit
(N parts against 10 N show what one part costs). The kinds:
"""

import itertools
import os
import struct
import sys
import zlib

from scene_wire import color, field_bytes, field_float, field_varint

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
NIGHT = os.path.join(ROOT, "engine", "data", "Scenes", "Night", "Night.scn")

# The bounds of SceneFile.h.
MAX_BYTES = 64 * 1024 * 1024
MAX_RECORDS = 1280 * 1024
MAX_OBJECTS = 256 * 1024
MAX_MATERIALS = 16 * 1024
MAX_MESH_VERTICES = 65535

# ---------------------------------------------------------------------------
# The count of records, as the loader takes it before the parse: every
# message, string and byte string at every depth, and every field it keeps as
# unknown (the light's type among them); the schema's scalars and the
# matrix's packed values are none.

MESSAGE, BYTES, VALUE = "message", "bytes", "value"
SCHEMA = {
    "Scene": {1: ("TextureImage",), 2: ("Material",), 3: ("GeomObject",), 4: ("Light",), 5: ("Camera",),
              6: ("Environment",), 7: BYTES},
    "Environment": {1: ("Color",), 2: BYTES},
    "Material": {1: BYTES, 2: ("Color",), 3: ("Color",), 4: ("Color",), 5: ("Color",), 9: ("TextureMap",), 10: BYTES},
    "TextureMap": {1: BYTES, 6: BYTES, 7: BYTES},
    "TextureImage": {1: BYTES, 2: BYTES},
    "GeomObject": {1: ("ObjectProperties",), 3: ("MeshFrame",)},
    "Matrix": {1: VALUE},
    "ObjectProperties": {1: BYTES, 2: BYTES, 5: ("MatrixFrame",), 6: BYTES},
    "MatrixFrame": {2: ("Matrix",)},
    "MeshFrame": {2: ("Mesh",)},
    "Mesh": {1: BYTES, 4: BYTES, 6: BYTES, 7: ("Bone",), 8: BYTES},
    "Bone": {1: BYTES},
    "Light": {1: ("ObjectProperties",), 3: ("Color",), 4: ("Color",), 5: ("Color",), 13: BYTES},
    "Camera": {1: ("ObjectProperties",), 2: ("Matrix",)},
    "Color": {},
}
SCALARS = {
    "Material": (6, 7, 8), "TextureMap": (2, 3, 4, 5), "Matrix": (1,), "ObjectProperties": (3, 4),
    "MatrixFrame": (1,), "MeshFrame": (1,), "Mesh": (2, 3, 5), "Bone": (2,), "Light": tuple(range(6, 13)),
    "Color": (1, 2, 3, 4),
}


def read_varint(data, at):
    value = shift = 0
    while True:
        byte = data[at]
        at += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if not byte & 0x80:
            return value, at


def count_records(data, kind="Scene"):
    """(records, objects, materials) of a message of that kind."""
    records = objects = materials = 0
    at = 0
    while at < len(data):
        tag, at = read_varint(data, at)
        number, wire = tag >> 3, tag & 7
        if wire in (0, 1, 5):
            at = read_varint(data, at)[1] if wire == 0 else at + (8 if wire == 1 else 4)
            records += number not in SCALARS.get(kind, ())
            continue
        length, at = read_varint(data, at)
        body = data[at:at + length]
        at += length
        shape = SCHEMA[kind].get(number, BYTES)
        if shape == VALUE:
            continue
        records += 1
        if isinstance(shape, tuple):
            inner = count_records(body, shape[0])
            records += inner[0]
            if kind == "Scene":
                objects += shape[0] in ("GeomObject", "Light", "Camera")
                materials += shape[0] == "Material"
    return records, objects, materials


class Counts:
    """The bounds a file has left, counted part by part."""

    def __init__(self, data):
        self.records, self.objects, self.materials = count_records(data)
        self.bytes = len(data)

    def take(self, part, kind="Scene"):
        records, objects, materials = count_records(part, kind)
        if (self.records + records > MAX_RECORDS or self.objects + objects > MAX_OBJECTS or
                self.materials + materials > MAX_MATERIALS or self.bytes + len(part) > MAX_BYTES):
            return False
        self.records += records
        self.objects += objects
        self.materials += materials
        self.bytes += len(part)
        return True


# ---------------------------------------------------------------------------
# Records


def matrix(values):
    # Packed, as the parse takes them.
    return field_bytes(1, b"".join(struct.pack("<f", v) for v in values))


def translation(x, y, z):
    return [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1]


def object_properties(name, at=(0, 0, 0), frames=None):
    out = field_bytes(1, name)
    for time, values in frames or [(0, translation(*at))]:
        out += field_bytes(5, field_varint(1, time) + field_bytes(2, matrix(values)))
    return out


def quad(size):
    """Vertices (format 0x112: position, normal, one texture set) and indices."""
    h = size / 2
    corners = [(-h, h, 0, 0), (h, h, 1, 0), (h, -h, 1, 1), (-h, -h, 0, 1)]
    vertices = b"".join(struct.pack("<8f", x, y, 0, 0, 0, 1, u, v) for x, y, u, v in corners)
    return 4, vertices, struct.pack("<6H", 0, 1, 2, 0, 2, 3)


def grid(vertex_count):
    """A strip of quads up to `vertex_count` vertices (even), format 0x112."""
    columns = vertex_count // 2
    vertices = bytearray()
    for c in range(columns):
        for row in (0, 1):
            vertices += struct.pack("<8f", c * 0.01, row * 0.5, 0, 0, 0, 1, c / columns, row)
    indices = bytearray()
    for c in range(columns - 1):
        a, b = 2 * c, 2 * c + 2
        indices += struct.pack("<6H", a, b, b + 1, a, b + 1, a + 1)
    return 2 * columns, bytes(vertices), bytes(indices)


def mesh(material, shape, fvf=0x112):
    count, vertices, indices = shape
    out = field_bytes(1, material) if material is not None else b""
    return (out + field_varint(2, fvf) + field_varint(3, count) + field_bytes(4, vertices) +
            field_varint(5, len(indices) // 2) + field_bytes(6, indices))


def geom_object(name, meshes, at=(0, 0, 0)):
    frame = field_varint(1, 0) + b"".join(field_bytes(2, m) for m in meshes)
    return field_bytes(3, field_bytes(1, object_properties(name, at)) + field_bytes(3, frame))


def point_light(name, at, excluded=()):
    body = field_bytes(1, object_properties(name, at)) + field_varint(2, 0)
    body += field_bytes(3, color(0.2, 0.2, 0.3)) + field_bytes(4, color(0.2, 0.2, 0.3)) + field_bytes(5, color(0, 0, 0))
    body += field_float(6, 10) + field_float(8, 1) + b"".join(field_bytes(13, n) for n in excluded)
    return field_bytes(4, body)


def camera(name, at):
    projection = [1.3, 0, 0, 0, 0, 1.7, 0, 0, 0, 0, 1.0, 1, 0, 0, -1.0, 0]
    return field_bytes(5, field_bytes(1, object_properties(name, at)) + field_bytes(2, matrix(projection)))


def material(name, r, g, b, maps=b""):
    body = field_bytes(1, name)
    for number in (2, 3):
        body += field_bytes(number, color(r, g, b))
    body += field_bytes(4, color(0, 0, 0)) + field_bytes(5, color(0, 0, 0))
    return field_bytes(2, body + field_float(6, 1) + field_varint(7, 0) + maps)


def numbered(prefix, number):
    return "%s%07d" % (prefix, number)


def spot(i):
    """Places for many small parts: a field beside the cabin, in view."""
    return (-20 + (i % 400) * 0.1, -10 + (i // 400 % 400) * 0.1, 0.5)


# ---------------------------------------------------------------------------
# The kinds: each makes its part number i, appended to the demo scene until a
# bound or the count stops it.


def light_part(i):
    return point_light(numbered("Wisp", i), spot(i))


def exclusions_part(i):
    # A light excluding 10,000 names of objects the scene lacks.
    return point_light(numbered("Shade", i), spot(i), [numbered("Nowhere", k) for k in range(10000)])


def camera_part(i):
    return camera(numbered("Eye", i), spot(i))


def object_part(i):
    return geom_object(numbered("Pebble", i), [mesh("Rock", quad(0.08))], spot(i))


def meshes_part(i):
    # An object of a hundred quads.
    return geom_object(numbered("Gravel", i), [mesh("Rock", quad(0.05))] * 100, spot(i))


def implicit_material_part(i):
    # An object of a hundred quads, each naming a material of its own that the scene lacks.
    shapes = [mesh(numbered("Missing", i * 100 + k), quad(0.05)) for k in range(100)]
    return geom_object(numbered("Litter", i), shapes, spot(i))


def material_part(i):
    # A material drawn by a quad of its own.
    name = numbered("Paint", i)
    return material(name, (i % 7) / 7.0, (i % 11) / 11.0, (i % 13) / 13.0) + geom_object(
        numbered("Sample", i), [mesh(name, quad(0.08))], spot(i))


SLAB = grid(MAX_MESH_VERTICES - 1)


def vertices_part(i):
    # A mesh of the most vertices a mesh takes.
    return geom_object(numbered("Slab", i), [mesh("Rock", SLAB)], spot(i))


def mesh_frame_part(i):
    # An object of one mesh of 65,534 positions alone, in twenty frames.
    count, vertices, indices = SLAB
    positions = b"".join(vertices[k:k + 12] for k in range(0, len(vertices), 32))
    frame = mesh("Rock", (count, positions, indices), 0x002)
    frames = b"".join(field_bytes(3, field_varint(1, 100 * f) + field_bytes(2, frame)) for f in range(20))
    return field_bytes(3, field_bytes(1, object_properties(numbered("Flutter", i), spot(i))) + frames)


def keyframes_part(i):
    # A node of a hundred matrix frames.
    frames = [(33 * k, translation(*spot(i + k))) for k in range(100)]
    return field_bytes(3, field_bytes(1, object_properties(numbered("Drift", i), frames=frames)))


def png(r, g, b):
    """A PNG of one texel."""

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes([0, r, g, b]))) +
            chunk(b"IEND", b""))


def texture_part(i):
    # A material with a diffuse map of an image of its own, one texel asked
    # to be made at 1024 x 1024, drawn by a quad of its own.
    name = numbered("Print", i)
    image = field_bytes(1, name + ".png") + field_bytes(2, png(i % 256, 128, 255 - i % 256))
    diffuse = field_bytes(1, "Diffuse") + field_varint(3, 0) + field_varint(4, 1024) + field_varint(5, 1024)
    diffuse += field_bytes(6, name + ".png")
    return (field_bytes(1, image) + material(name, 1, 1, 1, field_bytes(9, diffuse)) +
            geom_object(numbered("Poster", i), [mesh(name, quad(0.08))], spot(i)))


KINDS = {
    "lights": (light_part, "point lights"),
    "exclusions": (exclusions_part, "lights each excluding 10,000 names"),
    "cameras": (camera_part, "cameras"),
    "objects": (object_part, "geometry objects of one quad each"),
    "meshes": (meshes_part, "objects of a hundred quads"),
    "implicit-materials": (implicit_material_part, "objects of a hundred quads each naming a material the scene lacks"),
    "materials": (material_part, "materials, each drawn by a quad of its own"),
    "vertices": (vertices_part, "meshes of 65,534 vertices"),
    "mesh-frames": (mesh_frame_part, "objects of a mesh of 65,534 vertices in twenty frames"),
    "keyframes": (keyframes_part, "nodes of a hundred matrix frames"),
    "textures": (texture_part, "materials each with an image of its own made at 1024 x 1024"),
}

__doc__ += "".join("    %-20s %s\n" % (name, what) for name, (_, what) in KINDS.items())


def build(kind, count=None):
    with open(NIGHT, "rb") as night:
        data = bytearray(night.read())
    counts = Counts(data)
    made = 0
    for i in itertools.count():
        if count is not None and made >= count:
            break
        part = KINDS[kind][0](i)
        if not counts.take(part):
            break
        data += part
        made += 1
    return bytes(data), made, counts


def main():
    arguments = sys.argv[1:]
    count = None
    if "--count" in arguments:
        at = arguments.index("--count")
        count = int(arguments[at + 1])
        del arguments[at:at + 2]
    if not arguments:
        sys.stderr.write(__doc__)
        return 1
    folder, kinds = arguments[0], arguments[1:] or list(KINDS)
    for kind in kinds:
        data, made, counts = build(kind, count)
        os.makedirs(os.path.join(folder, kind), exist_ok=True)
        with open(os.path.join(folder, kind, "Night.scn"), "wb") as out:
            out.write(data)
        print("%s: %d %s, %d bytes, %d records, %d objects, %d materials" %
              (kind, made, KINDS[kind][1], counts.bytes, counts.records, counts.objects, counts.materials))
    return 0


if __name__ == "__main__":
    sys.exit(main())
