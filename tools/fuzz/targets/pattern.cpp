// The storage searches' name patterns. Input: the pattern up to the first line
// feed, then the name. Any pattern compiles or is refused and any name is
// matched in bounded time; where the pattern and the name are short, the answer
// is checked against std::regex (ECMAScript, any letter case, whole name)
// wherever that accepts the pattern too. std::regex recurses and backtracks, so
// the comparison stays at lengths it can take.
#include "foundation/StoragePattern.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>

namespace {

const size_t kCompareMaxPattern = 24;
const size_t kCompareMaxName = 12;

void Show(const char *label, const std::string &text) {
    std::fprintf(stderr, "%s:", label);
    for (unsigned char c : text)
        std::fprintf(stderr, " %02x", c);
    std::fprintf(stderr, "\n");
}

// Patterns that libstdc++'s std::regex reads otherwise than ECMAScript does, or
// cannot match in bounded time: control escapes (\cA matches nothing there),
// counts of two digits, and repeated groups: its backtracking takes
// exponentially long over a repeated group that can match the empty text or
// repeats inside, as in "(|){85}" or "(|.*.*)*".
bool OutsideTheComparison(const std::string &pattern) {
    for (size_t i = 0; i + 1 < pattern.size(); ++i) {
        if (pattern[i] == '\\') {
            if (pattern[i + 1] == 'c')
                return true;
            ++i;
            continue;
        }
        if (pattern[i] == ')' && std::strchr("*+?{", pattern[i + 1]))
            return true;
        if (std::isdigit((unsigned char)pattern[i]) && std::isdigit((unsigned char)pattern[i + 1]))
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string input(reinterpret_cast<const char *>(data), size);
    size_t lineEnd = input.find('\n');
    std::string pattern = input.substr(0, lineEnd);
    std::string name = lineEnd == std::string::npos ? std::string() : input.substr(lineEnd + 1);
    // The pattern reaches the storages as zero-terminated text.
    pattern = pattern.substr(0, pattern.find('\0'));

    Storage::CNamePattern compiled(pattern.c_str());
    bool ours = compiled.Matches(name);
    if (!compiled.IsValid() && ours)
        std::abort();
    if (!compiled.IsValid() || pattern.size() > kCompareMaxPattern || name.size() > kCompareMaxName ||
        OutsideTheComparison(pattern))
        return 0;

    bool theirs;
    try {
        std::regex expression(pattern, std::regex::ECMAScript | std::regex::icase);
        theirs = std::regex_match(name, expression);
    } catch (const std::regex_error &) {
        return 0;
    }
    if (ours != theirs) {
        Show("pattern", pattern);
        Show("name", name);
        std::fprintf(stderr, "pattern: ours %s, std::regex %s\n", ours ? "matches" : "does not match",
                     theirs ? "matches" : "does not match");
        std::abort();
    }
    return 0;
}
