#pragma once
// Hostile data for the scene viewer: files a hostile author of the data
// folders could write, each the smallest of its kind that once made the
// engine hang, die or hold memory past what the 32-bit build has. Each
// stands in for one file of the demo scene "Night" (an effect of its material
// set, its parameter file, a font, a texture or the scene file itself), so
// the rest of the scene must still draw. They are made at run time.
//
// The effects stand in for Night.BasicStars (NightStars.xml, the star field's
// material); the signpost, lit by Night.BasicLit, must keep its colour.

#include <ostream>
#include <string>
#include <vector>

namespace HostileData {

// Where one case's files go and what the viewer is told of them.
struct Placement {
    std::string folder;    // the case's own folder, mounted ahead of the scene's data
    std::string tuning;    // the parameter file, when the case writes one
    std::string fonts;     // the fonts' folder, when the case writes the fonts
    std::string options;   // viewer options the case needs
};

enum class Growth { NONE, FRAME, CLICKS };

struct Case {
    const char *name;             // a test name
    const char *what;             // what the file holds
    bool (*write)(Placement &placement);
    const char *expectedOutput;   // a text the viewer must print (nullptr: none)
    const char *expectedLog;      // a text its log must hold (nullptr: none)
    // The most seconds the scene may take to load, and to be deleted again:
    // LOAD_LIMIT_SECONDS for a file whose hostility is the load's cost
    // (0: ANY_LOAD_LIMIT_SECONDS).
    double loadLimitSeconds;
    // For a file whose hostility is the cost of a step after the file's load
    // (binding the tunables, building the static-object tree, starting the
    // animations): the most seconds each of these may take (0: none).
    double stepLimitSeconds;
    // For a file whose hostility is the cost of each frame (FRAME) or of the
    // clicks where the most objects stand (CLICKS): the same kind at a tenth
    // of its size (null: none), run beside it. The whole's fastest frame, or
    // its clicks, may take at most GROWTH_RATIO times the tenth's: a cost
    // that grows with the file takes ten times as long, one that grows with
    // its square a hundred times. The fastest frame is the one every frame
    // pays; the first frame's uploads and the clicks are the slowest's.
    Growth growth;
    bool (*writeTenth)(Placement &placement);
};

const double GROWTH_RATIO = 20;
// A tenth's time counts as at least this long, so a moment the loaded machine
// takes from the whole's frame or clicks does not pass for their cost (the
// fastest frame of 24,000 per-light quads took 1.25 s beside many other
// tests, 26 times its tenth's 0.05 s); a cost growing with the square takes
// a hundred times the tenth's and passes the bound the floor gives.
const double GROWTH_FLOOR_SECONDS = 0.15;

// Far above what loading the scenes of these cases costs when it grows with
// the scene (3 s at most on a loaded machine), far below what it costs growing
// with its square (from 37 s up).
const double LOAD_LIMIT_SECONDS = 15;

// Every other case's load and deletion: ten times the slowest on a busy
// machine (the largest scene of long names: 5.5 s beside other tests; 45 s,
// the most seen, on a machine running several suites' builds and tests at
// once, where images scaled to the sizes their maps ask took up to 19 s),
// below a load that would not end.
const double ANY_LOAD_LIMIT_SECONDS = 60;

// Every case's slowest frame (the first, which makes what the draws prepare,
// or the one of the clicks): several times the slowest on a busy machine
// (static objects at one point: 7.9 s beside other tests, 18 s on the most
// loaded machine seen; 1 to 3 s for most), below what a frame whose
// preparation grows with the square of the scene takes (51 s alone for a
// vertex of 32,000 tangent frames).
const double FRAME_LIMIT_SECONDS = 30;

const std::vector<Case> &Cases();
// The cases of scene files whose records cost the engine more than their
// bytes, each at the smallest size that shows its kind, and the largest scene
// file of each kind that the engine's bounds admit (HostileScenes.cpp).
std::vector<Case> SceneCostCases();
// A case is shown by its name.
void PrintTo(const Case &hostile, std::ostream *stream);

// A meta effect that stands in for Night.BasicStars, with one <lua> block
// for each chunk.
std::string StarsMetaEffect(const std::vector<std::string> &chunks);

// A PNG of black pixels, 8 bits a channel (3: RGB, 4: RGBA), compressed as
// tightly as deflate can; written row by row, so a huge image costs little
// memory to make.
bool WriteBlackPng(const std::string &path, int width, int height, int channels);

} // namespace HostileData
