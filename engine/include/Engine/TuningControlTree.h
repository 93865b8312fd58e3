#pragma once
// The tree of tunable numbers behind `TuningControl`: branches and leaves
// addressed by dotted paths ("Tuning.EnableDraw" is the leaf EnableDraw in the
// branch Tuning), the description every leaf carries, and its values.
//
// Nodes are held by value in their parent's lists, in creation order, and are
// never removed; a pointer to a node stays valid for the life of the tree. The
// classes are reached as TuningControl::CBranch, TuningControl::CLeaf and so on.
//
// No windows.h here: the tree and its file grammar also build natively.

#include <cstdio>
#include "foundation/SeededHash.h"

#include <list>
#include <string>
#include <utility>
#include <vector>

class CachedText;

namespace Tuning {

struct CColor {
    float r, g, b, a;
};

// How the on-screen editor draws, read from parameters under a prefix
// (TuningControl::LoadOverlayStyle).
struct COverlayStyle {
    CColor ActiveAdd;
    CColor Branches;
    CColor Leaves;
    CColor Values;
    CColor Details;
    CColor BackgroundColor;
    CColor Filter;
    CColor Path;
    bool EnableBackground;
    struct {
        float x, y;
    } BackgroundDispl;
    int TabShift;
    float FontScale;
    struct {
        float x, y;
    } Pos;
    int ShowedParametersDispl;
};

// The components of a dotted path: "a.b" is {"a", "b"}.
typedef std::vector<std::string> PathComponents;

// The deepest path the tree holds, in components (its branches and the leaf):
// the walks of the tree go down one call per level. The parameter file
// refuses a line whose path is deeper; a deeper path asked for by code keeps
// its last levels, dots included, as the name of its leaf.
const size_t MAX_PATH_DEPTH = 64;
// The path as the tree holds it: the components from the MAX_PATH_DEPTH-th
// on are joined into the last one.
PathComponents BoundedPath(const PathComponents &components);

struct CCandidate {
    std::string name;
    float value;
};

enum ValueType { VALUE_FLOAT = 0, VALUE_INT = 1, VALUE_BOOL = 2 };

const int DEFAULT_PRECISION = -5;

// What a leaf is: its step, limits, named values and type. Also the pending
// description of a parameter line while the file grammar reads it.
struct CLeafDescription {
    CLeafDescription() { Reset(); }

    void Reset();
    // An int leaf never steps or compares by less than 1, a bool leaf by exactly 1.
    void NormalizeForType();

    int stepExponent;   // one editing step is 10^stepExponent
    int precision;      // a value names a candidate within half of 10^precision
    float max;
    bool hasMax;
    float min;
    bool hasMin;
    std::vector<CCandidate> candidates;
    int type;           // ValueType
    bool array;
    bool hidden;
};

// One number of a leaf. Every rule that depends on the leaf (limits, type,
// candidates) is read through `owner`, the description of the leaf that holds it.
class CValue {
public:
    CValue(float number, const CLeafDescription *owner, bool candidatesAllowed);

    // The number parser's action: value = number, then the limits.
    void Set(float number);
    // Sets the number as it is, without limits.
    void SetUnlimited(float number) { m_value = number; }
    void ApplyLimits();
    // Index of the first candidate within the tolerance, or -1.
    int FindCandidate() const;
    bool IsNear(float number) const;
    // The edit text when there is one, else the candidate's name in candidate
    // mode, else the number in the form of the type.
    std::string ToText() const;
    std::string ToNumberText() const;
    // Reads the edit text as a number (set with limits), then clears the edit
    // text and candidate mode. True when the whole text was one number.
    bool ParseEditText();

    float GetFloat() const { return m_value; }
    int GetInt() const;
    bool GetBool() const;
    float GetLoadedValue() const { return m_loadedValue; }
    bool IsRegistered() const { return m_registered; }
    void MarkRegistered() { m_registered = true; }
    float *GetFloatPointer();
    bool IsModified() const;

    // On only when the leaf has candidates; returns the new mode.
    bool SetCandidateMode(bool on);
    bool GetCandidateMode() const { return m_candidateMode; }

    void AppendEditChar(char c) { m_editText += c; }
    const std::string &GetEditText() const { return m_editText; }

    const CLeafDescription *GetOwner() const { return m_owner; }
    void SetOwner(const CLeafDescription *owner) { m_owner = owner; }

private:
    float m_loadedValue;
    float m_value;
    bool m_registered;
    const CLeafDescription *m_owner;
    bool m_candidateMode;
    bool m_candidatesAllowed;
    std::string m_editText;
};

class CNode;

// What one line of the editor shows: the node (null past the last line), the
// value index (-1 for a branch or an array leaf's header line) and the path.
struct CLineCursor {
    CLineCursor() : node(nullptr), valueIndex(0) {}
    CLineCursor(CNode *node, int valueIndex, const std::string &path)
        : node(node), valueIndex(valueIndex), path(path) {}

