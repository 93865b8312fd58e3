#pragma once
// Names that the C++ runtime's std::hash gives one value, as a hostile file
// would hold them, and ordinary names of the same length to compare with.
//
// libstdc++ hashes a string a word (size_t) at a time: with m its odd
// multiplier, hash = (hash ^ Mix(word)) * m for 64-bit words and
// hash = hash * m ^ Mix(word) for 32-bit ones, where Mix is a bijection of the
// word. Two words whose mixed values differ only in the top bit leave hashes
// that differ only in the top bit, since multiplying by an odd number carries
// that difference up and out of the word; two such swaps cancel. So names of n
// words, each word one of a pair, with an even number of second words, share
// one hash: 2^(n-1) of them.

#include <cstddef>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace HashCollisions {

// The bytes of the names: no control character, blank or dot, so a name is
// one component of a tunable's path as it stands. (A word's partner is the
// word plus a fixed offset, byte by byte with carries: an alphabet of letters
// and digits alone has no pairs.)
inline bool IsNameByte(unsigned char c) { return c > ' ' && c != '.'; }

// The word mixing of libstdc++'s _Hash_bytes for the width of size_t, and its inverse.
struct Murmur {
    typedef size_t Word;
    static const int BITS = int(sizeof(Word) * 8);
    static Word Multiplier() {
        return BITS == 64 ? Word((uint64_t(0xc6a4a793UL) << 32) + 0x5bd1e995UL) : Word(0x5bd1e995UL);
    }
    static Word Inverse(Word odd) {
        Word x = odd;
        for (int i = 0; i < 6; ++i)
            x *= Word(2) - odd * x;
        return x;
    }
    // v ^ (v >> s) is its own inverse when 2s covers the word.
    static Word Shift(Word v) { return v ^ (v >> (BITS == 64 ? 47 : 24)); }
    static Word Mix(Word word) { return Shift(word * Multiplier()) * Multiplier(); }
    static Word Unmix(Word mixed) {
        const Word inverse = Inverse(Multiplier());
        return Shift(mixed * inverse) * inverse;
    }
};

inline std::string WordBytes(Murmur::Word word) {
    std::string bytes(sizeof(word), '\0');
    for (size_t i = 0; i < sizeof(word); ++i)
        bytes[i] = char((word >> (8 * i)) & 0xFF);
    return bytes;
}

inline bool AllNameBytes(const std::string &bytes) {
    for (char c : bytes)
        if (!IsNameByte(static_cast<unsigned char>(c)))
            return false;
    return true;
}

inline std::vector<char> NameAlphabet() {
    std::vector<char> alphabet;
    for (int c = 0; c < 256; ++c)
        if (IsNameByte(static_cast<unsigned char>(c)))
            alphabet.push_back(char(c));
    return alphabet;
}

// The number of words the names need: 2^(words-1) names at least.
inline size_t WordsFor(size_t count) {
    size_t words = 1;
    while ((size_t(1) << (words - 1)) < count)
        ++words;
    return words;
}

// `count` distinct names of equal length that std::hash<std::string> gives
// one value in this build.
inline std::vector<std::string> MakeStdHashCollisions(size_t count, uint32_t seed = 1) {
    std::mt19937 random(seed);
    const std::vector<char> alphabet = NameAlphabet();
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    const Murmur::Word top = Murmur::Word(1) << (Murmur::BITS - 1);

    const size_t words = WordsFor(count);
    std::vector<std::string> first(words), second(words);
    for (size_t w = 0; w < words; ++w) {
        for (;;) {
            Murmur::Word word = 0;
            for (size_t i = 0; i < sizeof(word); ++i)
                word |= Murmur::Word(static_cast<unsigned char>(alphabet[pick(random)])) << (8 * i);
            const std::string partner = WordBytes(Murmur::Unmix(Murmur::Mix(word) ^ top));
            if (AllNameBytes(partner)) {
                first[w] = WordBytes(word);
                second[w] = partner;
                break;
            }
        }
    }
    std::vector<std::string> names;
    names.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        // The low bits of i choose the first words; the last one evens the swaps.
        std::string name;
        size_t swaps = 0;
        for (size_t w = 0; w + 1 < words; ++w) {
            const bool swapped = (i >> w) & 1;
            swaps += swapped;
            name += swapped ? second[w] : first[w];
        }
        name += swaps % 2 ? second[words - 1] : first[words - 1];
        names.push_back(name);
    }
    return names;
}

// `count` distinct names of random name bytes, each `length` long.
inline std::vector<std::string> MakeOrdinaryNames(size_t count, size_t length, uint32_t seed = 2) {
    std::mt19937 random(seed);
    const std::vector<char> alphabet = NameAlphabet();
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    std::set<std::string> made;
    std::vector<std::string> names;
    while (names.size() < count) {
        std::string name(length, ' ');
        for (char &c : name)
            c = alphabet[pick(random)];
        if (made.insert(name).second)
            names.push_back(name);
    }
    return names;
}

} // namespace HashCollisions
