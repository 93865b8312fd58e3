#pragma once
// Names that the C++ runtime's string hash cannot tell apart, whatever its
// seed. libstdc++ hashes strings (std::hash, and so every unordered container
// keyed by text) with std::_Hash_bytes, MurmurHash2-style mixing: each 8-byte
// block is mixed on its own, xored into the state, and the state multiplied by
// an odd constant. Two blocks whose mixed values differ only in the top bit
// leave states that differ only in the top bit (an odd factor keeps a top-bit
// difference as it is), and a second such pair of blocks cancels the
// difference. So every name made of the same number of blocks, each one of a
// pair of such blocks, with the second of the pair an even number of times,
// ends in the same state and the same hash, for any seed: a hashed container
// then holds all of them in one bucket and finds each by comparing it with
// all the others.

#include <cstddef>
#include <string>
#include <vector>

namespace CollidingNames {

// Two distinct blocks of eight letters, digits or bytes above ASCII whose
// mixed values differ only in the top bit (mixed as std::_Hash_bytes mixes a block of a 64-bit
// size_t).
struct BlockPair {
    std::string first;
    std::string second;
};
BlockPair FindBlockPair();

// `count` distinct names of `head` (a multiple of 8 bytes, the same state
// before the blocks) and as many blocks as `count` needs (2 to the power
// blocks - 1 is at least `count`): 152 bytes for 150,000 names.
std::vector<std::string> Make(size_t count, const std::string &head = std::string());

// True when std::hash of every name is the same, and so is std::_Hash_bytes
// of it under a seed other than the runtime's.
bool HashAlike(const std::vector<std::string> &names);

} // namespace CollidingNames
