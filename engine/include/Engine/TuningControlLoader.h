#pragma once
// The structure loader: reads one line of the parameter file at a time and
// applies it to a tree. Its member operations are the actions of the line
// grammar and run as soon as their token has been read, so an element that
// breaks off halfway still leaves what it had set.
//
// Line kinds, tried in this order from the start of the line:
//   parameter line   [#] path [[]] values [step] [<min, max>] [(type|precision)] {name = value}...
//   expanded node    % path [[]]
//   cursor line      ( path )
//   comment          \ or / or ; then anything
//
// A path of more than MAX_PATH_DEPTH components makes the line none of the kinds.
//
// No windows.h here: the grammar also builds natively for fuzzing.

#include "Engine/TuningControlTree.h"

#include <memory>
#include <string>
#include <vector>

namespace Tuning {

class CLineGrammar;

class CStructLoader {
public:
    explicit CStructLoader(CBranch *root);
    ~CStructLoader();

    // Parses one line, with or without its line end, and applies it to the
    // tree; false when the line is none of the kinds. `mode` decides what a
    // parameter line starting with "#" does: 0 reads it and stores nothing,
    // 1 stores it visible, any other value stores it hidden.
    bool ParseLine(const std::string &line, int mode);

    // The path of the last cursor line read; kept from line to line and file to file.
    const PathComponents &GetCursorPath() const { return m_cursorPath; }
    int GetMode() const { return m_mode; }
    // The path components and values of every parameter line stored so far:
    // what the lines could add to the tree.
    size_t GetStoredEntries() const { return m_storedEntries; }
    // Past `entries` stored in all, a line is not stored and takes no more
    // values; IsPastEntryLimit tells that it came to that.
    void SetEntryLimit(size_t entries) {
        m_entryLimit = entries;
        m_pastEntryLimit = false;
    }
    bool IsPastEntryLimit() const { return m_pastEntryLimit; }

    // The grammar's actions.
    void Reset();
    void MarkCommented();
    void PushComponent(const std::string &word);
    void SetArray();
    void AddValue(float number);
    void SetStep(float step);
    void SetMin(float number);
    void SetMax(float number);
    void SetType(const std::string &word);
    void SetPrecision(int precision);
    void CandidateName(const std::string &name);
    void CandidateValue(float number);
    void Commit();
    void ClearPath();
    void ExpandNode();
    void SetCursorPath();
    // False once the pending path is deeper than the tree holds.
    bool IsPathWithinBound() const { return m_path.size() <= MAX_PATH_DEPTH; }

private:
    CStructLoader(const CStructLoader &) = delete;
    // True when `entries` more stay within the limit; else marks it passed.
    bool FitsEntryLimit(size_t entries);
    CStructLoader &operator=(const CStructLoader &) = delete;

    CBranch *m_root;
    int m_mode;
    size_t m_storedEntries;
    size_t m_entryLimit;
    bool m_pastEntryLimit;
    CLeafDescription m_description;
    std::vector<float> m_values;
    PathComponents m_path;
    std::string m_candidateName;
    PathComponents m_cursorPath;
    std::unique_ptr<CLineGrammar> m_grammar;
};

} // namespace Tuning
