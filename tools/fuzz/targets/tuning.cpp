// The tuning control's parameter file: the input is read as TuningControl's
// file loader reads it (pieces of at most 1023 bytes, a byte-order mark before
// the first line dropped, every line tried) in each load mode. What the
// writer then writes must read back: every written line is accepted, and a
// tree read from written text writes that text again.
#include "Engine/TuningControlLoader.h"
#include "engine/src/Utils/TuningLines.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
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

    void Load(std::vector<std::string> lines, int mode) {
        if (!lines.empty())
            Tuning::StripByteOrderMark(lines[0]);
        for (const std::string &line : lines)
            loader.ParseLine(line, mode);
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
    std::vector<std::string> pieces =
        Tuning::CutFilePieces(std::string(reinterpret_cast<const char *>(data), size));
    for (int mode = 0; mode < 2; ++mode) {
        Tree tree;
        tree.Load(pieces, mode);
    }
    Tree loaded;
    loaded.Load(pieces, 2);

    Tree first;
    first.Reread(loaded.Write());
    std::string written = first.Write();
    Tree second;
    second.Reread(written);
    if (second.Write() != written)
        Fail("a tree read from written text writes other text", written);
    return 0;
}
