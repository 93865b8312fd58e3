// The seeded hash of text: SipHash-2-4 as its authors define it, under a key
// drawn per process from the system's random source, and names built to share
// one std::hash value that it spreads over the buckets.

#include <gtest/gtest.h>

#include "foundation/SeededHash.h"

#include "HashCollisions.h"

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

template <class Set> size_t LongestChain(const Set &set) {
    size_t longest = 0;
    for (size_t b = 0; b < set.bucket_count(); ++b)
        longest = std::max(longest, set.bucket_size(b));
    return longest;
}

} // namespace

// The reference vectors: key 00 01 .. 0f, message 00 01 .. of each length.
TEST(SeededHash, SipHashGivesTheReferenceValues) {
    const SipHashKey key = {0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};
    const struct {
        size_t length;
        uint64_t hash;
    } cases[] = {{0, 0x726fdb47dd0e0e31ULL},  {1, 0x74f839c593dc67fdULL},  {2, 0x0d6c8009d9a94f5aULL},
                 {7, 0xab0200f58b01d137ULL},  {8, 0x93f5f5799a932462ULL},  {15, 0xa129ca6149be45e5ULL},
                 {63, 0x958a324ceb064572ULL}};
    unsigned char message[64];
    for (int i = 0; i < 64; ++i)
        message[i] = static_cast<unsigned char>(i);
    for (const auto &c : cases)
        EXPECT_EQ(c.hash, SipHash24(key, message, c.length)) << c.length << " bytes";
}

TEST(SeededHash, TheKeyIsDrawnFromARandomSourceOncePerProcess) {
    const SipHashKey &key = GetProcessHashKey();
    EXPECT_EQ(&key, &GetProcessHashKey());
    // A source that gave the same numbers each time (a generator with a fixed
    // seed) would give every process the same key.
    const SipHashKey first = DrawSipHashKey();
    const SipHashKey second = DrawSipHashKey();
    EXPECT_FALSE(first.k0 == second.k0 && first.k1 == second.k1);
    EXPECT_FALSE(first.k0 == key.k0 && first.k1 == key.k1);
    EXPECT_FALSE(key.k0 == 0 && key.k1 == 0);

    const std::string text = "Scene.Lamp.Range";
    EXPECT_EQ(size_t(SipHash24(key, text.data(), text.size())), SeededStringHash()(text));
    EXPECT_NE(SipHash24(first, text.data(), text.size()), SipHash24(second, text.data(), text.size()));
}

TEST(SeededHash, NamesBuiltToCollideUnderStdHashShareOneBucketThereAndSpreadHere) {
    const size_t count = 4096;
    const std::vector<std::string> names = HashCollisions::MakeStdHashCollisions(count);
    ASSERT_EQ(count, std::set<std::string>(names.begin(), names.end()).size());
    const size_t hash = std::hash<std::string>()(names[0]);
    for (const std::string &name : names) {
        ASSERT_EQ(names[0].size(), name.size());
        ASSERT_TRUE(HashCollisions::AllNameBytes(name));
        ASSERT_EQ(hash, std::hash<std::string>()(name));
    }

    const std::unordered_set<std::string> plain(names.begin(), names.end());
    EXPECT_EQ(count, LongestChain(plain));
    const SeededStringSet seeded(names.begin(), names.end());
    EXPECT_LE(LongestChain(seeded), 16u);
    std::set<uint64_t> hashes;
    for (const std::string &name : names)
        hashes.insert(SipHash24(GetProcessHashKey(), name.data(), name.size()));
    EXPECT_EQ(count, hashes.size());
}

TEST(SeededHash, OrdinaryNamesSpreadUnderBothHashes) {
    const std::vector<std::string> names = HashCollisions::MakeOrdinaryNames(4096, 96);
    EXPECT_LE(LongestChain(std::unordered_set<std::string>(names.begin(), names.end())), 16u);
    EXPECT_LE(LongestChain(SeededStringSet(names.begin(), names.end())), 16u);
}

TEST(SeededHash, ViewKeysHashAsTheTextTheyShow) {
    const std::string held = "Boulder.0012";
    SeededStringViewMap<int> map;
    map.emplace(std::string_view(held), 7);
    const std::string other = "Boulder.0012";
    ASSERT_EQ(1u, map.count(other));
    EXPECT_EQ(7, map.find(other)->second);
    EXPECT_EQ(0u, map.count("Boulder.0013"));
}
