#!/usr/bin/env python3
"""Makes the product's movie, resources/Veloran.swf: a calm night scene.

A compressed (CWS) version-9 movie with a 1680 x 1050 stage at 30 frames per
second and one frame on its main time line; everything that moves lives in
sprites with their own time lines of different lengths, so the scene never
repeats in step: twinkling stars, a moon whose halo breathes, drifting mist,
a shimmering reflection on the lake, fireflies and now and then a shooting star.

Only the standard library is used. The output is deterministic:
    tools/make-movie.py [output path]
"""

import math
import random
import struct
import sys
import zlib
from pathlib import Path

STAGE_W, STAGE_H = 1680, 1050
NIGHT = '#050a22'  # the background colour: the sky overhead
FPS = 30
TWIPS = 20


# ---------------------------------------------------------------- bit writing

class Bits:
    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.n = 0

    def ubits(self, value, bits):
        for i in range(bits - 1, -1, -1):
            self.acc = (self.acc << 1) | ((value >> i) & 1)
            self.n += 1
            if self.n == 8:
                self.out.append(self.acc)
                self.acc = 0
                self.n = 0

    def sbits(self, value, bits):
        self.ubits(value & ((1 << bits) - 1), bits)

    def align(self):
        if self.n:
            self.ubits(0, 8 - self.n)

    def u8(self, v):
        self.align()
        self.out.append(v & 0xFF)

    def u16(self, v):
        self.align()
        self.out += struct.pack('<H', v & 0xFFFF)

    def u32(self, v):
        self.align()
        self.out += struct.pack('<I', v & 0xFFFFFFFF)

    def raw(self, data):
        self.align()
        self.out += data

    def data(self):
        self.align()
        return bytes(self.out)


def sbits_needed(*values):
    bits = 1
    for v in values:
        while not (-(1 << (bits - 1)) <= v < (1 << (bits - 1))):
            bits += 1
    return bits


def write_rect(w, x0, x1, y0, y1):
    w.align()
    bits = sbits_needed(x0, x1, y0, y1)
    w.ubits(bits, 5)
    for v in (x0, x1, y0, y1):
        w.sbits(v, bits)
    w.align()


class Matrix:
    """x' = a x + c y + tx, y' = b x + d y + ty; translation in pixels."""

    def __init__(self, a=1.0, b=0.0, c=0.0, d=1.0, tx=0.0, ty=0.0):
        self.a, self.b, self.c, self.d, self.tx, self.ty = a, b, c, d, tx, ty

    @staticmethod
    def place(x, y, scale=1.0, sy=None, angle=0.0):
        sy = scale if sy is None else sy
        ca, sa = math.cos(angle), math.sin(angle)
        return Matrix(scale * ca, scale * sa, -sy * sa, sy * ca, x, y)

    def write(self, w):
        w.align()
        a, b, c, d = (int(round(v * 65536)) for v in (self.a, self.b, self.c, self.d))
        has_scale = a != 65536 or d != 65536
        w.ubits(has_scale, 1)
        if has_scale:
            bits = sbits_needed(a, d)
            w.ubits(bits, 5)
            w.sbits(a, bits)
            w.sbits(d, bits)
        has_rotate = b != 0 or c != 0
        w.ubits(has_rotate, 1)
        if has_rotate:
            bits = sbits_needed(b, c)
            w.ubits(bits, 5)
            w.sbits(b, bits)
            w.sbits(c, bits)
        tx, ty = int(round(self.tx * TWIPS)), int(round(self.ty * TWIPS))
        bits = sbits_needed(tx, ty)
        w.ubits(bits, 5)
        w.sbits(tx, bits)
        w.sbits(ty, bits)
        w.align()


def write_cxform(w, mult=(1, 1, 1, 1), add=(0, 0, 0, 0)):
    w.align()
    m = [int(round(v * 256)) for v in mult]
    a = [int(round(v)) for v in add]
    has_add = any(a)
    has_mult = any(v != 256 for v in m)
    w.ubits(has_add, 1)
    w.ubits(has_mult, 1)
    bits = sbits_needed(*(m if has_mult else []), *(a if has_add else []))
    w.ubits(bits, 4)
    if has_mult:
        for v in m:
            w.sbits(v, bits)
    if has_add:
        for v in a:
            w.sbits(v, bits)
    w.align()