    CNode *node;
    int valueIndex;
    std::string path;
};

class CNode {
public:
    virtual bool IsLeaf() const = 0;
    virtual void SetExpanded(bool expanded) { m_expanded = expanded; }
    virtual bool IsExpanded() const { return m_expanded; }
    // Lines the node takes in the editor, its own line included.
    virtual int GetVisibleLineCount() const = 0;
    // The node and value on `line`, counted from this node's own line (0).
    virtual CLineCursor GetLineCursor(int line, const std::string &path) = 0;
    // The parameter lines of the subtree, then the lines of expanded nodes.
    virtual void WriteLeaves(FILE *file, const std::string &path) const = 0;
    virtual void WriteExpanded(FILE *file, const std::string &path) const = 0;
    virtual bool IsHidden() const = 0;
    virtual bool IsVisible() const = 0;
    virtual void Hide() = 0;
    virtual void SetEnabled(bool enabled) = 0;

    void SetCursor(bool cursor) { m_cursor = cursor; }
    bool HasCursor() const { return m_cursor; }

protected:
    CNode() : m_expanded(false), m_cursor(false) {}
    ~CNode() = default;
    CNode(const CNode &) = delete;
    CNode &operator=(const CNode &) = delete;

    bool m_expanded;
    bool m_cursor;
};

class CLeaf : public CNode {
public:
    CLeaf();

    bool IsLeaf() const override { return true; }
    int GetVisibleLineCount() const override;
    CLineCursor GetLineCursor(int line, const std::string &path) override;
    void WriteLeaves(FILE *file, const std::string &path) const override;
    void WriteExpanded(FILE *file, const std::string &path) const override;
    bool IsHidden() const override { return m_description.hidden; }
    bool IsVisible() const override { return !m_description.hidden && m_enabled; }
    void Hide() override { m_description.hidden = true; }
    void SetEnabled(bool enabled) override { m_enabled = enabled; }
    bool IsEnabled() const { return m_enabled; }

    // Copies the description in and makes one unregistered value per number.
    void SetDescriptionAndValues(const CLeafDescription &description,
                                 const std::vector<float> &numbers);
    // Copies the description in and keeps the values.
    void SetDescription(const CLeafDescription &description);
    const CLeafDescription &GetDescription() const { return m_description; }
    bool IsArray() const { return m_description.array; }
    void SetCursorValue(int index) { m_cursorValue = index; }
    int GetCursorValue() const { return m_cursorValue; }

    // Accessors for engine code: each makes the leaf visible again first.
    std::vector<CValue> &GetValues();
    CValue &GetFirstValue();
    // Marks every value registered and returns the numbers.
    std::vector<float> GetFloats();
    // Marks the first value registered and returns its number.
    float *GetFloatPointer();
    void Unhide() { m_description.hidden = false; }

    // The editor's operations on the value at `index`; an index the leaf does
    // not hold changes nothing.
    void StepValue(int index, int direction);
    void ChangeStepExponent(int delta);
    // A value 0 after `index` (first for -1).
    void InsertValue(int index);
    // Removes the value unless it is the last one.
    void RemoveValue(int index);
    bool SetCandidateMode(int index, bool on);
    bool GetCandidateMode(int index) const;
    const std::vector<CValue> &GetValueList() const { return m_values; }
    // The value at index without making the leaf visible; null past the end.
    CValue *FindValue(int index) { return HasValue(index) ? &m_values[size_t(index)] : nullptr; }

    bool IsModified() const;

    // Queues the leaf's lines into the editor's text batch.
    void Draw(CachedText &batch, const COverlayStyle &style, int line, int indentation,
              const std::string &name, int cursorLine, bool showDetails) const;
    // "(step [min - max])" when detailed, "(..)" otherwise; returns its width.
    int DrawDetails(CachedText &batch, const COverlayStyle &style, float x, float y,
                    const CColor &color, bool detailed) const;

    // The text of the parameter line that WriteLeaves writes, without its line end.
    std::string FormatLine(const std::string &path) const;

private:
    bool HasValue(int index) const { return index >= 0 && size_t(index) < m_values.size(); }
    void EnsureValue();

    bool m_enabled;
    CLeafDescription m_description;
    std::vector<CValue> m_values;
    int m_cursorValue;
};

class CBranch : public CNode {
public:
    typedef std::list<std::pair<std::string, CBranch>> BranchList;
    typedef std::list<std::pair<std::string, CLeaf>> LeafList;

    CBranch() : m_root(false), m_filterMatch(false) {}

