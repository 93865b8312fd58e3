/*
 * Keeps named tuning numbers in a tree and serves both code that reads them and a line-based
 * editor that browses and changes them. SetLeaf creates the branches along a path and fills the
 * leaf; values point back at their leaf's description for type, limits and candidates. Line
 * counting, GetLineCursor and GetLineOfPath share one layout, so they must change together: a
 * branch's own line, then its child branches, then its leaves. Filtering enables or disables
 * leaves and marks branches, and those marks open branches without touching the expanded flag that
 * is saved.
 */
#include "Engine/TuningControlTree.h"
#include "Engine/TuningControlLoader.h"

#include "TuningLines.h"

#include "foundation/Log.h"

#include <boost/spirit/include/classic_core.hpp>
#include <boost/spirit/include/classic_position_iterator.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

namespace Tuning {

namespace {

const float BOOL_THRESHOLD = 1e-10f;
// An absolute difference, not one scaled to the size of the number; CValue::IsModified compares
// against the loaded value with it.
const float MODIFIED_THRESHOLD = 1.1920929e-7f;

// Prints into the stack buffer first. snprintf returns the length the full text needs, so a longer
// text, such as a double near 1e300 under "%.10f", is printed again into a buffer of exactly that
// length plus the terminator. A formatting error gives an empty string.
std::string Format(const char *format, double number) {
    char buffer[128];
    int n = std::snprintf(buffer, sizeof(buffer), format, number);
    if (n < 0)
        return std::string();
    if (size_t(n) < sizeof(buffer))
        return std::string(buffer, size_t(n));
    std::vector<char> large(size_t(n) + 1);
    std::snprintf(large.data(), large.size(), format, number);
    return std::string(large.data(), size_t(n));
}

// Changes only a to z, whatever the locale; other bytes pass through unchanged.
std::string ToUpperAscii(const std::string &text) {
    std::string upper(text);
    for (char &c : upper)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return upper;
}

} // namespace

std::string JoinPath(const std::string &path, const std::string &name) {
    return path.empty() ? name : path + "." + name;
}

void AppendName(std::string &path, const std::string &name) {
    if (!path.empty())
        path += '.';
    path += name;
}

PathComponents SplitPath(const std::string &path) { return SplitAt(path, '.'); }

// Limits the depth without losing text: the surplus names are joined into the last component. With
// a limit of 3, a.b.c.d.e would become a, b and "c.d.e", which still joins to the same path.
PathComponents BoundedPath(const PathComponents &components) {
    if (components.size() <= MAX_PATH_DEPTH)
        return components;
    PathComponents bounded(components.begin(), components.begin() + MAX_PATH_DEPTH);
    for (size_t i = MAX_PATH_DEPTH; i < components.size(); ++i)
        bounded.back() += "." + components[i];
    return bounded;
}

// Adds the active colour channel by channel and caps at 1, so 0.75 plus 0.5 gives 1. The mixed
// colour is opaque, while an inactive base keeps its own alpha.
CColor MixActiveColor(const CColor &base, const CColor &active, bool isActive) {
    if (!isActive)
        return base;
    CColor mixed;
    mixed.r = std::min(1.0f, base.r + active.r);
    mixed.g = std::min(1.0f, base.g + active.g);
    mixed.b = std::min(1.0f, base.b + active.b);
    mixed.a = 1.0f;
    return mixed;
}

// ---------------------------------------------------------------------------
// CLeafDescription

void CLeafDescription::Reset() {
    stepExponent = 0;
    precision = DEFAULT_PRECISION;
    max = 0.0f;
    hasMax = false;
    min = 0.0f;
    hasMin = false;
    candidates.clear();
    type = VALUE_FLOAT;
    array = false;
    hidden = false;
}

// Int steps and precision are powers of ten no smaller than 10^0, so an exponent of -2 becomes 0
// and the step is 1. Bool has both fixed at 0. Runs after each change of description or step
// exponent.
void CLeafDescription::NormalizeForType() {
    if (type == VALUE_INT) {
        stepExponent = std::max(stepExponent, 0);
        precision = std::max(precision, 0);
    } else if (type == VALUE_BOOL) {
        stepExponent = 0;
        precision = 0;
    }
}

// ---------------------------------------------------------------------------
// CValue

CValue::CValue(float number, const CLeafDescription *owner, bool candidatesAllowed)
    : m_loadedValue(number), m_value(number), m_registered(false), m_owner(owner),
      m_candidateMode(false), m_candidatesAllowed(candidatesAllowed) {
    // The loaded number is stored without applying limits. Candidate mode starts on only if that
    // number already matches a candidate, so FindCandidate must run after m_value and m_owner are
    // set.
    m_candidateMode = m_candidatesAllowed && FindCandidate() >= 0;
}

void CValue::Set(float number) {
    m_value = number;
    ApplyLimits();
}

// The maximum is applied after the minimum, so it wins if the two cross. The limit stands first in
// std::max and std::min because a NaN then fails the comparison and the limit is returned. Bool
// comes last and reduces the limited number to exactly 0 or 1.
void CValue::ApplyLimits() {
    if (m_owner->hasMin)
        m_value = std::max(m_owner->min, m_value);
    if (m_owner->hasMax)
        m_value = std::min(m_owner->max, m_value);
    if (m_owner->type == VALUE_BOOL)
        m_value = std::fabs(m_value) > BOOL_THRESHOLD ? 1.0f : 0.0f;
}

// Returns the first candidate that is near enough, or -1; with overlapping tolerances the list
// order decides.
int CValue::FindCandidate() const {
    const std::vector<CCandidate> &candidates = m_owner->candidates;
    for (size_t i = 0; i < candidates.size(); ++i)
        if (IsNear(candidates[i].value))
            return int(i);
    return -1;
}

bool CValue::IsNear(float number) const {
    // Half a unit of the precision: an exponent of -2 means 0.01, so candidates closer than 0.005
    // match. The comparison is strict, so a number exactly half a unit away does not.
    float tolerance = 0.5f * StepOf(m_owner->precision);
    return std::fabs(number - m_value) < tolerance;
}

// Converting a NaN or an out-of-range float to int is undefined, so these cases are settled first.
// NaN gives 0. As a float, 2147483647 rounds up to 2147483648, so the >= test catches that number
// too, and the largest float below it converts normally.
int TruncateToInt(float number) {
    if (!(number == number))
        return 0;
    if (number >= 2147483647.0f)
        return INT_MAX;
    if (number <= -2147483648.0f)
        return INT_MIN;
    return int(number);
}

int CValue::GetInt() const { return TruncateToInt(m_value); }

bool CValue::GetBool() const { return std::fabs(m_value) > BOOL_THRESHOLD; }

// Marks the value as used by code, which FormatLine checks when it decides on the leading '#'.
// Writes through the pointer bypass Set, so neither limits nor bool rounding are applied to them.
float *CValue::GetFloatPointer() {
    m_registered = true;
    return &m_value;
}

bool CValue::IsModified() const { return std::fabs(m_value - m_loadedValue) > MODIFIED_THRESHOLD; }

// A request to turn the mode on is refused when there are no candidates; the result is the mode
// actually in force.
bool CValue::SetCandidateMode(bool on) {
    m_candidateMode = on && !m_owner->candidates.empty();
    return m_candidateMode;
}

std::string CValue::ToNumberText() const { return Format("%.10f", m_value); }

// Text being edited takes precedence over the value, then the candidate name, then the number in
// the form of its type. In candidate mode a number that matches no candidate is shown as undefined
// rather than as digits.
std::string CValue::ToText() const {
    if (!m_editText.empty())
        return m_editText;
    if (m_candidateMode) {
        int candidate = FindCandidate();
        return candidate < 0 ? std::string("--Undefined--") : m_owner->candidates[size_t(candidate)].name;
    }
    switch (m_owner->type) {
    case VALUE_FLOAT:
        return Format("%.10f", m_value);
    case VALUE_INT: {
        char buffer[16];
        std::snprintf(buffer, sizeof(buffer), "%i", GetInt());
        return buffer;
    }
    case VALUE_BOOL:
        return GetBool() ? "true" : "false";
    default:
        LogPrintf(GlobalLog, "Error in %s, line %u\n", __FILE__, unsigned(__LINE__));
        return std::string();
    }
}

// Reads one number, with spaces allowed around it, and passes it through Set so that limits apply.
// The result says whether the whole text was consumed. Either way a non-empty edit ends and
// candidate mode is switched off, so ToText shows the number again.
bool CValue::ParseEditText() {
    namespace spirit = BOOST_SPIRIT_CLASSIC_NS;
    if (m_editText.empty())
        return false;
    typedef spirit::position_iterator<const char *> Iterator;
    const char *text = m_editText.c_str();
    const char *end = text + m_editText.size();
    Iterator first(text, end, "ValueCandidate");
    Iterator last(end, end);
    bool whole = spirit::parse(first, last,
                               spirit::real_p[([this](double number) { Set(float(number)); })],
                               spirit::space_p)
                     .full;
    // Must follow the parse, because the iterators point into this string.
    m_editText.clear();
    m_candidateMode = false;
    return whole;
}

// ---------------------------------------------------------------------------
// CLeaf

CLeaf::CLeaf() : m_enabled(true), m_cursorValue(0) {}

// An expanded array takes a header line plus one line for each value: three values give 4 lines. A
// single value or a collapsed array takes 1, an invisible leaf none.
int CLeaf::GetVisibleLineCount() const {
    if (!IsVisible())
        return 0;
    if (IsArray() && m_expanded)
        return 1 + int(m_values.size());
    return 1;
}

CLineCursor CLeaf::GetLineCursor(int line, const std::string &path) {
    return CLineCursor(this, IsArray() ? line - 1 : 0, path);
}

void CLeaf::SetDescriptionAndValues(const CLeafDescription &description,
                                    const std::vector<float> &numbers) {
    m_description = description;
    // Comes before the values are built, since their constructor looks for a matching candidate
    // using the precision.
    m_description.NormalizeForType();
    // clear() keeps the storage, so a pointer that code kept to the first
    // number still points at the first number.
    m_values.clear();
    for (float number : numbers)
        m_values.emplace_back(number, &m_description, true);
}

// Replaces the description but keeps the current values, unlike SetDescriptionAndValues.
void CLeaf::SetDescription(const CLeafDescription &description) {
    m_description = description;
    m_description.NormalizeForType();
    for (CValue &value : m_values)
        value.SetOwner(&m_description);
}

// Gives an empty leaf a single 0, so callers can use front() afterwards.
void CLeaf::EnsureValue() {
    if (m_values.empty())
        m_values.emplace_back(0.0f, &m_description, true);
}

std::vector<CValue> &CLeaf::GetValues() {
    Unhide();
    return m_values;
}

CValue &CLeaf::GetFirstValue() {
    Unhide();
    EnsureValue();
    return m_values.front();
}

// Hands out copies in value order and marks each value as registered, so later changes in the tree
// do not reach the returned numbers.
std::vector<float> CLeaf::GetFloats() {
    Unhide();
    EnsureValue();
    std::vector<float> numbers;
    numbers.reserve(m_values.size());
    for (CValue &value : m_values) {
        value.MarkRegistered();
        numbers.push_back(value.GetFloat());
    }
    return numbers;
}

float *CLeaf::GetFloatPointer() {
    Unhide();
    EnsureValue();
    return m_values.front().GetFloatPointer();
}

// Moves through the candidates when candidate mode is on, otherwise adds or subtracts one step. An
// index without a value is ignored. Both ways end in Set, so limits still apply.
void CLeaf::StepValue(int index, int direction) {
    if (!HasValue(index))
        return;
    CValue &value = m_values[size_t(index)];
    const std::vector<CCandidate> &candidates = m_description.candidates;
    if (value.GetCandidateMode() && !candidates.empty()) {
        int count = int(candidates.size());
        int current = value.FindCandidate();
        int next;
        // Wraps at both ends: with 3 candidates, stepping down from 0 gives (0 - 1 + 3) % 3 = 2.
        // Adding count keeps the remainder from being negative. If nothing matches now, stepping
        // up starts at the first and stepping down at the last.
        if (direction > 0)
            next = current < 0 ? 0 : (current + 1) % count;
        else
            next = current < 0 ? count - 1 : (current - 1 + count) % count;
        value.Set(candidates[size_t(next)].value);
        return;
    }
    value.Set(value.GetFloat() + float(direction) * StepOf(m_description.stepExponent));
}

void CLeaf::ChangeStepExponent(int delta) {
    m_description.stepExponent += delta;
    m_description.NormalizeForType();
}

// Inserts a 0 after the given index. Index -1, the array's header line, inserts at the front and
// also works on an empty leaf.
void CLeaf::InsertValue(int index) {
    if (index < -1 || index >= int(m_values.size()))
        return;
    m_values.insert(m_values.begin() + (index + 1), CValue(0.0f, &m_description, true));
}

// The last remaining value cannot be removed, so a leaf that has values keeps at least one.
void CLeaf::RemoveValue(int index) {
    if (m_values.size() >= 2 && HasValue(index))
        m_values.erase(m_values.begin() + index);
}

bool CLeaf::SetCandidateMode(int index, bool on) {
    return HasValue(index) ? m_values[size_t(index)].SetCandidateMode(on) : false;
}

bool CLeaf::GetCandidateMode(int index) const {
    return HasValue(index) ? m_values[size_t(index)].GetCandidateMode() : false;
}

// A disabled leaf, such as one the filter excluded, does not count as modified whatever its values
// are.
bool CLeaf::IsModified() const {
    if (!m_enabled)
        return false;
    for (const CValue &value : m_values)
        if (value.IsModified())
            return true;
    return false;
}

// ---------------------------------------------------------------------------
// CBranch

void CBranch::SetExpanded(bool expanded) {
    m_expanded = expanded;
    ClearFilterMatches();
}

// A filter match anywhere below opens the branch too, which makes the matching leaf reachable on
// screen.
bool CBranch::IsExpanded() const { return m_expanded || HasFilterMatch(); }

int CBranch::GetVisibleLineCount() const {
    if (!IsVisible())
        return 0;
    if (!IsExpanded())
        return 1;
    int count = 1;
    for (const auto &child : m_branches)
        count += child.second.GetVisibleLineCount();
    for (const auto &child : m_leaves)
        count += child.second.GetVisibleLineCount();
    return count;
}

// Goes down branch by branch, growing one path text: a path is as long as
// the names on it, at every depth.
CLineCursor CBranch::GetLineCursor(int line, const std::string &path) {
    if (line < 0)
        return CLineCursor();
    std::string current = path;
    CBranch *branch = this;
    while (line != 0) {
        CBranch *next = nullptr;
        int offset = 1;
        for (auto &child : branch->m_branches) {
            int count = child.second.GetVisibleLineCount();
            if (line < offset + count) {
                AppendName(current, child.first);
                next = &child.second;
                break;
            }
            offset += count;
        }
        if (!next) {
            for (auto &child : branch->m_leaves) {
                int count = child.second.GetVisibleLineCount();
                if (line < offset + count) {
                    AppendName(current, child.first);
                    return child.second.GetLineCursor(line - offset, current);
                }
                offset += count;
            }
            // The line lies past the last visible child, so an empty cursor is returned, as for a
            // negative line.
            return CLineCursor();
        }
        line -= offset;
        branch = next;
    }
    return CLineCursor(branch, -1, current);
}

// A branch is hidden when everything below it is, and so is an empty one. The root is never
// hidden.
bool CBranch::IsHidden() const {
    if (m_root)
        return false;
    for (const auto &child : m_branches)
        if (!child.second.IsHidden())
            return false;
    for (const auto &child : m_leaves)
        if (!child.second.IsHidden())
            return false;
    return true;
}

bool CBranch::IsVisible() const {
    if (m_root)
        return true;
    for (const auto &child : m_branches)
        if (child.second.IsVisible())
            return true;
    for (const auto &child : m_leaves)
        if (child.second.IsVisible())
            return true;
    return false;
}

void CBranch::Hide() {
    for (auto &child : m_branches)
        child.second.Hide();
    for (auto &child : m_leaves)
        child.second.Hide();
}

void CBranch::SetEnabled(bool enabled) {
    for (auto &child : m_branches)
        child.second.SetEnabled(enabled);
    for (auto &child : m_leaves)
        child.second.SetEnabled(enabled);
}

const CBranch *CBranch::FindBranch(const std::string &name) const {
    auto found = m_branchIndex.find(name);
    return found == m_branchIndex.end() ? nullptr : found->second;
}

// Leaves and branches have separate indexes, so the same name can be used for one of each under a
// single parent.
const CLeaf *CBranch::FindLeaf(const std::string &name) const {
    auto found = m_leafIndex.find(name);
    return found == m_leafIndex.end() ? nullptr : found->second;
}

const CBranch *CBranch::FindBranchByPath(const PathComponents &components) const {
    const CBranch *branch = this;
    for (const std::string &name : components) {
        branch = branch->FindBranch(name);
        if (!branch)
            return nullptr;
    }
    return branch;
}

// Every component but the last names a branch. An empty path or an unknown branch gives null.
const CLeaf *CBranch::FindLeafByPath(const PathComponents &components) const {
    if (components.empty())
        return nullptr;
    const CBranch *branch = this;
    for (size_t i = 0; i + 1 < components.size(); ++i) {
        branch = branch->FindBranch(components[i]);
        if (!branch)
            return nullptr;
    }
    return branch->FindLeaf(components.back());
}

CBranch &CBranch::GetOrAddBranch(const std::string &name) {
    if (CBranch *found = FindBranch(name))
        return *found;
    m_branches.emplace_back(std::piecewise_construct, std::forward_as_tuple(name), std::forward_as_tuple());
    CBranch *added = &m_branches.back().second;
    // The index stores the address of the element inside m_branches, so that container must not
    // move existing elements when it grows.
    m_branchIndex[name] = added;
    return *added;
}

// Creates missing branches on the way and reuses an existing leaf, whose description and values
// are then replaced. A path that is too deep is folded by BoundedPath first.
CLeaf &CBranch::SetLeaf(const PathComponents &components, const CLeafDescription &description,
                        const std::vector<float> &numbers) {
    // One component holding an empty name, so an empty path still yields a leaf and path.back() is
    // valid.
    static const PathComponents unnamed(1);
    PathComponents bounded;
    if (components.size() > MAX_PATH_DEPTH)
        bounded = BoundedPath(components);
    const PathComponents &path = components.empty() ? unnamed : bounded.empty() ? components : bounded;
    CBranch *branch = this;
    for (size_t i = 0; i + 1 < path.size(); ++i)
        branch = &branch->GetOrAddBranch(path[i]);
    CLeaf *leaf = branch->FindLeaf(path.back());
    if (!leaf) {
        branch->m_leaves.emplace_back(std::piecewise_construct, std::forward_as_tuple(path.back()),
                                      std::forward_as_tuple());
        leaf = &branch->m_leaves.back().second;
        branch->m_leafIndex[path.back()] = leaf;
    }
    leaf->SetDescriptionAndValues(description, numbers);
    return *leaf;
}

// Leaves the root's own flag alone while changing everything beneath it.
void CBranch::SetExpandedAll(bool expanded) {
    if (!m_root)
        m_expanded = expanded;
    for (auto &child : m_branches)
        child.second.SetExpandedAll(expanded);
    for (auto &child : m_leaves)
        child.second.SetExpanded(expanded);
}

// Opens branches from the top and stops at the first name that is not a branch, so a path ending
// in a leaf opens all of that leaf's parents.
void CBranch::ExpandPath(const PathComponents &components) {
    CBranch *branch = this;
    for (const std::string &name : components) {
        branch = branch->FindBranch(name);
        if (!branch)
            return;
        branch->SetExpanded(true);
    }
}

int CBranch::GetLineOfPath(const PathComponents &components, int valueIndex) const {
    return GetLineOfPath(components.begin(), components.end(), valueIndex);
}

// The inverse of GetLineCursor: adds up the visible lines before the named child. INT_MIN stands
// for an invisible target or a missing branch in mid-path; adding the parents' small offsets on
// return leaves it far below zero. An unknown last name gives 0, which the parents turn into the
// line of the branch that was searched.
int CBranch::GetLineOfPath(PathIterator first, PathIterator last, int valueIndex) const {
    if (first == last)
        return 0;
    int offset = 0;
    for (const auto &child : m_branches) {
        if (child.first == *first) {
            if (!child.second.IsVisible())
                return INT_MIN;
            return offset + 1 + child.second.GetLineOfPath(first + 1, last, valueIndex);
        }
        offset += child.second.GetVisibleLineCount();
    }
    if (last - first > 1)
        return INT_MIN;
    for (const auto &child : m_leaves) {
        if (child.first == *first) {
            if (!child.second.IsVisible())
                return INT_MIN;
            // Line offset + 1 is the array's header, so valueIndex -1 lands on it and value 0 on
            // the line below.
            return child.second.IsArray() ? offset + 2 + valueIndex : offset + 1;
        }
        offset += child.second.GetVisibleLineCount();
    }
    return 0;
}

void CBranch::ApplyFilter(const PathComponents &components) {
    ApplyFilter(components.begin(), components.end());
}

// Components must already be in upper case, as only the tree's names are converted here. A branch
// whose name contains the first component uses it up; otherwise the same component is tried
// further down. For AI.SPEED, branch "ai" takes AI and its leaf "maxSpeed" then matches SPEED.
// Once all components are used, the whole subtree is enabled.
void CBranch::ApplyFilter(PathIterator first, PathIterator last) {
    if (first == last) {
        SetEnabled(true);
        return;
    }
    for (auto &child : m_branches) {
        if (ToUpperAscii(child.first).find(*first) == std::string::npos) {
            child.second.ApplyFilter(first, last);
        } else {
            child.second.ApplyFilter(first + 1, last);
            // The mark goes on the parent of the match, so the parent opens and shows it. Marks
            // are only ever set here; ClearFilterMatches removes those of an earlier filter.
            if (first + 1 == last)
                m_filterMatch = true;
        }
    }
    // A leaf can match only the last component, since nothing lies below it to match the rest.
    bool single = last - first == 1;
    for (auto &child : m_leaves) {
        bool match = single && ToUpperAscii(child.first).find(*first) != std::string::npos;
        child.second.SetEnabled(match);
        if (match)
            m_filterMatch = true;
    }
}

void CBranch::ClearCursor() {
    m_cursor = false;
    for (auto &child : m_branches)
        child.second.ClearCursor();
    for (auto &child : m_leaves)
        child.second.SetCursor(false);
}

bool CBranch::HasFilterMatch() const {
    if (m_filterMatch)
        return true;
    for (const auto &child : m_branches)
        if (child.second.HasFilterMatch())
            return true;
    return false;
}

void CBranch::ClearFilterMatches() {
    m_filterMatch = false;
    for (auto &child : m_branches)
        child.second.ClearFilterMatches();
}

bool CBranch::HasModifiedValues() const {
    for (const auto &child : m_branches)
        if (child.second.HasModifiedValues())
            return true;
    for (const auto &child : m_leaves)
        if (child.second.IsModified())
            return true;
    return false;
}

} // namespace Tuning
