"""Protocol buffer wire format, as far as Scene.proto needs it: what the
scripts that write scene files for the loader's tests share."""

import struct


def varint(value):
    value &= (1 << 64) - 1
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        if value:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


def field_varint(number, value):
    return varint(number << 3) + varint(value)


def field_bytes(number, data):
    if isinstance(data, str):
        data = data.encode()
    return varint(number << 3 | 2) + varint(len(data)) + data


def field_float(number, value):
    return varint(number << 3 | 5) + struct.pack("<f", value)


def color(r, g, b, a=1.0):
    return field_float(1, r) + field_float(2, g) + field_float(3, b) + field_float(4, a)