    bool IsLeaf() const override { return false; }
    void SetExpanded(bool expanded) override;
    bool IsExpanded() const override;
    int GetVisibleLineCount() const override;
    CLineCursor GetLineCursor(int line, const std::string &path) override;
    void WriteLeaves(FILE *file, const std::string &path) const override;
    void WriteExpanded(FILE *file, const std::string &path) const override;
    bool IsHidden() const override;
    bool IsVisible() const override;
    void Hide() override;
    void SetEnabled(bool enabled) override;

    void SetRoot() { m_root = true; }
    bool IsRoot() const { return m_root; }
    const BranchList &GetBranches() const { return m_branches; }
    const LeafList &GetLeaves() const { return m_leaves; }
    BranchList &GetBranches() { return m_branches; }
    LeafList &GetLeaves() { return m_leaves; }

    const CBranch *FindBranch(const std::string &name) const;
    const CLeaf *FindLeaf(const std::string &name) const;
    // This branch for an empty list; null when a component names no branch.
    const CBranch *FindBranchByPath(const PathComponents &components) const;
    const CLeaf *FindLeafByPath(const PathComponents &components) const;
    CBranch *FindBranch(const std::string &name) {
        return const_cast<CBranch *>(static_cast<const CBranch *>(this)->FindBranch(name));
    }
    CLeaf *FindLeaf(const std::string &name) {
        return const_cast<CLeaf *>(static_cast<const CBranch *>(this)->FindLeaf(name));
    }
    CBranch *FindBranchByPath(const PathComponents &components) {
        return const_cast<CBranch *>(static_cast<const CBranch *>(this)->FindBranchByPath(components));
    }
    CLeaf *FindLeafByPath(const PathComponents &components) {
        return const_cast<CLeaf *>(static_cast<const CBranch *>(this)->FindLeafByPath(components));
    }
    // Creates the missing branches and the leaf, then gives the leaf the
    // description and one value per number. The only way leaves and branches
    // come into being; a path deeper than MAX_PATH_DEPTH is bounded first.
    CLeaf &SetLeaf(const PathComponents &components, const CLeafDescription &description,
                   const std::vector<float> &numbers);

    // Every descendant (not this branch when it is the root) expanded or collapsed.
    void SetExpandedAll(bool expanded);
    // Expands the child branches along the path, as far as they exist.
    void ExpandPath(const PathComponents &components);
    // The line of a path counted from this branch's line; negative when the
    // path is not shown.
    int GetLineOfPath(const PathComponents &components, int valueIndex) const;
    // Enables the leaves whose path matches the upper-case filter components.
    void ApplyFilter(const PathComponents &components);
    void ClearCursor();
    bool HasFilterMatch() const;
    void ClearFilterMatches();
    bool HasModifiedValues() const;

    void Draw(CachedText &batch, const COverlayStyle &style, int line, int indentation,
              const std::string &name, int cursorLine, bool showDetails) const;

private:
    typedef PathComponents::const_iterator PathIterator;

    CBranch &GetOrAddBranch(const std::string &name);
    // The write operations below this branch, with one path text that grows
    // and shrinks on the way (path is this branch's path on return).
    void WriteLeavesBelow(FILE *file, std::string &path) const;
    void WriteExpandedBelow(FILE *file, std::string &path) const;
    void ApplyFilter(PathIterator first, PathIterator last);
    int GetLineOfPath(PathIterator first, PathIterator last, int valueIndex) const;

    BranchList m_branches;
    LeafList m_leaves;
    // Name lookups without walking the lists; the lists keep the order. The
    // names come from parameter files and scenes: no file chooses the buckets.
    SeededStringMap<CBranch *> m_branchIndex;
    SeededStringMap<CLeaf *> m_leafIndex;
    bool m_root;
    bool m_filterMatch;
};

// The colour of a line under the cursor: base plus active, each of red, green
// and blue capped at 1, alpha 1. Unchanged when isActive is false.
CColor MixActiveColor(const CColor &base, const CColor &active, bool isActive);

// The child path of a node: its name below an empty path, else path.name.
std::string JoinPath(const std::string &path, const std::string &name);
// Makes path the child path of the node named name (JoinPath in place).
void AppendName(std::string &path, const std::string &name);
// Splits at every "."; empty components stay.
PathComponents SplitPath(const std::string &path);

// The step exponent of a step read from a file: 0 below 1e-10, else the
// decimal logarithm truncated toward zero.
int StepExponentOf(float step);
// 10^exponent in single precision.
float StepOf(int exponent);

// The whole file: the parameter lines of the tree, the expanded-node lines
// and, when the cursor path is not empty, the cursor line.
void WriteParameterFile(const CBranch &root, const std::string &cursorPath, FILE *file);

// Truncation toward zero kept inside the int range; NaN gives 0.
int TruncateToInt(float number);

// True when a path component can be written so that the grammar reads it
// back: one or more ASCII letters, digits or "_".
bool IsWritableName(const std::string &name);

} // namespace Tuning