def tag(code, body):
    if len(body) < 0x3F:
        return struct.pack('<H', (code << 6) | len(body)) + body
    return struct.pack('<HI', (code << 6) | 0x3F, len(body)) + body


# ---------------------------------------------------------------- shapes

def rgba(hex_colour, alpha=1.0):
    v = int(hex_colour.lstrip('#'), 16)
    return ((v >> 16) & 255, (v >> 8) & 255, v & 255, int(round(alpha * 255)))


class Fill:
    @staticmethod
    def solid(colour):
        return ('solid', colour)

    @staticmethod
    def linear(x0, y0, x1, y1, stops):
        """Stops (ratio 0..1, colour) from (x0, y0) to (x1, y1), pixels."""
        length = math.hypot(x1 - x0, y1 - y0)
        angle = math.atan2(y1 - y0, x1 - x0)
        s = length * TWIPS / 32768.0
        m = Matrix.place((x0 + x1) / 2, (y0 + y1) / 2, s, s, angle)
        return ('linear', m, stops)

    @staticmethod
    def radial(cx, cy, rx, ry, stops, focal=0.0):
        m = Matrix.place(cx, cy, rx * TWIPS / 16384.0, ry * TWIPS / 16384.0)
        return ('radial', m, stops, focal)


class Shape:
    """A DefineShape4 record; path coordinates in pixels."""

    def __init__(self):
        self.fills = []
        self.lines = []
        self.ops = []
        self.bounds = [1e9, -1e9, 1e9, -1e9]

    def fill(self, style):
        self.fills.append(style)
        return len(self.fills)

    def line(self, width, colour):
        self.lines.append((width, colour))
        return len(self.lines)

    def _fill_bits(self):
        return max(1, len(self.fills).bit_length())

    def _line_bits(self):
        return max(1, len(self.lines).bit_length())

    def _grow(self, x, y, margin=0):
        b = self.bounds
        b[0], b[1] = min(b[0], x - margin), max(b[1], x + margin)
        b[2], b[3] = min(b[2], y - margin), max(b[3], y + margin)

    def move(self, x, y, fill0=0, fill1=0, line=0):
        self.ops.append(('move', x, y, fill0, fill1, line))
        self._grow(x, y)

    def line_to(self, x, y):
        self.ops.append(('line', x, y))
        self._grow(x, y)

    def curve_to(self, cx, cy, x, y):
        self.ops.append(('curve', cx, cy, x, y))
        self._grow(cx, cy)
        self._grow(x, y)

    def _encode(self, r):
        """The shape records; style indices need every style known first."""
        px = py = 0
        for op in self.ops:
            if op[0] == 'move':
                _, x, y, fill0, fill1, line = op
                tx, ty = int(round(x * TWIPS)), int(round(y * TWIPS))
                r.ubits(0, 1)
                r.ubits(0, 1)  # new styles
                r.ubits(1, 1)  # line
                r.ubits(1, 1)  # fill 1
                r.ubits(1, 1)  # fill 0
                r.ubits(1, 1)  # move
                bits = sbits_needed(tx, ty)
                r.ubits(bits, 5)
                r.sbits(tx, bits)
                r.sbits(ty, bits)
                r.ubits(fill0, self._fill_bits())
                r.ubits(fill1, self._fill_bits())
                r.ubits(line, self._line_bits())
                px, py = tx, ty
            elif op[0] == 'line':
                tx, ty = int(round(op[1] * TWIPS)), int(round(op[2] * TWIPS))
                dx, dy = tx - px, ty - py
                if dx == 0 and dy == 0:
                    continue
                bits = max(2, sbits_needed(dx, dy))
                r.ubits(1, 1)
                r.ubits(1, 1)
                r.ubits(bits - 2, 4)
                r.ubits(1, 1)
                r.sbits(dx, bits)
                r.sbits(dy, bits)
                px, py = tx, ty
            else:
                tcx, tcy = int(round(op[1] * TWIPS)), int(round(op[2] * TWIPS))
                tx, ty = int(round(op[3] * TWIPS)), int(round(op[4] * TWIPS))
                d = (tcx - px, tcy - py, tx - tcx, ty - tcy)
                bits = max(2, sbits_needed(*d))
                r.ubits(1, 1)
                r.ubits(0, 1)
                r.ubits(bits - 2, 4)
                for v in d:
                    r.sbits(v, bits)
                px, py = tx, ty
        r.ubits(0, 6)  # end of shape

    def ellipse(self, cx, cy, rx, ry, fill):
        k = 1 / math.cos(math.pi / 8)
        self.move(cx + rx, cy, 0, fill)
        for i in range(1, 9):
            a0 = (i - 0.5) * math.pi / 4
            a1 = i * math.pi / 4
            self.curve_to(cx + rx * k * math.cos(a0), cy + ry * k * math.sin(a0),
                          cx + rx * math.cos(a1), cy + ry * math.sin(a1))

    def polygon(self, points, fill):
        self.move(points[0][0], points[0][1], 0, fill)
        for x, y in points[1:]:
            self.line_to(x, y)
        self.line_to(points[0][0], points[0][1])

    def rect(self, x0, y0, x1, y1, fill):
        self.polygon([(x0, y0), (x1, y0), (x1, y1), (x0, y1)], fill)

    def smooth_outline(self, points, fill):
        """A closed outline through the midpoints of the points, curving at them."""
        n = len(points)
        mids = [((points[i][0] + points[(i + 1) % n][0]) / 2, (points[i][1] + points[(i + 1) % n][1]) / 2)
                for i in range(n)]
        self.move(mids[-1][0], mids[-1][1], 0, fill)
        for i in range(n):
            self.curve_to(points[i][0], points[i][1], mids[i][0], mids[i][1])

    def follow(self, path, reverse=False):
        """Continues the current outline along a path made by ridge_path, either way."""
        start, segments = path
        if not reverse:
            for segment in segments:
                if segment[0] == 'line':
                    self.line_to(*segment[1])
                else:
                    self.curve_to(*segment[1], *segment[2])
            return
        ends = [start] + [segment[-1] for segment in segments]
        for k in range(len(segments) - 1, -1, -1):
            segment = segments[k]
            if segment[0] == 'line':
                self.line_to(*ends[k])
            else:
                self.curve_to(*segment[1], *ends[k])

    def _write_fill(self, w, style):
        kind = style[0]
        if kind == 'solid':
            w.u8(0x00)
            w.raw(bytes(style[1]))
        else:
            focal = kind == 'radial' and style[3] != 0
            w.u8({'linear': 0x10, 'radial': 0x13 if focal else 0x12}[kind])
            style[1].write(w)
            stops = style[2]
            w.align()
            w.ubits(0, 2)  # pad
            w.ubits(0, 2)  # normal RGB interpolation
            w.ubits(len(stops), 4)
            for ratio, colour in stops:
                w.u8(int(round(ratio * 255)))
                w.raw(bytes(colour))
            if focal:
                w.u16(int(round(style[3] * 256)) & 0xFFFF)

    def define(self, char_id):
        w = Bits()
        w.u16(char_id)
        margin = max([lw for lw, _ in self.lines] + [0]) / 2 + 2
        b = [int(round(v * TWIPS)) for v in (self.bounds[0] - margin, self.bounds[1] + margin,
                                              self.bounds[2] - margin, self.bounds[3] + margin)]
        write_rect(w, *b)
        write_rect(w, *b)
        w.u8(0)  # even-odd fills, no stroke scaling flags
        w.u8(len(self.fills))
        for style in self.fills:
            self._write_fill(w, style)
        w.u8(len(self.lines))
        for width, colour in self.lines:
            w.u16(int(round(width * TWIPS)))
            w.u8(0)  # round caps and joins, no fill
            w.u8(0)
            w.raw(bytes(colour))
        w.align()
        w.ubits(self._fill_bits(), 4)
        w.ubits(self._line_bits(), 4)
        self._encode(w)
        return tag(83, w.data())


