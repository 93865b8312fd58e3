// The tuning control's parameter file: the input is read as TuningControl's
// file loader reads it (pieces of at most 1023 bytes, a byte-order mark before
// the first line dropped, every line tried) in each load mode, and as
// LoadFromStorage reads it (lines cut at CR and LF, of any length), through
// the loaders' own line parsing. No tree is deeper than MAX_PATH_DEPTH, and
// the tree's walks go through it; no load writes more log lines or bytes than
// its bounds and the line that counts the rest. What the writer then writes must
// read back: every written line is accepted, and a tree read from written
// text writes that text again.
#include "Engine/TuningControlLoader.h"
#include "engine/src/Utils/TuningLines.h"
#include "foundation/LogLineBudget.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

void Fail(const char *what, const std::string &text) {
    std::fprintf(stderr, "tuning: %s\n%s\n", what, text.c_str());
    std::abort();
}

std::string Joined(const Tuning::PathComponents &components) {
    std::string path;
    for (size_t i = 0; i < components.size(); ++i)
        path += (i ? "." : "") + components[i];
    return path;
}

// A tree and its loader, filled by lines.
struct Tree {
    Tree() : loader(&root) { root.SetRoot(); }

    void Load(const uint8_t *data, size_t size, Tuning::LineCut cut, int mode) {
        Tuning::CLineReader reader(Tuning::MemorySource(reinterpret_cast<const char *>(data), size), cut);
        CLogLineBudget written("the input", std::numeric_limits<size_t>::max());
        Tuning::ParseParameterLines(loader, reader, mode, false, "LoadFromFile", "parameter file Input.txt");
        if (written.GetWritten() > LOG_LINES_PER_FILE + 1)
            Fail("a load wrote more log lines than its bound", std::to_string(written.GetWritten()));
        // The bytes of the closing line aside.
        if (written.GetWrittenBytes() > LOG_BYTES_PER_FILE + 2 * LOG_BUDGET_NAME_BYTES)
            Fail("a load wrote more log bytes than its bound", std::to_string(written.GetWrittenBytes()));
        CheckDepth();
        if (loader.GetStoredEntries() > Tuning::MAX_PARAMETER_FILE_ENTRIES)
            Fail("a load stored more path components and values than its bound",
                 std::to_string(loader.GetStoredEntries()));
    }

    // Every path of the tree within the bound.
    void CheckDepth() const {
        std::vector<std::pair<const Tuning::CBranch *, size_t>> open(1, std::make_pair(&root, size_t(0)));
        while (!open.empty()) {
            const Tuning::CBranch *branch = open.back().first;
            size_t depth = open.back().second;
            open.pop_back();
            if (!branch->GetLeaves().empty() && depth + 1 > Tuning::MAX_PATH_DEPTH)
                Fail("a leaf lies deeper than the bound", std::to_string(depth + 1));
            for (const auto &child : branch->GetBranches())
                open.push_back(std::make_pair(&child.second, depth + 1));
        }
    }

    // The tree's recursive walks, with every node expanded and shown.
    void Walk() {
        root.SetExpandedAll(true);
        int lines = root.GetVisibleLineCount();
        root.GetLineCursor(lines - 1, std::string());
        root.ApplyFilter(Tuning::PathComponents(1, "A"));
        root.HasModifiedValues();
        root.ClearCursor();
        root.ClearFilterMatches();
    }

    // Reads written text; every line of it must be accepted.
    void Reread(const std::string &written) {
        std::vector<std::string> lines = Tuning::CutAtLineFeeds(written);
        for (const std::string &line : lines)
            if (!loader.ParseLine(line, 2))
                Fail("a written line is not read back", line);
    }

    std::string Write() const {
        char *buffer = nullptr;
        size_t size = 0;
        FILE *file = open_memstream(&buffer, &size);
        if (!file)
            std::abort();
        Tuning::WriteParameterFile(root, Joined(loader.GetCursorPath()), file);
        std::fclose(file);
        std::string text(buffer, size);
        std::free(buffer);
        return text;
    }

    Tuning::CBranch root;
    Tuning::CStructLoader loader;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    for (int mode = 0; mode < 2; ++mode) {
        Tree tree;
        tree.Load(data, size, Tuning::CUT_FILE_PIECES, mode);
        tree.Walk();
    }
    if (size > 0) {
        Tree storage;
        storage.Load(data, size, Tuning::CUT_LINE_ENDS, 2);
        storage.Walk();
        storage.Write();
    }
    Tree loaded;
    loaded.Load(data, size, Tuning::CUT_FILE_PIECES, 2);

    Tree first;
    first.Reread(loaded.Write());
    std::string written = first.Write();
    Tree second;
    second.Reread(written);
    if (second.Write() != written)
        Fail("a tree read from written text writes other text", written);
    return 0;
}
