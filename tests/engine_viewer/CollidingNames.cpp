#include "CollidingNames.h"

#include <bits/hash_bytes.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <functional>

namespace CollidingNames {

namespace {

static_assert(sizeof(size_t) == 8, "the blocks are those of the 64-bit mixing");

const uint64_t MULTIPLIER = (uint64_t(0xc6a4a793) << 32) + 0x5bd1e995;
const uint64_t TOP_BIT = uint64_t(1) << 63;

uint64_t ShiftMix(uint64_t value) { return value ^ (value >> 47); }

// The multiplier's inverse modulo 2^64 (Newton's iteration doubles the bits
// that are right each step).
uint64_t InverseMultiplier() {
    uint64_t inverse = MULTIPLIER;
    for (int i = 0; i < 6; ++i)
        inverse *= 2 - MULTIPLIER * inverse;
    return inverse;
}

uint64_t Mix(uint64_t block) { return ShiftMix(block * MULTIPLIER) * MULTIPLIER; }

// ShiftMix undoes itself, since 2 x 47 >= 64.
uint64_t Unmix(uint64_t mixed) { return ShiftMix(mixed * InverseMultiplier()) * InverseMultiplier(); }

// Letters, digits and the bytes above ASCII: nothing a name's reader takes
// apart (no blank, dot, separator or control byte). ASCII alone cannot do: a
// block and its partner differ by a fixed sum whose bytes are 100 apart.
bool IsNameByte(unsigned char c) { return std::isalnum(c) || c >= 0x80; }

std::string NameBytes() {
    std::string bytes;
    for (int c = 1; c < 256; ++c)
        if (IsNameByte((unsigned char)c))
            bytes += char(c);
    return bytes;
}

// Blocks are loaded as the machine's (little-endian) 64-bit words.
uint64_t Load(const std::string &block) {
    uint64_t value = 0;
    std::memcpy(&value, block.data(), 8);
    return value;
}

std::string Store(uint64_t value) {
    std::string block(8, '\0');
    std::memcpy(&block[0], &value, 8);
    return block;
}

} // namespace

BlockPair FindBlockPair() {
    // Blocks of name bytes drawn by a fixed sequence of numbers, until one has
    // a partner of name bytes too (about one in seven does). Each byte of the
    // partner hangs on the block's bytes below it, so counting blocks up
    // byte by byte could stay on a low byte that has none for a long time.
    const std::string alphabet = NameBytes();
    for (uint64_t number = 1;; ++number) {
        std::string first(8, alphabet[0]);
        uint64_t rest = number * 0x9e3779b97f4a7c15u;
        rest = ShiftMix(rest * MULTIPLIER) * MULTIPLIER;
        for (size_t at = 0; at < 8; ++at, rest >>= 8)
            first[at] = alphabet[(rest & 0xFF) % alphabet.size()];
        const std::string second = Store(Unmix(Mix(Load(first)) ^ TOP_BIT));
        bool nameBytes = true;
        for (char c : second)
            nameBytes = nameBytes && IsNameByte((unsigned char)c);
        if (nameBytes)
            return BlockPair{first, second};
    }
}

std::vector<std::string> Make(size_t count, const std::string &head) {
    const BlockPair pair = FindBlockPair();
    size_t freeBlocks = 0;
    while ((size_t(1) << freeBlocks) < count)
        ++freeBlocks;
    std::vector<std::string> names;
    names.reserve(count);
    for (size_t index = 0; index < count; ++index) {
        std::string name = head;
        bool odd = false;
        for (size_t block = 0; block < freeBlocks; ++block) {
            const bool second = (index >> block) & 1;
            odd ^= second;
            name += second ? pair.second : pair.first;
        }
        // The last block makes the count of second blocks even.
        name += odd ? pair.second : pair.first;
        names.push_back(name);
    }
    return names;
}

bool HashAlike(const std::vector<std::string> &names) {
    const size_t OTHER_SEED = 0x9e3779b97f4a7c15u;
    bool first = true;
    size_t runtime = 0, seeded = 0;
    for (const std::string &name : names) {
        const size_t hash = std::hash<std::string>()(name);
        const size_t other = std::_Hash_bytes(name.data(), name.size(), OTHER_SEED);
        if (!first && (hash != runtime || other != seeded))
            return false;
        runtime = hash;
        seeded = other;
        first = false;
    }
    return true;
}

} // namespace CollidingNames
