/*
 * Runs the scene viewer as a child process and turns what it prints and writes into values that
 * tests can check. A run gets its own temporary folder for the viewer's output, log and
 * screenshots; it is started there, polled until it ends or breaks a limit, and its printed lines
 * are then parsed one by one. The bitmaps are decoded during that parsing, because the folder is
 * deleted when the run's function returns. The remaining helpers compare pictures and work out the
 * colour a lit surface should have.
 */
#include "ViewerRun.h"

#include "NightScene.h"

#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

// Z: is the drive Wine maps to the Unix root, so an absolute Unix source path becomes a Windows
// one. "engine/data" comes out ending in "\engine\data".
std::string SourcePath(const std::string &relative) {
    std::string path = std::string("Z:") + VELORAN_SOURCE_DIR + "/" + relative;
    for (char &c : path)
        if (c == '/')
            c = '\\';
    return path;
}

// Keeps a path with spaces together as one argument. Nothing is escaped, so the text must hold no
// quote and must not end in a backslash, which would escape the closing one.
std::string Quote(const std::string &text) { return "\"" + text + "\""; }

// Every failing check comes before the first write to the picture, so a false result leaves it as
// it was.
bool ReadBmp(const std::string &path, Picture &picture) {
    std::ifstream file(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The file header takes 14 bytes and the info header 40; the reads at fixed offsets below rely
    // on all 54 being there.
    if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M')
        return false;
    // Copies the bytes because offsets such as 10 and 18 are not aligned for a 32-bit read.
    const auto read32 = [&](size_t at) {
        uint32_t value;
        std::memcpy(&value, &bytes[at], 4);
        return value;
    };
    const uint32_t offset = read32(10);
    const int32_t width = int32_t(read32(18));
    const int32_t height = int32_t(read32(22));
    const int bits = uint8_t(bytes[28]) | uint8_t(bytes[29]) << 8;
    if (width <= 0 || height == 0 || (bits != 24 && bits != 32))
        return false;
    const int rows = std::abs(height);
    // Rows are padded to a multiple of four bytes: 5 pixels at 24 bits take 15 bytes, and (15 + 3)
    // & ~3 gives 16.
    const size_t stride = (size_t(width) * size_t(bits / 8) + 3) & ~size_t(3);
    if (bytes.size() < offset + stride * size_t(rows))
        return false;
    picture.width = width;
    picture.height = rows;
    picture.pixels.assign(size_t(width) * size_t(rows), 0);
    for (int row = 0; row < rows; ++row) {
        // A positive height means the bottom row is stored first: of 480 rows, row 0 goes to y =
        // 479. A negative height means top to bottom.
        const int y = height > 0 ? rows - 1 - row : row;
        const unsigned char *line = reinterpret_cast<const unsigned char *>(&bytes[offset + stride * size_t(row)]);
        for (int x = 0; x < width; ++x) {
            const unsigned char *pixel = line + size_t(x) * size_t(bits / 8);
            // The file holds blue, green, red; the result is 0x00RRGGBB, and the fourth byte of a
            // 32-bit pixel is dropped.
            picture.pixels[size_t(y) * size_t(width) + size_t(x)] =
                uint32_t(pixel[2]) << 16 | uint32_t(pixel[1]) << 8 | pixel[0];
        }
    }
    return true;
}

// A pixel counts once, however many of its channels differ by more than 8; a difference of exactly
// 8 still passes. Pixels beyond the shorter picture are ignored, so a difference in size does not
// show in the result.
int DifferingPixels(const Picture &a, const Picture &b) {
    int differing = 0;
    for (size_t i = 0; i < a.pixels.size() && i < b.pixels.size(); ++i)
        for (int shift : {0, 8, 16})
            if (std::abs(Channel(a.pixels[i], shift) - Channel(b.pixels[i], shift)) > 8) {
                ++differing;
                break;
            }
    return differing;
}

int ExpectedSignpostChannel(int channel, float moonlight) {
    using namespace NightScene;
    // The signs cancel, leaving the y of the light's direction. It is not clamped, so a light from
    // behind the face would subtract.
    const float facing = -(-MOONLIGHT_DIRECTION[1]);   // N . L with L = -direction, N = (0, -1, 0)
    // The ambient colour is rounded to a whole step of 1/255 first: 0.5 becomes 128/255, about
    // 0.502.
    const float environment = float(uint32_t(AMBIENT[channel] * 255.0f + 0.5f)) / 255.0f;
    const float value = SIGNPOST_AMBIENT[channel] * environment + SIGNPOST_DIFFUSE[channel] * moonlight * facing;
    return int(std::min(1.0f, value) * 255.0f + 0.5f);
}

uint32_t SignpostPixel(const Shot &shot) {
    const auto probe = shot.probes.find(NightScene::SIGNPOST);
    // No pixel from ReadBmp can equal this value, since their top byte is zero.
    if (probe == shot.probes.end())
        return 0xFFFFFFFF;
    return shot.picture.At(probe->second.first, probe->second.second);
}

// ---------------------------------------------------------------------------
// TestFolder

namespace {

// Together with the process id, this keeps folder names apart both within one test program and
// between several running at once.
int g_nextFolder = 0;

// Empties the folder depth first, because RemoveDirectoryA removes only empty ones. Failures are
// ignored, so a file that cannot be deleted stays behind with its folders.
void RemoveTree(const std::string &path) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((path + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::string name = found.cFileName;
            // Following these entries would recurse without end or climb into the parent folder.
            if (name == "." || name == "..")
                continue;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(path + "\\" + name);
            else
                DeleteFileA((path + "\\" + name).c_str());
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    RemoveDirectoryA(path.c_str());
}

} // namespace

TestFolder::TestFolder() {
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    m_path = std::string(temp) + "veloran-viewer-" + std::to_string(GetCurrentProcessId()) + "-" +
             std::to_string(g_nextFolder++);
    CreateDirectoryA(m_path.c_str(), nullptr);
}

TestFolder::~TestFolder() { RemoveTree(m_path); }

// ---------------------------------------------------------------------------
// Running the viewer

namespace {

// Treats both null and INVALID_HANDLE_VALUE as empty, since CreateJobObjectA fails with the one
// and CreateFileA with the other. Do not copy a filled one: the handle would be closed twice.
struct OwnedHandle {
    HANDLE handle = nullptr;
    ~OwnedHandle() {
        if (handle && handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
};

uint64_t MemoryInUse(HANDLE process) {
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(process, &counters, sizeof counters))
        return 0;
    // PagefileUsage is the amount at this moment, so the caller has to poll and keep the maximum.
    // A failed query gives 0, which cannot raise that maximum.
    return std::max<uint64_t>({counters.PeakWorkingSetSize, counters.WorkingSetSize, counters.PagefileUsage});
}

// The first word of a line selects its parser; other lines stay only in run.output. Fields are
// split at white space, so printed paths and names must not contain any.
void ReadOutput(const std::string &path, ViewerRun &run) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    run.output = text.str();

    std::istringstream lines(run.output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string word;
        words >> word;
        if (word == "screenshot") {
            Shot shot;
            std::string frameWord, timeWord, drawsWord;
            words >> shot.path >> frameWord >> shot.frame >> timeWord >> shot.time >> drawsWord >> shot.draws;
            if (!ReadBmp(shot.path, shot.picture))
                run.shotsRead = false;
            else
                run.shots.push_back(shot);
        } else if (word == "probe" && !run.shots.empty()) {
            // The viewer prints probes after their screenshot's line, so they go to the shot added
            // last. The key is the full probe text, including any "@X,Y,Z".
            std::string name;
            int x = 0, y = 0;
            words >> name >> x >> y;
            run.shots.back().probes[name] = std::make_pair(x, y);
        } else if (word == "loaded") {
            std::string scene, in;
            words >> scene >> in >> run.loadSeconds;
        } else if (word == "steps") {
            // The load time is read only to step over it. The remaining name and value pairs are
            // taken in printed order, tunables first, without checking the names.
            std::string name;
            double loadSeconds = 0;
            words >> name >> loadSeconds;
            for (double &step : run.stepSeconds)
                words >> name >> step;
        } else if (word == "slowest" || word == "fastest") {
            std::string frameWord, in;
            int frame = 0;
            words >> frameWord >> frame >> in >> (word == "slowest" ? run.slowestFrameSeconds : run.fastestFrameSeconds);
        } else if (word == "deleted") {
            std::string scene, in;
            words >> scene >> in >> run.deleteSeconds;
        } else if (word == "picked") {
            // Counts clicks, so "picked nothing" counts too.
            ++run.picks;
        } else if (word == "crowd") {
            std::string at, in;
            int x = 0, y = 0;
            words >> run.crowd >> at >> x >> y >> in >> run.crowdSeconds;
        } else if (word == "peak") {
            unsigned long long peak = 0;
            // The first number is already the larger of the two peaks that follow it.
            words >> peak;
            run.peak = peak;
        }
    }
}

// Keeps the size and up to 4096 bytes from the start; the whole text is kept only up to 1 MiB, so
// a huge log does not fill the test's memory. Without a log file the fields keep their defaults.
void ReadLog(const std::string &path, ViewerRun &run) {
    WIN32_FILE_ATTRIBUTE_DATA attributes;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &attributes))
        return;
    run.logBytes = uint64_t(attributes.nFileSizeHigh) << 32 | attributes.nFileSizeLow;
    std::ifstream file(path, std::ios::binary);
    std::string head(4096, '\0');
    file.read(&head[0], std::streamsize(head.size()));
    head.resize(size_t(file.gcount()));
    run.logHead = head;
    if (run.logBytes <= 1024 * 1024) {
        // Reading a log shorter than 4096 bytes sets the fail state, and seekg would do nothing
        // until it is cleared.
        file.clear();
        file.seekg(0);
        std::stringstream text;
        text << file.rdbuf();
        run.logText = text.str();
    }
}

} // namespace

