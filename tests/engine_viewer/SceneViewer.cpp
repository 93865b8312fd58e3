// The scene viewer: the engine's host grown into a program that shows a scene.
// It opens a window with a Direct3D 9 device (the engine test host), mounts
// the data folders, loads the parameter file, loads the scene, binds its
// tunables, builds the static-object tree, plays its animations and runs the
// frame loop on the global clock, drawing the scene, the tuning editor (keys
// pressed in the window reach it) and the debug overlay. On request it resets
// the device mid-run, presses keys and writes screenshots; every screenshot is
// printed as one line:
//
//   screenshot <path> frame <n> time <seconds> draws <draw calls>
//
// and every probe (an object's position on the screen) after it as
//
//   probe <name> <x> <y>
//
// Options (folders and files are Windows paths):
//   --data FOLDER          mount a folder of data (repeatable; searched in order)
//   --scene NAME           the scene file, found through the mounted folders
//   --tuning FILE          the parameter file
//   --material-set NAME    the effects' material set (effects named NAME.*)
//   --size WIDTHxHEIGHT    back buffer size (default 640x480)
//   --frames N             frames to draw (default: until the window closes)
//   --step SECONDS         a fixed step of the global clock per frame (0 stands
//                          still); without it the clock runs in real time
//   --start SECONDS        the global clock's time at the first frame
//   --screenshot N         a screenshot after frame N (repeatable)
//   --out FOLDER           where screenshots go (default: the current folder)
//   --reset N              reset the device before frame N (repeatable)
//   --keys N:K,K,...       press keys in the window before frame N; a key is a
//                          letter or digit, or a decimal virtual-key code (#13)
//   --cursor PATH          the tuning editor's cursor on a parameter
//   --probe NAME           print where the object stands on the screen
//   --probe NAME@X,Y,Z     print where that point of the object's own frame
//                          shows (as "probe NAME@X,Y,Z <x> <y>")
//   --octree KIND,DEPTH    the static-object tree (default 1,3; kind -1: none)
//   --no-occluders         switch the occluders off
//   --hide NAME            do not draw an object
//   --overlay              draw a line of the scene's time and draw calls
//   --octree-debug         draw the static-object tree's cells and boxes
//   --fonts FOLDER         where the fonts of the editor and the overlay are
//   --log FILE             the program log
//   --controlled-camera    look through the controlled camera (keys and mouse
//                          steer it; its slots are kept in the current folder)
//   --pick N:NAME          click the object picker where the object stands on
//                          the screen, before frame N (N >= 1; repeatable: the
//                          next click there picks what lies behind it)
//   --pick-crowd N         click the object picker, before frame N (N >= 1),
//                          where the origins of the most geometry objects show
//                          (repeatable: one more click there each time)
//   --light-list           give the scene a light list of the viewer's own, as a
//                          host that shares one between scenes does
//
// The crowd clicks before a frame print, after their "picked" lines, how long
// they took together:
//
//   crowd <objects> at <x> <y> in <seconds> s
//
// In the window a left click picks the object under the pointer (clicks at one
// place step through what lies behind it), a right click hides or shows the
// picked object with what hangs below it; the picked object is outlined and
// described at the top left. Every click prints
//
//   picked <name>       (or "picked nothing")
//
// Once the scene is ready to draw (loaded, its tunables bound, its static
// objects sorted and its animations playing) the viewer prints how long that
// took, on the steady clock:
//
//   loaded <scene> in <seconds> s
//   steps load <seconds> tunables <seconds> octree <seconds> animations <seconds>
//
// After the frames it prints the slowest and the fastest of them (from the
// start of the frame, its clicks and keys included, to its end, the screenshot
// left out) and, once the scene is deleted, how long that took:
//
//   slowest frame <n> in <seconds> s
//   fastest frame <n> in <seconds> s
//   deleted <scene> in <seconds> s
//
// At its end the viewer prints the most memory the process held, the larger
// of its peak working set and its peak private bytes, then both (Wine gives
// the private bytes in use at the end for the latter):
//
//   peak <bytes> working-set <bytes> private <bytes>

#include "EngineTestHost.h"
#include "ViewerSupport.h"

