#pragma once
// Name patterns of the storage searches: a regular expression in the ECMAScript
// grammar, matched without regard to letter case against the whole name
// (".*\.xml" takes every name that ends in ".xml", ".XML" and so on).
//
// The expression is compiled into a small automaton that is run over the name
// once, keeping every live state at the same time (no backtracking, no
// recursion). Time grows with the name length times the pattern size and the
// stack use stays the same however long the name is: archive keys may be tens of
// thousands of characters, which a recursive matcher cannot take.
//
// Supported: literals and escapes (\t \n \v \f \r \0 \xHH \uHHHH \cX and identity
// escapes), ".", classes with ranges, negation, \d \w \s and their negations,
// [:name:] sets and the one-character [=c=] and [.c.], groups "(...)" and
// "(?:...)", alternation, the quantifiers * + ? {n} {n,} {n,m} (greedy or lazy:
// the same for a whole-name match), and the assertions ^ $ \b \B.
// Back-references and lookahead need backtracking and are rejected as invalid
// patterns.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Storage {

class CNamePattern {
public:
    explicit CNamePattern(const char *pattern);

    bool IsValid() const { return m_error.empty(); }
    // Why the pattern was rejected; empty for a valid pattern.
    const std::string &GetError() const { return m_error; }

    // True when the whole name matches. An invalid pattern matches nothing.
    bool Matches(const std::string &name) const;
    bool Matches(const char *name, size_t length) const;

    // Limits of what is compiled; longer or deeper patterns are rejected.
    static const int MAX_REPEAT = 1000;
    static const int MAX_DEPTH = 200;
    static const size_t MAX_PROGRAM = 100000;

    enum Op : uint8_t {
        OP_CHAR,        // one byte, compared case-insensitively
        OP_ANY,         // any byte but a line break
        OP_CLASS,       // a byte of the set `arg`
        OP_SPLIT,       // continue at `arg` and at `arg2`
        OP_JUMP,        // continue at `arg`
        OP_BEGIN,       // ^
        OP_END,         // $
        OP_WORD,        // \b
        OP_NOT_WORD,    // \B
        OP_MATCH
    };
    struct Instruction {
        Op op;
        uint32_t arg;
        uint32_t arg2;
    };
    struct ByteSet {
        uint32_t bits[8];
        bool Has(unsigned char c) const { return (bits[c >> 5] >> (c & 31)) & 1u; }
    };

private:
    std::vector<Instruction> m_program;
    std::vector<ByteSet> m_sets;
    std::string m_error;
};

// Tests the text of each item in order (`textOf` gives it), at most `largest`
// items (`stopped` set when more were left). With no list, true at the first
// match; otherwise appends every match and tells whether there was one.
template <class Items, class TextOf>
bool AppendMatchesAtMost(const CNamePattern &pattern, const Items &items, TextOf textOf,
                         std::vector<std::string> *names, size_t largest, bool &stopped) {
    stopped = false;
    bool found = false;
    size_t examined = 0;
    for (const auto &item : items) {
        if (examined++ == largest) {
            stopped = true;
            break;
        }
        const std::string &text = textOf(item);
        if (!pattern.Matches(text))
            continue;
        if (!names)
            return true;
        names->push_back(text);
        found = true;
    }
    return found;
}

template <class Items, class TextOf>
bool AppendMatches(const CNamePattern &pattern, const Items &items, TextOf textOf,
                   std::vector<std::string> *names) {
    bool stopped = false;
    return AppendMatchesAtMost(pattern, items, textOf, names, size_t(-1), stopped);
}

} // namespace Storage
