#pragma once
// Hashed containers keyed by text that a file may choose (names of a scene,
// of parameters, of effect variables). The C++ runtime's std::hash for
// strings is MurmurHash with a fixed seed, and blocks whose mixed values
// differ only in the top bit cancel: a file can hold any number of names of
// one hash and turn every lookup into a walk of one chain. Here the hash is
// SipHash-2-4 under a key drawn once per process from the system's random
// source, so no input can know which names share a bucket.
//
// Pure: no windows.h, so the native fuzz build takes it as it is.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

struct SipHashKey {
    uint64_t k0;
    uint64_t k1;
};

// SipHash-2-4 of the bytes under the key.
inline uint64_t SipHash24(const SipHashKey &key, const void *data, size_t size) {
    const unsigned char *bytes = static_cast<const unsigned char *>(data);
    uint64_t v0 = 0x736f6d6570736575ULL ^ key.k0;
    uint64_t v1 = 0x646f72616e646f6dULL ^ key.k1;
    uint64_t v2 = 0x6c7967656e657261ULL ^ key.k0;
    uint64_t v3 = 0x7465646279746573ULL ^ key.k1;
    const auto rotate = [](uint64_t x, int bits) { return (x << bits) | (x >> (64 - bits)); };
    const auto round = [&]() {
        v0 += v1;
        v1 = rotate(v1, 13);
        v1 ^= v0;
        v0 = rotate(v0, 32);
        v2 += v3;
        v3 = rotate(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotate(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotate(v1, 17);
        v1 ^= v2;
        v2 = rotate(v2, 32);
    };
    const auto mix = [&](uint64_t word) {
        v3 ^= word;
        round();
        round();
        v0 ^= word;
    };
    const size_t whole = size & ~size_t(7);
    for (size_t i = 0; i < whole; i += 8) {
        uint64_t word = 0;
        for (int b = 7; b >= 0; --b)
            word = word << 8 | bytes[i + size_t(b)];
        mix(word);
    }
    uint64_t last = uint64_t(size & 0xFF) << 56;
    for (size_t b = 0; b < (size & 7); ++b)
        last |= uint64_t(bytes[whole + b]) << (8 * b);
    mix(last);
    v2 ^= 0xFF;
    for (int i = 0; i < 4; ++i)
        round();
    return v0 ^ v1 ^ v2 ^ v3;
}

// A key from the system's random source (on Windows the C runtime's rand_s).
// Should the source fail, the clock and the addresses the loader chose stand in.
inline SipHashKey DrawSipHashKey() {
    uint32_t words[4] = {};
    try {
        std::random_device source;
        for (uint32_t &word : words)
            word = source();
    } catch (...) {
        const uint64_t clock = uint64_t(std::chrono::high_resolution_clock::now().time_since_epoch().count());
        const uint64_t stack = uint64_t(reinterpret_cast<uintptr_t>(&words));
        const uint64_t code = uint64_t(reinterpret_cast<uintptr_t>(&DrawSipHashKey));
        const SipHashKey mixing = {clock, stack ^ code << 17};
        const uint64_t a = SipHash24(mixing, &clock, sizeof(clock));
        const uint64_t b = SipHash24(mixing, &stack, sizeof(stack));
        words[0] = uint32_t(a);
        words[1] = uint32_t(a >> 32);
        words[2] = uint32_t(b);
        words[3] = uint32_t(b >> 32);
    }
    return SipHashKey{uint64_t(words[0]) << 32 | words[1], uint64_t(words[2]) << 32 | words[3]};
}

// The process's key: drawn at the first hash and kept for the life of the process.
inline const SipHashKey &GetProcessHashKey() {
    static const SipHashKey key = DrawSipHashKey();
    return key;
}

// The hash of hashed containers of text.
struct SeededStringHash {
    size_t operator()(std::string_view text) const {
        return size_t(SipHash24(GetProcessHashKey(), text.data(), text.size()));
    }
};

template <class Value> using SeededStringMap = std::unordered_map<std::string, Value, SeededStringHash>;
typedef std::unordered_set<std::string, SeededStringHash> SeededStringSet;
// Keys that point into text held elsewhere, which outlives the map.
template <class Value> using SeededStringViewMap = std::unordered_map<std::string_view, Value, SeededStringHash>;