#include "Engine/CachedText.h"
#include "Engine/Camera.h"
#include "Engine/ControlledCamera.h"
#include "Engine/DebugInfo.h"
#include "Engine/EffectManager.h"
#include "Engine/GeomObject.h"
#include "Engine/Light.h"
#include "Engine/Mesh.h"
#include "Engine/ObjectInformation.h"
#include "Engine/RenderStateManager.h"
#include "Engine/Scene.h"
#include "Engine/TextureFont.h"
#include "Engine/TuningControl.h"
#include "foundation/Log.h"
#include "foundation/Storage.h"
#include "foundation/Timer.h"

#include <windows.h>
#include <windowsx.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

const D3DCOLOR NIGHT_SKY = D3DCOLOR_XRGB(6, 9, 22);

struct Options {
    std::vector<std::string> dataFolders;
    std::string scene = "Night.scn";
    std::string tuning;
    std::string materialSet;
    int width = 640;
    int height = 480;
    int frames = -1;
    bool fixedStep = false;
    float step = 0;
    float start = 0;
    std::set<int> screenshots;
    std::string out = ".";
    std::set<int> resets;
    std::map<int, std::vector<unsigned>> keys;
    std::string cursor;
    std::vector<std::string> probes;
    int octreeKind = 1;
    int octreeDepth = 3;
    bool occluders = true;
    std::vector<std::string> hidden;
    bool overlay = false;
    bool octreeDebug = false;
    std::string fonts;
    std::string log;
    bool controlledCamera = false;
    std::map<int, std::vector<std::string>> picks;
    std::map<int, int> crowdPicks;   // frame, clicks
    bool lightList = false;
};

bool ParseKeys(const std::string &text, Options &options) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos)
        return false;
    const int frame = std::atoi(text.substr(0, colon).c_str());
    std::string rest = text.substr(colon + 1) + ",";
    for (size_t at = 0, comma; (comma = rest.find(',', at)) != std::string::npos; at = comma + 1) {
        const std::string key = rest.substr(at, comma - at);
        if (key.size() > 1 && key[0] == '#')
            options.keys[frame].push_back(unsigned(std::atoi(key.c_str() + 1)));
        else if (key.size() == 1)
            options.keys[frame].push_back(unsigned(toupper(static_cast<unsigned char>(key[0]))));
        else
            return false;
    }
    return true;
}

bool ParseOptions(int argc, char **argv, Options &options) {
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        const bool hasValue = i + 1 < argc;
        const std::string value = hasValue ? argv[i + 1] : "";
        if (name == "--no-occluders") {
            options.occluders = false;
            continue;
        }
        if (name == "--overlay") {
            options.overlay = true;
            continue;
        }
        if (name == "--octree-debug") {
            options.octreeDebug = true;
            continue;
        }
        if (name == "--controlled-camera") {
            options.controlledCamera = true;
            continue;
        }
        if (name == "--light-list") {
            options.lightList = true;
            continue;
        }
        if (!hasValue) {
            std::fprintf(stderr, "scene_viewer: %s needs a value\n", name.c_str());
            return false;
        }
        ++i;
        if (name == "--data")
            options.dataFolders.push_back(value);
        else if (name == "--scene")
            options.scene = value;
        else if (name == "--tuning")
            options.tuning = value;
        else if (name == "--material-set")
            options.materialSet = value;
        else if (name == "--size") {
            if (std::sscanf(value.c_str(), "%dx%d", &options.width, &options.height) != 2)
                return false;
        } else if (name == "--frames")
            options.frames = std::atoi(value.c_str());
        else if (name == "--step") {
            options.fixedStep = true;
            options.step = float(std::atof(value.c_str()));
        } else if (name == "--start")
            options.start = float(std::atof(value.c_str()));
        else if (name == "--screenshot")
            options.screenshots.insert(std::atoi(value.c_str()));
        else if (name == "--out")
            options.out = value;
        else if (name == "--reset")
            options.resets.insert(std::atoi(value.c_str()));
        else if (name == "--keys") {
            if (!ParseKeys(value, options))
                return false;
        } else if (name == "--cursor")
            options.cursor = value;
        else if (name == "--probe")
            options.probes.push_back(value);
        else if (name == "--octree") {
            if (std::sscanf(value.c_str(), "%d,%d", &options.octreeKind, &options.octreeDepth) != 2)
                return false;
        } else if (name == "--hide")
            options.hidden.push_back(value);
        else if (name == "--log")
            options.log = value;
        else if (name == "--fonts")
            options.fonts = value;
        else if (name == "--pick") {
            const size_t colon = value.find(':');
            if (colon == std::string::npos)
                return false;
            options.picks[std::atoi(value.substr(0, colon).c_str())].push_back(value.substr(colon + 1));
        } else if (name == "--pick-crowd")
            ++options.crowdPicks[std::atoi(value.c_str())];
        else {
            std::fprintf(stderr, "scene_viewer: unknown option %s\n", name.c_str());
            return false;
        }
    }
    return true;
}