# ---------------------------------------------------------------- display list

def place(depth, char_id=None, matrix=None, mult=None, add=None, move=False, blend=None):
    w = Bits()
    has_cx = mult is not None or add is not None
    flags = (0x01 if move else 0) | (0x02 if char_id else 0) | (0x04 if matrix else 0) | (0x08 if has_cx else 0)
    if blend is not None:
        w.u8(flags)
        w.u8(0x02)  # blend mode follows
    else:
        w.u8(flags)
    w.u16(depth)
    if char_id:
        w.u16(char_id)
    if matrix:
        matrix.write(w)
    if has_cx:
        write_cxform(w, mult or (1, 1, 1, 1), add or (0, 0, 0, 0))
    if blend is not None:
        w.u8(blend)
        return tag(70, w.data())
    return tag(26, w.data())


def remove(depth):
    return tag(28, struct.pack('<H', depth))


SHOW_FRAME = tag(1, b'')
END = tag(0, b'')
BLEND_ADD = 8


class Movie:
    def __init__(self):
        self.tags = []
        self.next_id = 1

    def new_id(self):
        self.next_id += 1
        return self.next_id - 1

    def shape(self, s):
        char_id = self.new_id()
        self.tags.append(s.define(char_id))
        return char_id

    def sprite(self, frames):
        """frames: one list of display-list tags per frame."""
        char_id = self.new_id()
        body = struct.pack('<HH', char_id, len(frames))
        for frame in frames:
            body += b''.join(frame) + SHOW_FRAME
        body += END
        self.tags.append(tag(39, body))
        return char_id

    def file(self, main_frame, background):
        body = Bits()
        write_rect(body, 0, STAGE_W * TWIPS, 0, STAGE_H * TWIPS)
        body.u16(FPS * 256)
        body.u16(1)
        data = body.data()
        data += tag(69, struct.pack('<I', 0))  # file attributes: nothing special
        data += tag(9, bytes(background[:3]))
        data += b''.join(self.tags)
        data += b''.join(main_frame) + SHOW_FRAME + END
        packed = zlib.compress(data, 9)
        return b'CWS' + bytes([9]) + struct.pack('<I', len(data) + 8) + packed