void RunViewer(const ViewerSetup &setup, const std::string &options, ViewerRun &run) {
    run = ViewerRun();
    TestFolder folder;
    const std::string outputFile = folder / "output.txt";
    const std::string logFile = folder / "viewer.log";
    const std::string data = SourcePath("engine/data");
    std::string commandLine = Quote(VELORAN_SCENE_VIEWER);
    for (const std::string &front : setup.frontFolders)
        commandLine += " --data " + Quote(front);
    // Folders are searched in order, so a file in a front folder hides one of the same name here.
    // The caller's options come last and so override single-valued ones such as --size.
    commandLine += " --data " + Quote(data + "\\Scenes\\Night") + " --data " + Quote(data + "\\Effects") +
                   " --data " + Quote(data + "\\Textures") + " --fonts " +
                   Quote(setup.fonts.empty() ? data + "\\Fonts" : setup.fonts) + " --tuning " +
                   Quote(setup.tuning.empty() ? data + "\\Scenes\\Night\\Night.tuning" : setup.tuning) +
                   " --material-set " + NightScene::MATERIAL_SET + " --scene " + NightScene::SCENE_FILE +
                   " --size " + std::to_string(setup.width) + "x" + std::to_string(setup.height) + " --out " +
                   Quote(folder.Path()) + " --log " + Quote(logFile) + " " + options;

    // The child can write to the file only if the handle is inheritable and CreateProcessA is told
    // to inherit handles.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    OwnedHandle out;
    out.handle =
        CreateFileA(outputFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    if (out.handle == INVALID_HANDLE_VALUE)
        return;
    // The viewer goes with the test when the test ends first.
    OwnedHandle job;
    job.handle = CreateJobObjectA(nullptr, nullptr);
    if (job.handle) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job.handle, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out.handle;
    startup.hStdError = out.handle;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process = {};
    std::string writable = commandLine;
    const auto began = std::chrono::steady_clock::now();
    // Started suspended so that it joins the job before running any code. Its current folder is
    // the temporary one, where files with relative paths land.
    run.started = CreateProcessA(nullptr, &writable[0], nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                                 folder.Path().c_str(), &startup, &process) != 0;
    CloseHandle(out.handle);
    out.handle = nullptr;
    if (!run.started)
        return;
    OwnedHandle processHandle, threadHandle;
    processHandle.handle = process.hProcess;
    threadHandle.handle = process.hThread;
    if (job.handle)
        AssignProcessToJobObject(job.handle, process.hProcess);
    ResumeThread(process.hThread);

    for (;;) {
        const DWORD waited = WaitForSingleObject(process.hProcess, 50);
        run.observedPeak = std::max(run.observedPeak, MemoryInUse(process.hProcess));
        run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        // Checked before the limits, so a viewer that has finished counts as ended even if its
        // last sample is over the ceiling.
        if (waited == WAIT_OBJECT_0) {
            run.ended = true;
            break;
        }
        // A ceiling of 0 means no limit.
        if (setup.memoryCeiling && run.observedPeak > setup.memoryCeiling) {
            run.endedForMemory = true;
            break;
        }
        // A timeout leaves both ended and endedForMemory false.
        if (run.seconds * 1000 > setup.timeLimitMs)
            break;
    }
    if (!run.ended) {
        TerminateProcess(process.hProcess, 1);
        // Termination is asynchronous; the wait lets the process go before its files are read. Its
        // exit code of 1 is also what the viewer returns for bad options, so check run.ended
        // first.
        WaitForSingleObject(process.hProcess, 10000);
    }
    GetExitCodeProcess(process.hProcess, &run.exitCode);
    // Also done for a stopped run, which keeps whatever it had written by then.
    ReadOutput(outputFile, run);
    ReadLog(logFile, run);
}

// The output and the shots are filled in even when the result is false, so a failing test can show
// them.
bool RunViewer(const std::string &options, std::vector<Shot> &shots, std::string &output, int width, int height) {
    ViewerSetup setup;
    setup.width = width;
    setup.height = height;
    ViewerRun run;
    RunViewer(setup, options, run);
    output = run.output;
    shots = run.shots;
    return run.EndedWell() && run.shotsRead;
}