double SteadySeconds() {
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return double(count.QuadPart) / double(frequency.QuadPart);
}

// The tuning editor of the window: key presses reach it.
TuningControl *g_keyTarget = nullptr;
// The scene that clicks in the window pick from.
Scene *g_pickScene = nullptr;
WNDPROC g_hostProcedure = nullptr;
bool g_closed = false;

// One click of the object picker (action 0 picks, 1 hides or shows) at a back
// buffer pixel, seen through the scene's current camera.
void Pick(Scene &scene, int action, int x, int y) {
    CObjectInformationManager *picker = CObjectInformationManager::GetInstance();
    picker->SetCamera(scene.GetCurrentCamera());
    picker->PickObjects(action, x, y);
    const GeomObject *picked = picker->GetPickedObject();
    std::printf("picked %s\n", picked ? picked->GetName().c_str() : "nothing");
    std::fflush(stdout);
}

LRESULT CALLBACK ViewerProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
        if (g_pickScene)
            Pick(*g_pickScene, message == WM_LBUTTONDOWN ? 0 : 1, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
        return 0;
    case WM_KEYDOWN:
        if (wParam == VK_ESCAPE)
            g_closed = true;
        else if (g_keyTarget)
            g_keyTarget->OnKeyDown(unsigned(wParam));
        return 0;
    case WM_CLOSE:
    case WM_DESTROY:
        g_closed = true;
        return 0;
    default:
        return CallWindowProcA(g_hostProcedure, window, message, wParam, lParam);
    }
}

// Where a point of the object's own frame (its origin by default) lands on the
// back buffer, through the applied camera; false when it is behind the camera.
bool Probe(const Object &object, int width, int height, int &x, int &y,
           const D3DXVECTOR3 &local = D3DXVECTOR3(0, 0, 0)) {
    const Camera *camera = Camera::GetApplied();
    if (!camera)
        return false;
    D3DXVECTOR3 position;
    D3DXVec3TransformCoord(&position, &local, object.GetWorldMatrix());
    return ProjectToScreen(*camera, position, width, height, x, y);
}

// Clicks where the origins of the most geometry objects show, through the
// applied camera.
void PickInCrowd(Scene &scene, int width, int height, int frame, int clicks) {
    const Camera *camera = Camera::GetApplied();
    int x = 0, y = 0;
    const int objects = camera ? FindCrowdedPixel(scene, *camera, width, height, x, y) : 0;
    if (objects == 0) {
        std::fprintf(stderr, "scene_viewer: no geometry object is on the screen before frame %d\n", frame);
        return;
    }
    const double start = SteadySeconds();
    for (int click = 0; click < clicks; ++click)
        Pick(scene, 0, x, y);
    std::printf("crowd %d at %d %d in %.3f s\n", objects, x, y, SteadySeconds() - start);
}

