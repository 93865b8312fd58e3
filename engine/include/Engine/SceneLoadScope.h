#pragma once
// What one load of a scene file shares with the parts it builds while it runs
// on this thread: the file's name, which their refusal lines give; the log
// lines the load may write (one file's budget, then one line that counts what
// was left out); and the metadata values the load may still keep. Loads may
// nest (a load hook that loads another file); the innermost one counts.
//
// Pure logic: no windows.h, so the native fuzz build takes it too.

#include "foundation/LogLineBudget.h"

#include <cstddef>
#include <string>

class SceneLoadScope {
public:
    explicit SceneLoadScope(const std::string &fileName);
    ~SceneLoadScope();

    // The innermost load of this thread, null when none runs.
    static SceneLoadScope *GetCurrent();
    // " (scene file NAME)" while a load runs on this thread, else empty: the
    // end of a refusal line of a part the load builds.
    static std::string DescribeCurrent();

    const std::string &GetFileName() const { return m_fileName; }
    size_t GetMetadataValuesLeft() const { return m_metadataValuesLeft; }
    // Counts kept values against the load's bound; never below zero.
    void TakeMetadataValues(size_t count);

private:
    SceneLoadScope(const SceneLoadScope &) = delete;
    SceneLoadScope &operator=(const SceneLoadScope &) = delete;

    std::string m_fileName;
    CLogLineBudget m_logLines;
    size_t m_metadataValuesLeft;
    SceneLoadScope *m_outer;
};