# ---------------------------------------------------------------- the scene

def loop(frames, at):
    """One display-list tag list per frame of a seamless loop; at(t) gives
    [(depth, char_id, matrix, mult, blend)] for t in [0, 1)."""
    out = []
    for i in range(frames):
        t = i / frames
        tags = []
        for depth, char_id, matrix, mult, blend in at(t):
            if i == 0:
                tags.append(place(depth, char_id, matrix, mult, move=False, blend=blend))
            else:
                tags.append(place(depth, None, matrix, mult, move=True))
        out.append(tags)
    return out


def ridge_path(points):
    """An open outline through the midpoints of the points, curving at them:
    (start, [('curve', control, end) or ('line', end), ...])."""
    mids = [((a[0] + b[0]) / 2, (a[1] + b[1]) / 2) for a, b in zip(points, points[1:])]
    segments = [('line', mids[0])]
    segments += [('curve', points[i], mids[i]) for i in range(1, len(points) - 1)]
    segments.append(('line', points[-1]))
    return points[0], segments


def wave(t, phase=0.0, cycles=1):
    return math.sin(2 * math.pi * (t * cycles + phase))


def build():
    rnd = random.Random(20261216)
    movie = Movie()
    main = []
    depth = [0]

    def put(char_id, matrix=None, mult=None, blend=None):
        depth[0] += 1
        main.append(place(depth[0], char_id, matrix or Matrix(), mult, blend=blend))

    horizon = 740
    lake_top = 832

    def shore_y(x):
        return 968 - 30 * math.sin(x / 260.0) - 14 * math.sin(x / 90.0 + 1)

    # The ridges of the far mountains and the nearer hills, far to near. Each
    # layer is drawn only down to the next nearer ridge, which hides the rest.
    ridge_rnd = random.Random(7)

    def ridge(base, height, step, jag, seed_shift):
        pts = []
        x = -80
        while x < STAGE_W + 160:
            h = height * (0.55 + 0.45 * math.sin(x / 310.0 + seed_shift) * math.sin(x / 127.0 + seed_shift * 2))
            pts.append((x, base - abs(h) - ridge_rnd.uniform(0, jag)))
            x += step * ridge_rnd.uniform(0.7, 1.3)
        return ridge_path(pts)

    hill_layers = [
        (ridge(horizon + 10, 170, 70, 24, 0.3), 170, ('#2b2b58', '#1d1f45')),
        (ridge(horizon + 45, 120, 70, 14, 1.7), 120, ('#1a1c3e', '#12142f')),
        (ridge(horizon + 80, 70, 70, 8, 2.9), 70, ('#10122b', '#0b0c20'))]

    # Sky: deep blue overhead, a violet glow low down.
    sky = Shape()
    far = hill_layers[0][0]
    far_end = far[1][-1][-1]
    # Above sky_top the movie's own background colour shows, which costs nothing
    # to draw; the gradient starts from that colour.
    sky_top = 200
    sky_fill = sky.fill(Fill.linear(0, sky_top, 0, horizon, [
        (0.0, rgba(NIGHT)), (0.37, rgba('#0b1438')), (0.76, rgba('#23275a')), (1.0, rgba('#4a3f78'))]))
    sky.move(far[0][0], sky_top, 0, sky_fill)
    sky.line_to(far_end[0], sky_top)
    sky.line_to(*far_end)
    sky.follow(far, reverse=True)
    sky.line_to(far[0][0], sky_top)
    put(movie.shape(sky))

    # Stars in four groups that twinkle out of step.
    periods = [97, 131, 173, 229]
    for g, period in enumerate(periods):
        stars = Shape()
        fills = [stars.fill(Fill.solid(rgba(c, a))) for c, a in
                 (('#ffffff', 0.95), ('#cfe0ff', 0.85), ('#fff1d0', 0.8))]
        for _ in range(46):
            x = rnd.uniform(8, STAGE_W - 8)
            y = rnd.uniform(8, horizon - 40) ** 1.0
            y = y * y / (horizon - 40)  # more stars high up
            r = rnd.choice([1.1, 1.25, 1.4, 1.7, 2.1]) * (1.3 if rnd.random() < 0.08 else 1)
            # A hexagon is round enough at this size and costs a third of a circle.
            stars.polygon([(x + r * math.cos(k * math.pi / 3), y + r * math.sin(k * math.pi / 3)) for k in range(6)],
                          rnd.choice(fills))
        stars_id = movie.shape(stars)
        low, high = 0.35 + 0.1 * g, 1.0
        twinkle = movie.sprite(loop(period, lambda t, g=g: [
            (1, stars_id, Matrix(), (1, 1, 1, low + (high - low) * (0.5 + 0.5 * wave(t, g * 0.25))), None)]))
        put(twinkle)

    # A few bright stars with a soft glint.
    glint = Shape()
    glint.ellipse(0, 0, 14, 14, glint.fill(Fill.radial(0, 0, 14, 14, [
        (0.0, rgba('#ffffff', 0.9)), (0.15, rgba('#dfe8ff', 0.5)), (1.0, rgba('#9fb4ff', 0.0))])))
    glint_id = movie.shape(glint)
    for i, (x, y, period) in enumerate([(260, 120, 151), (620, 60, 199), (980, 170, 127), (1490, 90, 181),
                                        (420, 300, 223), (1560, 330, 167)]):
        bright = movie.sprite(loop(period, lambda t, i=i: [
            (1, glint_id, Matrix.place(0, 0, 0.8 + 0.25 * wave(t, i * 0.17)),
             (1, 1, 1, 0.55 + 0.45 * wave(t, i * 0.17)), BLEND_ADD)]))
        put(bright, Matrix.place(x, y))

    # The moon with a breathing halo.
    moon_x, moon_y, moon_r = 1250, 230, 62
    halo = Shape()
    halo.ellipse(0, 0, 250, 250, halo.fill(Fill.radial(0, 0, 250, 250, [
        (0.0, rgba('#f4f0da', 0.45)), (0.2, rgba('#d8d6e8', 0.22)), (0.5, rgba('#8b8fc8', 0.07)),
        (1.0, rgba('#6a70b0', 0.0))])))
    halo_id = movie.shape(halo)
    breathe = movie.sprite(loop(240, lambda t: [
        (1, halo_id, Matrix.place(0, 0, 1 + 0.04 * wave(t)), (1, 1, 1, 0.85 + 0.15 * wave(t)), BLEND_ADD)]))
    put(breathe, Matrix.place(moon_x, moon_y))

    moon = Shape()
    moon.ellipse(0, 0, moon_r, moon_r, moon.fill(Fill.radial(-moon_r * 0.25, -moon_r * 0.3, moon_r * 1.35,
                                                             moon_r * 1.35, [
        (0.0, rgba('#fffdf2')), (0.55, rgba('#f1ecd6')), (1.0, rgba('#cfc7ac'))])))
    mare = moon.fill(Fill.solid(rgba('#b5ad90', 0.22)))
    for dx, dy, r in ((-17, -12, 15), (15, 9, 11), (-5, 23, 8), (23, -19, 6), (-27, 13, 5)):
        moon.ellipse(dx, dy, r, r * 0.85, mare)
    put(movie.shape(moon), Matrix.place(moon_x, moon_y))

    # Far mountains, hazy, then nearer hills, darker.
    for k, (path, height, colours) in enumerate(hill_layers):
        hills = Shape()
        start, segments = path
        end = segments[-1][-1]
        top = min(y for _, y in [start] + [seg[-1] for seg in segments])
        fill = hills.fill(Fill.linear(0, top, 0, lake_top, [(0.0, rgba(colours[0])), (1.0, rgba(colours[1]))]))
        hills.move(*start, 0, fill)
        hills.follow(path)
        if k + 1 < len(hill_layers):
            nearer = hill_layers[k + 1][0]
            hills.line_to(*nearer[1][-1][-1])
            hills.follow(nearer, reverse=True)
        else:
            # The nearest reaches under the lake's edge, which covers the rest.
            hills.line_to(end[0], lake_top + 6)
            hills.line_to(start[0], lake_top + 6)
        hills.line_to(*start)
        put(movie.shape(hills))

    # Mist over the valley, drifting sideways; each band loops over its own width.
    def mist_band(count, y0, y1, alpha, colour):
        band = Shape()
        for copy in (0, STAGE_W):
            state = random.Random(count * 7919 + int(y0))
            for _ in range(count):
                cx = state.uniform(0, STAGE_W) + copy
                cy = state.uniform(y0, y1)
                rx = state.uniform(170, 300)
                ry = rx * state.uniform(0.12, 0.2)
                band.ellipse(cx, cy, rx, ry, band.fill(Fill.radial(cx, cy, rx, ry, [
                    (0.0, rgba(colour, alpha)), (0.6, rgba(colour, alpha * 0.45)), (1.0, rgba(colour, 0.0))])))
        return movie.shape(band)

    for count, y0, y1, alpha, colour, frames, direction in (
            (6, horizon - 60, horizon + 10, 0.24, '#8d8fc4', 1800, 1),
            (5, horizon + 20, horizon + 90, 0.2, '#6f72ad', 1350, -1)):
        band_id = mist_band(count, y0, y1, alpha, colour)
        drift = movie.sprite(loop(frames, lambda t, band_id=band_id, direction=direction: [
            (1, band_id, Matrix.place(-STAGE_W * t if direction > 0 else -STAGE_W * (1 - t), 0), None, None)]))
        put(drift)

    # The lake, with the moon's path shimmering on it.
    lake = Shape()
    lake.rect(-10, lake_top, STAGE_W + 10, 1016, lake.fill(Fill.linear(0, lake_top, 0, 1016, [
        (0.0, rgba('#2c2a62')), (0.25, rgba('#1a1d44')), (1.0, rgba('#0a0c22'))])))
    put(movie.shape(lake))

    # A faint line of light where the far shore meets the water.
    edge = Shape()
    edge.rect(-10, lake_top - 4, STAGE_W + 10, lake_top + 14, edge.fill(Fill.linear(0, lake_top - 4, 0, lake_top + 14, [
        (0.0, rgba('#9a98d0', 0.0)), (0.3, rgba('#9a98d0', 0.22)), (1.0, rgba('#6a6aa8', 0.0))])))
    put(movie.shape(edge))

    streak = Shape()
    streak.ellipse(0, 0, 40, 2.2, streak.fill(Fill.radial(0, 0, 40, 2.2, [
        (0.0, rgba('#fff6d8', 0.85)), (0.6, rgba('#e8e2c8', 0.35)), (1.0, rgba('#c8c4b0', 0.0))])))
    streak_id = movie.shape(streak)
    streaks = []
    for i in range(15):
        y = lake_top + 6 + i * 9.5 + rnd.uniform(-2, 2)
        spread_x = 8 + i * 3.2
        streaks.append((moon_x + rnd.uniform(-spread_x, spread_x), y, 0.5 + i * 0.09, rnd.random(), rnd.choice([1, 2])))

    def shimmer(t):
        out = []
        for k, (x, y, width, phase, cycles) in enumerate(streaks):
            sway = 6 * wave(t, phase, cycles)
            out.append((k + 1, streak_id, Matrix.place(x + sway, y, width * (0.8 + 0.2 * wave(t, phase + 0.3, cycles)),
                                                      1.0),
                        (1, 1, 1, 0.45 + 0.4 * (0.5 + 0.5 * wave(t, phase, cycles))), BLEND_ADD))
        return out

    put(movie.sprite(loop(150, shimmer)))

    # The near shore with pines, black against the lake.
    shore = Shape()
    ground = shore.fill(Fill.solid(rgba('#04050d')))
    shore_pts = [(-20, STAGE_H + 20), (-20, shore_y(-20))]
    x = 0
    while x <= STAGE_W + 40:
        shore_pts.append((x, shore_y(x)))
        x += 40
    shore_pts.append((STAGE_W + 40, STAGE_H + 20))
    shore.polygon(shore_pts, ground)
    for tx, scale in ((90, 1.15), (150, 0.8), (230, 1.35), (1490, 1.0), (1560, 1.4), (1640, 0.9), (330, 0.65)):
        base_y = shore_y(tx) + 8
        h = 190 * scale
        w = 52 * scale
        pts = [(tx - 4 * scale, base_y), (tx - 4 * scale, base_y - h * 0.12)]
        tiers = 5
        for k in range(tiers):
            y_low = base_y - h * 0.12 - k * h * 0.17
            width = w * (1 - k / (tiers + 0.6))
            pts.append((tx - width, y_low))
            pts.append((tx - width * 0.35, y_low - h * 0.17))
        pts.append((tx, base_y - h))
        right = [(2 * tx - px, py) for px, py in reversed(pts)]
        shore.polygon(pts + right, ground)
    put(movie.shape(shore))

    # Fireflies wandering along the shore, glowing as they go.
    fly = Shape()
    fly.ellipse(0, 0, 16, 16, fly.fill(Fill.radial(0, 0, 16, 16, [
        (0.0, rgba('#fffbd0', 0.95)), (0.12, rgba('#f2ff9a', 0.7)), (0.4, rgba('#b8e85a', 0.18)),
        (1.0, rgba('#8fd040', 0.0))])))
    fly_id = movie.shape(fly)
    for i in range(9):
        frames = rnd.choice([180, 210, 240, 270, 300, 330])
        cx = rnd.uniform(80, STAGE_W - 80)
        cy = rnd.uniform(900, 1020)
        ax, ay = rnd.uniform(40, 110), rnd.uniform(12, 40)
        kx, ky = rnd.choice([1, 2]), rnd.choice([1, 2, 3])
        phase = rnd.random()

        def flight(t, cx=cx, cy=cy, ax=ax, ay=ay, kx=kx, ky=ky, phase=phase):
            glow = max(0.0, wave(t, phase, 2)) ** 1.5
            return [(1, fly_id, Matrix.place(cx + ax * wave(t, phase, kx), cy + ay * wave(t, phase + 0.25, ky),
                                             0.6 + 0.5 * glow),
                     (1, 1, 1, 0.08 + 0.92 * glow), BLEND_ADD)]

        put(movie.sprite(loop(frames, flight)))

    # Now and then a shooting star.
    trail = Shape()
    trail.polygon([(0, -1.6), (0, 1.6), (-170, 0.4), (-170, -0.4)], trail.fill(Fill.linear(0, 0, -170, 0, [
        (0.0, rgba('#ffffff', 0.95)), (0.25, rgba('#dfe6ff', 0.5)), (1.0, rgba('#9fb0ff', 0.0))])))
    trail_id = movie.shape(trail)
    meteor_frames = []
    flight_len = 22
    angle = math.radians(24)
    for i in range(390):
        if i < flight_len:
            u = i / flight_len
            x = 380 + 520 * u
            y = 70 + 520 * u * math.tan(angle)
            alpha = math.sin(math.pi * u) ** 0.7
            m = Matrix.place(x, y, 0.6 + 0.6 * u, 1.0, angle)
            meteor_frames.append([place(1, trail_id if i == 0 else None, m, (1, 1, 1, alpha), move=i > 0,
                                        blend=BLEND_ADD if i == 0 else None)])
        elif i == flight_len:
            meteor_frames.append([remove(1)])
        else:
            meteor_frames.append([])
    put(movie.sprite(meteor_frames))

    return movie.file(main, rgba(NIGHT))


def main():
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / 'resources' / 'Veloran.swf'
    data = build()
    out.parent.mkdir(parents=True, exist_ok=True)
    out.write_bytes(data)
    print(f'{out}: {len(data)} bytes')


if __name__ == '__main__':
    main()
