#pragma once
// Shared pieces of the drawing tests: the program log, snapshots of the
// render-state manager's caches, a small glyph font whose glyphs are solid
// blocks at known texels, and the ink of a drawn picture.

#include <d3d9.h>

#include <cstdint>
#include <string>
#include <vector>

#include "EngineTestHost.h"
#include "FontFileBuilder.h"

// Everything written to the program log so far, and what was written since `mark`.
std::string LogText();
size_t LogMark();
std::string LogSince(size_t mark);

// The three state caches of the render-state manager.
struct StateCacheSnapshot {
    std::vector<DWORD> renderStates, textureStageStates, samplerStates;
    static StateCacheSnapshot Take();
    bool operator==(const StateCacheSnapshot &other) const;
    // The first differing entry, for failure messages.
    std::string FirstDifference(const StateCacheSnapshot &other) const;
};

// A 32 x 16 glyph texture with three glyphs, for pixel-exact text checks:
//   'A'  solid 4 x 8 block at texel (0, 0), y offset 2, advance 6
//   'V'  solid 4 x 8 block at texel (8, 0), y offset 2, advance 6
//   'C'  8 x 8 checkerboard of opaque and clear texels at (16, 0), advance 10
// With `kerning` the pair A, V moves V by -2. Other characters have no glyph.
std::vector<unsigned char> MakeBlockFont(bool kerning);
// The same font before it is written, to be changed first.
FontFileBuilder BlockFontBuilder(bool kerning);
const int BLOCK_GLYPH_WIDTH = 4;
const int BLOCK_GLYPH_HEIGHT = 8;
const int BLOCK_GLYPH_Y_OFFSET = 2;
const int BLOCK_ADVANCE = 6;

// The bounding box of pixels whose brightest channel is above `threshold`;
// empty (right < left) when there are none.
struct Ink {
    int left = 0, top = 0, right = -1, bottom = -1;   // inclusive
    int pixels = 0;
    bool Empty() const { return pixels == 0; }
};
Ink FindInk(const EngineTestHost &host, int threshold = 64, int x0 = 0, int y0 = 0, int x1 = -1, int y1 = -1);

// A folder of its own under the system's temporary folder, removed with its
// files at the end.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    const std::string &Path() const { return m_path; }
    std::string File(const std::string &name) const { return m_path + "\\" + name; }

private:
    std::string m_path;
};
