// Benchmark of the state cache, run by hand (not a test):
//   wine engine_state_bench.exe [frames] [states]
// With "states" the objects set their states but draw nothing, which shows the cost
// of the state calls alone.
// A frame draws 2,000 small objects at a 64 x 64 back buffer, each setting six states
// (four render states, a texture-stage and a sampler state) before its draw, once
// through RenderStateManager and once straight to the device with no cache:
//   sorted    objects come in 8 materials, sorted by material (as a render queue
//             does), states set at the base level
//   distinct  every object's six states differ from the previous object's, so
//             nothing is redundant and the cache can only cost
//   levels    every object opens an undo level, sets, draws and pops; without the
//             cache it sets its states and puts the previous ones back itself
// It prints the main thread's CPU time per frame and the time of the object loop, each
// the best of several rounds (the rounds alternate the paths, so a busy machine hits
// both alike), the ratio cached / uncached, and the device calls per frame counted
// through CountingDevice.

#include "BenchClock.h"
#include "EngineTestHost.h"

#include "Engine/RenderStateManager.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const int OBJECTS = 2000;
bool g_draw = true;
const int MATERIALS = 8;

struct Material {
    DWORD alphaBlend, srcBlend, destBlend, cull, colorOp, minFilter;
};

struct ScreenVertex {
    float x, y, z, rhw;
    D3DCOLOR color;
};

enum Scenario { SORTED, DISTINCT, LEVELS, SCENARIO_COUNT };
const char *const SCENARIO_NAMES[SCENARIO_COUNT] = {"sorted", "distinct", "levels"};

Material MaterialOf(Scenario scenario, int object) {
    const int kind = scenario == SORTED ? object * MATERIALS / OBJECTS : object % 2;
    Material material;
    material.alphaBlend = kind & 1;
    material.srcBlend = kind & 1 ? D3DBLEND_SRCALPHA : D3DBLEND_ONE;
    material.destBlend = kind & 1 ? D3DBLEND_INVSRCALPHA : D3DBLEND_ZERO;
    material.cull = kind & 2 ? D3DCULL_CW : D3DCULL_NONE;
    material.colorOp = kind & 1 ? D3DTOP_SELECTARG2 : D3DTOP_MODULATE;
    material.minFilter = kind & 4 ? D3DTEXF_LINEAR : D3DTEXF_POINT;
    if (scenario != SORTED) {
        // Both kinds differ in every state.
        material.cull = kind ? D3DCULL_CW : D3DCULL_NONE;
        material.minFilter = kind ? D3DTEXF_LINEAR : D3DTEXF_POINT;
    }
    return material;
}

const Material BASE = {FALSE, D3DBLEND_ONE, D3DBLEND_ZERO, D3DCULL_CCW, D3DTOP_MODULATE, D3DTEXF_POINT};

void Draw(IDirect3DDevice9 *device, int object) {
    if (!g_draw)
        return;
    const float x = float(object % 60);
    const float y = float((object / 60) % 60);
    const ScreenVertex triangle[3] = {{x, y, 0.5f, 1.0f, 0xFFFF8000},
                                      {x + 4.0f, y, 0.5f, 1.0f, 0xFFFF8000},
                                      {x, y + 4.0f, 0.5f, 1.0f, 0xFFFF8000}};
    device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, triangle, sizeof(ScreenVertex));
}

void SetCached(RenderStateManager *manager, const Material &m) {
    manager->SetRenderState(D3DRS_ALPHABLENDENABLE, m.alphaBlend);
    manager->SetRenderState(D3DRS_SRCBLEND, m.srcBlend);
    manager->SetRenderState(D3DRS_DESTBLEND, m.destBlend);
    manager->SetRenderState(D3DRS_CULLMODE, m.cull);
    manager->SetTextureStageState(0, D3DTSS_COLOROP, m.colorOp);
    manager->SetSamplerState(0, D3DSAMP_MINFILTER, m.minFilter);
}

void SetDirect(IDirect3DDevice9 *device, const Material &m) {
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, m.alphaBlend);
    device->SetRenderState(D3DRS_SRCBLEND, m.srcBlend);
    device->SetRenderState(D3DRS_DESTBLEND, m.destBlend);
    device->SetRenderState(D3DRS_CULLMODE, m.cull);
    device->SetTextureStageState(0, D3DTSS_COLOROP, m.colorOp);
    device->SetSamplerState(0, D3DSAMP_MINFILTER, m.minFilter);
}

