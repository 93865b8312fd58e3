#pragma once
// The scene viewer run as its own process by the system tests, and what a
// test reads back from a run: the lines it printed, its screenshots, how it
// ended, the most memory it held and the size of its log.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

// A path of the source tree as a Windows path.
std::string SourcePath(const std::string &relative);
std::string Quote(const std::string &text);

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;   // 0x00RRGGBB, rows from the top

    uint32_t At(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

// A 24- or 32-bit BMP as the viewer writes it.
bool ReadBmp(const std::string &path, Picture &picture);

inline int Channel(uint32_t pixel, int shift) { return int((pixel >> shift) & 0xFF); }
inline int Brightness(uint32_t pixel) { return Channel(pixel, 16) + Channel(pixel, 8) + Channel(pixel, 0); }
// Pixels whose colours differ by more than a little.
int DifferingPixels(const Picture &a, const Picture &b);

struct Shot {
    std::string path;
    int frame = 0;
    float time = 0;
    int draws = 0;
    std::map<std::string, std::pair<int, int>> probes;
    Picture picture;
};

// The signpost of the demo scene in the colour the fixed-function pipeline
// gives it: the material's ambient times the environment's, plus its diffuse
// times the moonlight's (`moonlight`, one channel) along the board's normal.
// `channel` is 0, 1 or 2 for red, green and blue.
int ExpectedSignpostChannel(int channel, float moonlight);
// The pixel at the signpost's probe in the shot; 0xFFFFFFFF without one.
uint32_t SignpostPixel(const Shot &shot);

// A private folder of the temporary folder, removed with what it holds.
class TestFolder {
public:
    TestFolder();
    ~TestFolder();
    TestFolder(const TestFolder &) = delete;
    TestFolder &operator=(const TestFolder &) = delete;

    const std::string &Path() const { return m_path; }
    // The path of a file or folder inside it.
    std::string operator/(const std::string &name) const { return m_path + "\\" + name; }

private:
    std::string m_path;
};

// What the viewer is given beyond its options: the demo scene's data, with
// folders mounted ahead of it (searched first), and where the parameter file
// and the fonts come from (the demo scene's own when empty).
struct ViewerSetup {
    std::vector<std::string> frontFolders;
    std::string tuning;
    std::string fonts;
    int width = 320;
    int height = 240;
    // A run past this long is ended and counts as not ending by itself.
    unsigned timeLimitMs = 180000;
    // A run whose memory grows past this is ended at once (0: never); it
    // keeps a failing run from taking the machine's memory.
    uint64_t memoryCeiling = 0;
};

struct ViewerRun {
    bool started = false;
    bool ended = false;            // by itself, within the time limit
    bool endedForMemory = false;   // ended by the run at the memory ceiling
    unsigned long exitCode = 0;
    double seconds = 0;
    std::string output;            // what it printed
    std::vector<Shot> shots;       // the screenshots it reported, read back
    bool shotsRead = true;         // every reported screenshot could be read
    double loadSeconds = -1;       // how long it reported the load took (-1: no report)
    double slowestFrameSeconds = -1;   // its slowest frame (-1: no report)
    double fastestFrameSeconds = -1;   // its fastest frame (-1: no report)
    // The steps of getting the loaded scene ready: binding its tunables,
    // building its static-object tree, starting its animations (-1: no report).
    double stepSeconds[3] = {-1, -1, -1};
    double deleteSeconds = -1;     // how long deleting the scene took (-1: no report)
    int picks = 0;                 // clicks of the object picker it reported
    int crowd = 0;                 // objects at the crowd click's pixel (0: none)
    double crowdSeconds = -1;      // how long the crowd click took (-1: no report)
    uint64_t peak = 0;             // the peak it reported at its end (0: none)
    uint64_t observedPeak = 0;     // the most memory seen from outside while it ran
    uint64_t logBytes = 0;         // the size of its log file
    std::string logHead;           // the log's first lines, for messages
    std::string logText;           // the whole log when it is small, else empty

    bool EndedWell() const { return started && ended && exitCode == 0; }
};

// Runs the viewer on the demo scene "Night" with the options given, in a
// folder of its own that is removed afterwards.
void RunViewer(const ViewerSetup &setup, const std::string &options, ViewerRun &run);

// The same with the default setup: true when the viewer ended by itself with
// exit code 0 and its screenshots were read.
bool RunViewer(const std::string &options, std::vector<Shot> &shots, std::string &output, int width = 320,
               int height = 240);
