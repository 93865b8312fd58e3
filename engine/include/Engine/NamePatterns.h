#pragma once
// The name patterns a host gives the engine (the scene's load hooks, object
// and material searches and smoothing patterns, the tuning control's
// redirects, the effect manager's effect names): std::regex in the ECMAScript
// grammar, matched against whole names that files choose.
//
// libstdc++'s default matcher recurses once or more per character of the
// name: on the 64-bit build ".*" takes 420 bytes of stack a character and
// "((((.))))*" 1.8 KB, so a light name of 8,000 characters ran the viewer's
// stack out. A pattern made here runs on libstdc++'s other matcher, which
// keeps every live state of the pattern at each character and recurses only
// along the pattern (4 KB for the scene's bump redirect, whatever the name);
// it takes no back-references, and a pattern with one does not compile. A
// name longer than MAX_MATCHED_NAME_BYTES matches no pattern: names from
// files are bounded far below it (SCENE_MAX_NAME_BYTES, Tuning::MAX_NAME_BYTES),
// and what code builds from them (a tunable's path) stays below it.

#include <cstddef>
#include <regex>
#include <string>

const size_t MAX_MATCHED_NAME_BYTES = 1024;

// Throws std::regex_error for a pattern that does not compile.
inline std::regex MakeNamePattern(const std::string &pattern) {
    return std::regex(pattern, std::regex::ECMAScript | std::regex_constants::__polynomial);
}

inline bool MatchesWholeName(const std::string &name, const std::regex &pattern) {
    return name.size() <= MAX_MATCHED_NAME_BYTES && std::regex_match(name, pattern);
}

inline bool MatchesWholeName(const std::string &name, const std::regex &pattern, std::smatch &match) {
    return name.size() <= MAX_MATCHED_NAME_BYTES && std::regex_match(name, match, pattern);
}
