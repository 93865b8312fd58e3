#pragma once
// Hand-written protobuf wire bytes for the scene file's edge cases: the tests
// spell out every tag so that what reaches the parser is exactly what they say.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace WireBytes {

enum WireType { VARINT = 0, FIXED64 = 1, LENGTH = 2, START_GROUP = 3, END_GROUP = 4, FIXED32 = 5 };

inline std::string Varint(uint64_t value) {
    std::string bytes;
    do {
        uint8_t byte = uint8_t(value & 0x7F);
        value >>= 7;
        if (value)
            byte |= 0x80;
        bytes += char(byte);
    } while (value);
    return bytes;
}

inline std::string Tag(uint32_t field, WireType type) {
    return Varint((uint64_t(field) << 3) | uint32_t(type));
}

// A varint field; negative int32 values take ten bytes, as the format says.
inline std::string Int(uint32_t field, int64_t value) {
    return Tag(field, VARINT) + Varint(uint64_t(value));
}

inline std::string Float(uint32_t field, float value) {
    char bytes[4];
    std::memcpy(bytes, &value, 4);
    return Tag(field, FIXED32) + std::string(bytes, 4);
}

inline std::string Bytes(uint32_t field, const std::string &content) {
    return Tag(field, LENGTH) + Varint(content.size()) + content;
}

// A colour record r, g, b, a.
inline std::string Color(float r, float g, float b, float a) {
    return Float(1, r) + Float(2, g) + Float(3, b) + Float(4, a);
}

// A matrix record of single values.
inline std::string MatrixSingles(const float *values, int count) {
    std::string bytes;
    for (int i = 0; i < count; ++i)
        bytes += Float(1, values[i]);
    return bytes;
}

// The same values as one packed run.
inline std::string MatrixPacked(const float *values, int count) {
    std::string run(size_t(count) * 4, '\0');
    std::memcpy(&run[0], values, size_t(count) * 4);
    return Bytes(1, run);
}

// ObjectProperties with a name and one identity frame at time 0.
inline std::string NamedObject(const std::string &name) {
    static const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const std::string frame = Int(1, 0) + Bytes(2, MatrixSingles(identity, 16));
    return Bytes(1, name) + Bytes(5, frame);
}

} // namespace WireBytes

namespace WireBytes {

// Small whole scene files at the wire's edges, named for what they show; the
// fixture writer puts them beside the catalogue's scenes for the fuzz corpus.
struct EdgeFile {
    const char *name;
    std::string bytes;
};

inline std::vector<EdgeFile> EdgeFiles() {
    static const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const std::string colour = Color(1, 1, 1, 1);
    const std::string light = Bytes(1, NamedObject("Lamp")) + Int(2, 3) + Bytes(3, colour) +
                              Bytes(4, colour) + Bytes(5, colour);
    const std::string packedCamera =
        Bytes(1, NamedObject("Eye")) + Bytes(2, MatrixPacked(identity, 16));
    const std::string frame = Int(1, 33) + Bytes(2, MatrixPacked(identity, 16));
    const std::string equalTimes = Bytes(1, "Jumpy") + Bytes(5, Int(1, 0) + Bytes(2, "")) +
                                   Bytes(5, Int(1, 0) + Bytes(2, "")) + Int(4, 100);
    const std::string sparse = Bytes(1, "Sparse") + Int(4, 2000000000) +
                               Bytes(5, Int(1, 0) + Bytes(2, "")) + Bytes(5, Int(1, 1) + Bytes(2, "")) +
                               Bytes(5, Int(1, 2000000000) + Bytes(2, ""));
    return {
        {"wire-unknown-light-type", Bytes(4, light)},
        {"wire-missing-required", Bytes(2, Bytes(1, "NoColours"))},
        {"wire-trailing-bytes", Bytes(3, Bytes(1, NamedObject("Rock"))) + std::string(1, '\0') + "tail"},
        {"wire-packed-matrix", Bytes(5, packedCamera)},
        {"wire-undeclared-fields", Int(20, 5) + Bytes(3, Bytes(1, NamedObject("Rock")) + Int(2, 9))},
        {"wire-matrix-frames", Bytes(3, Bytes(1, NamedObject("Walker") + Bytes(5, frame) + Int(4, 33)))},
        {"keyframe-equal-times", Bytes(3, Bytes(1, equalTimes))},
        {"keyframe-sparse-times", Bytes(3, Bytes(1, sparse))},
    };
}

} // namespace WireBytes
