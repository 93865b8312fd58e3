// The writing side of the parameter file: the lines that the tree's write
// operations produce. Only lines that the grammar reads back are written; a
// parameter whose name or numbers could not be read back is logged instead.

#include "Engine/TuningControlTree.h"

#include "foundation/Log.h"

#include <cmath>
#include <cstdio>

namespace Tuning {

namespace {

// The format carries its own separator, so if printing fails or the text does not fit, separator
// and number are both left out. A finite float under "%.10f" needs at most 51 characters and fits.
void AppendNumber(std::string &line, const char *format, double number) {
    char buffer[128];
    int n = std::snprintf(buffer, sizeof(buffer), format, number);
    if (n > 0 && size_t(n) < sizeof(buffer))
        line.append(buffer, size_t(n));
}

// Splits the text again instead of using the tree's components, so a name that BoundedPath joined
// with dots is checked word by word.
bool IsWritablePath(const std::string &path) {
    for (const std::string &name : SplitPath(path))
        if (!IsWritableName(name))
            return false;
    return true;
}

void WriteText(FILE *file, const std::string &text) { std::fwrite(text.data(), 1, text.size(), file); }

bool IsFinite(float number) { return std::isfinite(number); }

// Covers every number FormatLine would print, because printf writes infinities and NaN as words.
// Limits count only when they are in use.
bool HasFiniteNumbers(const CLeafDescription &description, const std::vector<CValue> &values) {
    for (const CValue &value : values)
        if (!IsFinite(value.GetFloat()))
            return false;
    // A large exponent can leave the float range: 10^39 does not fit in a float.
    if (description.stepExponent != 0 && !IsFinite(StepOf(description.stepExponent)))
        return false;
    if ((description.hasMin && !IsFinite(description.min)) || (description.hasMax && !IsFinite(description.max)))
        return false;
    for (const CCandidate &candidate : description.candidates)
        if (!IsFinite(candidate.value))
            return false;
    return true;
}

} // namespace

// Accepts ASCII letters, digits and the underscore, whatever the locale. A dot is refused because
// it separates the names of a path.
bool IsWritableName(const std::string &name) {
    if (name.empty())
        return false;
    for (char c : name) {
        bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!word)
            return false;
    }
    return true;
}

// Serves for step sizes and for precision alike: exponent -2 gives 0.01 and 0 gives 1.
float StepOf(int exponent) { return float(std::pow(10.0, double(exponent))); }

// Writes the parts in a fixed order: name, values, step, limits, type, candidates. An int array
// a.b holding 1 and 2, with step exponent 1 and only a minimum of 0, becomes "a.b[] 1.0000000000;
// 2.0000000000 10.0000000000 <0.0000000000, > (int)". A step exponent of 0 and the default float
// precision are omitted, matching what Reset sets.
std::string CLeaf::FormatLine(const std::string &path) const {
    std::string line;
    // The '#' marks a parameter that is hidden or whose first value no code has registered.
    if (m_description.hidden || m_values.empty() || !m_values.front().IsRegistered())
        line += '#';
    line += path;
    if (m_description.array)
        line += "[]";
    for (size_t i = 0; i < m_values.size(); ++i)
        AppendNumber(line, i == 0 ? " %.10f" : "; %.10f", m_values[i].GetFloat());
    if (m_description.stepExponent != 0)
        AppendNumber(line, " %.10f", StepOf(m_description.stepExponent));
    if (m_description.hasMin || m_description.hasMax) {
        line += " <";
        if (m_description.hasMin)
            AppendNumber(line, "%.10f", m_description.min);
        // The comma is written even with one limit missing, so its side shows which one is
        // present: "<, 5.0000000000>" has only a maximum.
        line += ", ";
        if (m_description.hasMax)
            AppendNumber(line, "%.10f", m_description.max);
        line += ">";
    }
    switch (m_description.type) {
    case VALUE_FLOAT:
        if (m_description.precision != DEFAULT_PRECISION) {
            char buffer[24];
            std::snprintf(buffer, sizeof(buffer), " (%i)", m_description.precision);
            line += buffer;
        }
        break;
    case VALUE_INT:
        line += " (int)";
        break;
    case VALUE_BOOL:
        line += " (bool)";
        break;
    }
    for (const CCandidate &candidate : m_description.candidates) {
        line += " {" + candidate.name;
        AppendNumber(line, " = %f}", candidate.value);
    }
    return line;
}

// Each refusal is logged and skips just this leaf, so the rest of the tree is still written.
void CLeaf::WriteLeaves(FILE *file, const std::string &path) const {
    if (!IsWritablePath(path)) {
        LogPrintf(GlobalLog, "TuningControl::Save: parameter \"%s\" is not written: its name cannot be read back\n",
                  path.c_str());
        return;
    }
    if (m_values.empty()) {
        LogPrintf(GlobalLog, "TuningControl::Save: parameter \"%s\" is not written: it holds no value\n", path.c_str());
        return;
    }
    if (!HasFiniteNumbers(m_description, m_values)) {
        LogPrintf(GlobalLog, "TuningControl::Save: parameter \"%s\" is not written: a number in it is not finite\n",
                  path.c_str());
        return;
    }
    WriteText(file, FormatLine(path) + "\n");
}

void CLeaf::WriteExpanded(FILE *file, const std::string &path) const {
    // Only expanded arrays get a line; the "[]" keeps it distinct from the line of a branch with
    // the same path.
    if (IsArray() && m_expanded && IsWritablePath(path))
        WriteText(file, "%" + path + "[] \n");
}

void CBranch::WriteLeaves(FILE *file, const std::string &path) const {
    std::string grown = path;
    WriteLeavesBelow(file, grown);
}

// One string is shared by the whole descent: each child appends its name and the parent cuts the
// string back to its own length. Without the cut, the next sibling would be written under the
// previous one's name.
void CBranch::WriteLeavesBelow(FILE *file, std::string &path) const {
    const size_t length = path.size();
    for (const auto &child : m_branches) {
        AppendName(path, child.first);
        child.second.WriteLeavesBelow(file, path);
        path.resize(length);
    }
    for (const auto &child : m_leaves) {
        AppendName(path, child.first);
        child.second.WriteLeaves(file, path);
        path.resize(length);
    }
}

void CBranch::WriteExpanded(FILE *file, const std::string &path) const {
    std::string grown = path;
    WriteExpandedBelow(file, grown);
}

void CBranch::WriteExpandedBelow(FILE *file, std::string &path) const {
    // Tests m_expanded rather than IsExpanded(), so branches opened just by a filter are not saved
    // as expanded. The root has an empty path and gets no line. Children are visited even below a
    // collapsed branch, which preserves their own state.
    if (m_expanded && !path.empty() && IsWritablePath(path))
        WriteText(file, "%" + path + " \n");
    const size_t length = path.size();
    for (const auto &child : m_branches) {
        AppendName(path, child.first);
        child.second.WriteExpandedBelow(file, path);
        path.resize(length);
    }
    for (const auto &child : m_leaves) {
        AppendName(path, child.first);
        child.second.WriteExpanded(file, path);
        path.resize(length);
    }
}

// Writes all parameters first, then the expanded branches and arrays, then the cursor path in
// parentheses. The caller opens and closes the file.
void WriteParameterFile(const CBranch &root, const std::string &cursorPath, FILE *file) {
    root.WriteLeaves(file, std::string());
    root.WriteExpanded(file, std::string());
    if (!cursorPath.empty() && IsWritablePath(cursorPath))
        WriteText(file, "(" + cursorPath + ") \n");
}

} // namespace Tuning
