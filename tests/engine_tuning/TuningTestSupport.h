#pragma once
// Helpers of the tuning control tests: what the program log received, and a
// short text form of a leaf to compare against.

#include "Engine/TuningControl.h"

#include "foundation/Log.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace TuningTest {

// The log lines written since construction, without their time stamps.
class LogCapture {
public:
    LogCapture() : m_start(GlobalLog.GetWrittenSize()) {}

    std::string Text() const {
        std::string text = GlobalLog.GetTextSince(m_start);
        std::string plain;
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            end = end == std::string::npos ? text.size() : end + 1;
            std::string line = text.substr(start, end - start);
            // "hh:mm:ss:mmmm - "
            if (line.size() >= 16 && line[2] == ':' && line[5] == ':' && line[8] == ':' &&
                line.compare(13, 3, " - ") == 0)
                line.erase(0, 16);
            plain += line;
            start = end;
        }
        return plain;
    }

private:
    size_t m_start;
};

// "1,2 step=-2 <0,10> prec=2 int array hidden {Low=1,High=3}", only what
// differs from the default description.
inline std::string Describe(const TuningControl::CLeaf &leaf) {
    const TuningControl::CLeafDescription &d = leaf.GetDescription();
    std::string text;
    char buffer[64];
    for (size_t i = 0; i < leaf.GetValueList().size(); ++i) {
        std::snprintf(buffer, sizeof(buffer), "%s%g", i ? "," : "", leaf.GetValueList()[i].GetFloat());
        text += buffer;
    }
    if (d.stepExponent != 0)
        text += " step=" + std::to_string(d.stepExponent);
    if (d.hasMin || d.hasMax) {
        text += " <";
        if (d.hasMin) {
            std::snprintf(buffer, sizeof(buffer), "%g", d.min);
            text += buffer;
        }
        text += ",";
        if (d.hasMax) {
            std::snprintf(buffer, sizeof(buffer), "%g", d.max);
            text += buffer;
        }
        text += ">";
    }
    if (d.precision != Tuning::DEFAULT_PRECISION)
        text += " prec=" + std::to_string(d.precision);
    if (d.type == Tuning::VALUE_INT)
        text += " int";
    if (d.type == Tuning::VALUE_BOOL)
        text += " bool";
    if (d.array)
        text += " array";
    if (d.hidden)
        text += " hidden";
    if (!d.candidates.empty()) {
        text += " {";
        for (size_t i = 0; i < d.candidates.size(); ++i) {
            std::snprintf(buffer, sizeof(buffer), "%s%s=%g", i ? "," : "", d.candidates[i].name.c_str(),
                          d.candidates[i].value);
            text += buffer;
        }
        text += "}";
    }
    return text;
}

// Every leaf of the tree in list order, "path: description" one per line.
inline void DescribeTree(const TuningControl::CBranch &branch, const std::string &path, std::string &out) {
    for (const auto &child : branch.GetBranches())
        DescribeTree(child.second, Tuning::JoinPath(path, child.first), out);
    for (const auto &child : branch.GetLeaves())
        out += Tuning::JoinPath(path, child.first) + ": " + Describe(child.second) + "\n";
}

inline std::string DescribeTree(const TuningControl::CBranch &root) {
    std::string out;
    DescribeTree(root, std::string(), out);
    return out;
}

// "d.d.d" for 3: a path of that many components.
inline std::string DeepPath(size_t depth, const std::string &name = "d") {
    std::string path = name;
    for (size_t i = 1; i < depth; ++i)
        path += "." + name;
    return path;
}

// The components on the path to the deepest leaf (the leaf included), found
// without recursion so that a deep tree cannot overflow the test's stack.
inline size_t DeepestLeaf(const TuningControl::CBranch &root) {
    size_t deepest = 0;
    std::vector<std::pair<const TuningControl::CBranch *, size_t>> open(1, std::make_pair(&root, size_t(0)));
    while (!open.empty()) {
        const TuningControl::CBranch *branch = open.back().first;
        size_t depth = open.back().second;
        open.pop_back();
        if (!branch->GetLeaves().empty())
            deepest = std::max(deepest, depth + 1);
        for (const auto &child : branch->GetBranches())
            open.push_back(std::make_pair(&child.second, depth + 1));
    }
    return deepest;
}

} // namespace TuningTest