int Run(const Options &options) {
    if (!options.log.empty() && !GlobalLog.Open(options.log.c_str(), "w"))
        std::fprintf(stderr, "scene_viewer: cannot write the log %s\n", options.log.c_str());
    if (options.fixedStep) {
        SetGlobalTimerMode(TIMER_MODE_DEBUG);
        GetGlobalTimer()->SetSpeed(options.step);
    }
    GetGlobalTimer()->SetTime(options.start);

    EngineTestHost host(options.width, options.height);
    if (!host.IsReady()) {
        std::fprintf(stderr, "scene_viewer: no device: %s\n", host.Error().c_str());
        return 2;
    }
    SetWindowTextA(host.Window(), ("Scene viewer - " + options.scene).c_str());
    if (options.frames < 0)
        SetForegroundWindow(host.Window()); // shown to a person, who types into it
    DataMounts mounts(options.dataFolders);
    if (!options.materialSet.empty())
        EffectManager::GetInstance(Storage::GetMainStorage())->SetMaterialSetName(options.materialSet);

    // The parameter file, the scene, its tunables, its static objects.
    TuningControl tuning;
    if (!options.tuning.empty() && !tuning.LoadFromFile(options.tuning, 1))
        std::fprintf(stderr, "scene_viewer: the parameter file %s did not load whole\n", options.tuning.c_str());
    // Outlives the scene, which takes its lights back from it when it goes.
    std::unique_ptr<SceneLightList> lightList;
    const double loadStart = SteadySeconds();
    std::unique_ptr<Scene> scene(new Scene());
    if (options.lightList) {
        lightList.reset(new SceneLightList());
        scene->UseLightList(lightList.get());
    }
    scene->Load(options.scene);
    const double loaded = SteadySeconds();
    if (scene->GetObjects().empty()) {
        std::fprintf(stderr, "scene_viewer: the scene %s holds nothing\n", options.scene.c_str());
        return 3;
    }
    scene->BindTunables(&tuning, "Scene.");
    const double bound = SteadySeconds();
    if (options.octreeKind >= 0)
        scene->BuildStaticOctree(options.octreeKind, options.octreeDepth);
    const double built = SteadySeconds();
    scene->SetOccludersEnabled(options.occluders);
    for (const std::string &name : options.hidden) {
        Object *object = scene->FindObject(name, OBJECT_TYPE_GEOMETRY);
        if (object)
            static_cast<GeomObject *>(object)->SetVisible(false, true);
        else
            std::fprintf(stderr, "scene_viewer: no geometry object %s\n", name.c_str());
    }
    PlayAnimations(*scene);
    const double ready = SteadySeconds();
    std::printf("loaded %s in %.3f s\n", options.scene.c_str(), ready - loadStart);
    std::printf("steps load %.3f tunables %.3f octree %.3f animations %.3f\n", loaded - loadStart, bound - loaded,
                built - bound, ready - built);
    std::fflush(stdout);
    if (options.controlledCamera) {
        // It starts where the scene's camera stands in the first frame.
        scene->Update();
        if (CControlledCamera *camera = scene->UseControlledCamera())
            camera->SetWindow(host.Window());
    }
    if (!options.cursor.empty()) {
        TuningControl::PathComponents components;
        for (size_t at = 0, dot;; at = dot + 1) {
            dot = options.cursor.find('.', at);
            components.push_back(options.cursor.substr(at, dot == std::string::npos ? dot : dot - at));
            if (dot == std::string::npos)
                break;
        }
        tuning.ExpandToPath(components, 0);
    }

    // The overlay reads its fonts from the current folder.
    char previousFolder[MAX_PATH] = "";
    GetCurrentDirectoryA(MAX_PATH, previousFolder);
    if (!options.fonts.empty())
        SetCurrentDirectoryA(options.fonts.c_str());
    CDebugInfo::Instance();
    CObjectInformationManager *picker = CObjectInformationManager::GetInstance();
    picker->ReloadFont();
    TextureFont editorFont;
    editorFont.LoadFromFile("NewFont.fnt");
    SetCurrentDirectoryA(previousFolder);
    CachedText editorText;
    editorText.SetFont(&editorFont);
    g_keyTarget = &tuning;
    g_pickScene = scene.get();
    g_hostProcedure = WNDPROC(SetWindowLongPtrA(host.Window(), GWLP_WNDPROC, LONG_PTR(&ViewerProcedure)));

    int exitCode = 0;
    float lastTime = options.start;
    int slowestFrame = -1, fastestFrame = -1;
    double slowestSeconds = 0, fastestSeconds = 0;
    for (int frame = 0; !g_closed && (options.frames < 0 || frame < options.frames); ++frame) {
        const double frameStart = SteadySeconds();
        auto keys = options.keys.find(frame);
        if (keys != options.keys.end()) {
            for (unsigned key : keys->second)
                PostMessageA(host.Window(), WM_KEYDOWN, WPARAM(key), 0);
            host.PumpMessages();
        }
        if (options.resets.count(frame)) {
            if (!host.ResetDevice()) {
                std::fprintf(stderr, "scene_viewer: the device reset failed before frame %d\n", frame);
                exitCode = 4;
                break;
            }
            std::printf("reset before frame %d\n", frame);
        }
        auto picks = options.picks.find(frame);
        if (picks != options.picks.end())
            for (const std::string &name : picks->second) {
                const Object *object = scene->FindObject(name, OBJECT_TYPE_PLAIN);
                int x = 0, y = 0;
                if (object && Probe(*object, options.width, options.height, x, y))
                    Pick(*scene, 0, x, y);
                else
                    std::fprintf(stderr, "scene_viewer: %s is not on the screen before frame %d\n", name.c_str(),
                                 frame);
            }
        auto crowdPicks = options.crowdPicks.find(frame);
        if (crowdPicks != options.crowdPicks.end())
            PickInCrowd(*scene, options.width, options.height, frame, crowdPicks->second);
        if (frame > 0)
            GetGlobalTimer()->Update();
        lastTime = float(GetGlobalTimer()->GetTime());

        Mesh::ResetDrawCallCount();
        host.BeginFrame(NIGHT_SKY);
        scene->Render();
        const uint32_t draws = Mesh::GetDrawCallCount();
        CDebugInfo &overlay = *CDebugInfo::Instance();
        if (options.octreeDebug)
            scene->DrawOctreeDebug();
        const bool picked = picker->GetPickedObject() != nullptr;
        if (picked)
            picker->DrawInformation();
        if (options.overlay) {
            char line[128];
            std::snprintf(line, sizeof line, "%s  %.2f s  %u draws", options.scene.c_str(), lastTime, unsigned(draws));
            overlay.AddText(8, 8, line, D3DXCOLOR(1, 1, 0.6f, 1));
        }
        overlay.Draw();
        overlay.Clear();
        if (picked)
            picker->RenderText();
        editorText.Clear();
        if (tuning.DrawEditor(editorText, "Tuning"))
            editorText.Draw();
        host.EndFrame();
        const double frameSeconds = SteadySeconds() - frameStart;
        if (slowestFrame < 0 || frameSeconds > slowestSeconds) {
            slowestFrame = frame;
            slowestSeconds = frameSeconds;
        }
        if (fastestFrame < 0 || frameSeconds < fastestSeconds) {
            fastestFrame = frame;
            fastestSeconds = frameSeconds;
        }

        if (options.screenshots.count(frame)) {
            char name[64];
            std::snprintf(name, sizeof name, "\\frame%04d.bmp", frame);
            const std::string path = options.out + name;
            if (!host.SaveScreenshot(path)) {
                std::fprintf(stderr, "scene_viewer: cannot write %s\n", path.c_str());
                exitCode = 5;
            }
            std::printf("screenshot %s frame %d time %.3f draws %u\n", path.c_str(), frame, lastTime,
                        unsigned(draws));
            for (const std::string &probe : options.probes) {
                const size_t at = probe.find('@');
                D3DXVECTOR3 local(0, 0, 0);
                if (at != std::string::npos &&
                    std::sscanf(probe.c_str() + at + 1, "%f,%f,%f", &local.x, &local.y, &local.z) != 3) {
                    std::fprintf(stderr, "scene_viewer: the probe %s names no point\n", probe.c_str());
                    continue;
                }
                const Object *object = scene->FindObject(probe.substr(0, at), OBJECT_TYPE_PLAIN);
                int x = 0, y = 0;
                if (object && Probe(*object, options.width, options.height, x, y, local))
                    std::printf("probe %s %d %d\n", probe.c_str(), x, y);
            }
            std::fflush(stdout);
        }
    }

    if (slowestFrame >= 0)
        std::printf("slowest frame %d in %.3f s\nfastest frame %d in %.3f s\n", slowestFrame, slowestSeconds,
                    fastestFrame, fastestSeconds);
    std::fflush(stdout);

    SetWindowLongPtrA(host.Window(), GWLP_WNDPROC, LONG_PTR(g_hostProcedure));
    g_keyTarget = nullptr;
    g_pickScene = nullptr;
    picker->SetPickedObject(nullptr);
    const double deleteStart = SteadySeconds();
    scene.reset();
    std::printf("deleted %s in %.3f s\n", options.scene.c_str(), SteadySeconds() - deleteStart);
    std::fflush(stdout);
    CDebugInfo::SetInstance(nullptr);
    return exitCode;
}

void PrintPeakMemory() {
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) {
        std::fprintf(stderr, "scene_viewer: the process memory cannot be read\n");
        return;
    }
    const unsigned long long workingSet = counters.PeakWorkingSetSize, privateBytes = counters.PeakPagefileUsage;
    std::printf("peak %llu working-set %llu private %llu\n", std::max(workingSet, privateBytes), workingSet,
                privateBytes);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr, "scene_viewer: see the options at the top of SceneViewer.cpp\n");
        return 1;
    }
    const int exitCode = Run(options);
    PrintPeakMemory();
    return exitCode;
}