void DrawObjects(Scenario scenario, bool cached, IDirect3DDevice9 *device, RenderStateManager *manager,
                 const std::vector<Material> &materials) {
    for (int object = 0; object < OBJECTS; ++object) {
        const Material &material = materials[object];
        if (cached) {
            if (scenario == LEVELS)
                manager->PushStates();
            SetCached(manager, material);
            Draw(device, object);
            if (scenario == LEVELS)
                manager->PopStates();
        } else {
            SetDirect(device, material);
            Draw(device, object);
            if (scenario == LEVELS)
                SetDirect(device, BASE);
        }
    }
}

struct Timing {
    double cpuPerFrame = 0;    // main thread CPU, whole frame
    double loopPerFrame = 0;   // wall time of the object loop
};

// Runs `frames` frames and returns the times per frame.
Timing RunFrames(EngineTestHost &host, Scenario scenario, bool cached, int frames,
                 const std::vector<Material> &materials) {
    RenderStateManager *manager = RenderStateManager::Instance();
    IDirect3DDevice9 *device = host.RealDevice();
    device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    // The uncached path changed the device behind the cache: start both from the base
    // states, which are also the cache's defaults.
    SetDirect(device, BASE);
    manager->SetDevice(device);
    double loop = 0;
    const double cpuStart = ThreadCpuSeconds();
    for (int frame = 0; frame < frames; ++frame) {
        host.BeginFrame(0x202020);
        const double start = WallSeconds();
        DrawObjects(scenario, cached, device, manager, materials);
        loop += WallSeconds() - start;
        host.EndFrame();
    }
    Timing timing;
    timing.cpuPerFrame = (ThreadCpuSeconds() - cpuStart) / frames;
    timing.loopPerFrame = loop / frames;
    return timing;
}

// The device calls of one frame's object loop.
void CountCalls(EngineTestHost &host, Scenario scenario, bool cached, const std::vector<Material> &materials,
                int &stateCalls, int &allCalls) {
    CountingDevice *counting = host.Counting();
    RenderStateManager *manager = RenderStateManager::Instance();
    SetDirect(host.RealDevice(), BASE);
    manager->SetDevice(counting);
    // A frame in the steady state: one frame first, then the counted one.
    for (int frame = 0; frame < 2; ++frame) {
        host.BeginFrame(0x202020);
        counting->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
        counting->ResetCounts();
        DrawObjects(scenario, cached, counting, manager, materials);
        stateCalls = counting->StateCalls();
        allCalls = counting->TotalCalls();
        host.EndFrame();
    }
    manager->SetDevice(host.RealDevice());
}

double Best(const std::vector<double> &values) {
    return *std::min_element(values.begin(), values.end());
}

} // namespace

int main(int argc, char **argv) {
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    g_draw = !(argc > 2 && std::string(argv[2]) == "states");
    const int rounds = 9;
    EngineTestHost host(64, 64, EngineTestHost::COUNTING);
    if (!host.IsReady()) {
        std::fprintf(stderr, "no device: %s\n", host.Error().c_str());
        return 1;
    }
    RenderStateManager::Instance()->SetDevice(host.RealDevice());
    std::printf("%d objects a frame, 6 states each%s, 64 x 64, %d frames x %d rounds per variant\n", OBJECTS,
                g_draw ? " and a draw" : ", no draws", frames, rounds);
    std::printf("%-9s %-9s %12s %12s %12s %12s\n", "scenario", "path", "cpu us/frm", "loop us/frm", "state calls",
                "all calls");
    for (int s = 0; s < SCENARIO_COUNT; ++s) {
        const Scenario scenario = Scenario(s);
        std::vector<Material> materials;
        for (int object = 0; object < OBJECTS; ++object)
            materials.push_back(MaterialOf(scenario, object));
        std::vector<double> cpu[2], loop[2];
        RunFrames(host, scenario, true, 10, materials);   // warm up
        RunFrames(host, scenario, false, 10, materials);
        for (int round = 0; round < rounds; ++round) {
            for (int cached = 1; cached >= 0; --cached) {
                const Timing timing = RunFrames(host, scenario, cached != 0, frames, materials);
                cpu[cached].push_back(timing.cpuPerFrame);
                loop[cached].push_back(timing.loopPerFrame);
            }
        }
        for (int cached = 1; cached >= 0; --cached) {
            int stateCalls = 0, allCalls = 0;
            CountCalls(host, scenario, cached != 0, materials, stateCalls, allCalls);
            std::printf("%-9s %-9s %12.1f %12.1f %12d %12d\n", SCENARIO_NAMES[s], cached ? "cached" : "uncached",
                        Best(cpu[cached]) * 1e6, Best(loop[cached]) * 1e6, stateCalls, allCalls);
        }
        std::printf("%-9s ratio cached/uncached: cpu %.3f, loop %.3f\n", SCENARIO_NAMES[s],
                    Best(cpu[1]) / Best(cpu[0]), Best(loop[1]) / Best(loop[0]));
    }
    return 0;
}
