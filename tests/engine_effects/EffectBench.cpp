// The effect system's benchmark, run by hand:
//
//   wine engine_effects_bench.exe [EFFECTS_FOLDER]
//
// 1. Effect manager start over 200 effect files of our own (copies of the
//    engine's meta effect "Basic" under 200 names, with its Lua library):
//    listing and reading the headers, then for every file the material's
//    work: copy, Lua evaluation (with the library's require), build of the
//    passes with their shaders on the device. Prints the time per file, that
//    of the Lua evaluation alone, and the best of five more rounds of the
//    evaluation alone (on a busy machine the fastest round shows the cost of
//    the code rather than that of its neighbours).
// 2. The Lua sandbox's hooks: a chunk of the kind effects run, at length
//    (string building with library calls), in a LuaState against the same
//    chunk in a plain Lua state without hooks or wrapped functions, best of
//    five each; with its instructions and calls counted, the time checked at
//    every call and each charged function's work charged.
// 3. Pass::Apply against the same device calls made straight on the device,
//    on a 64x64 back buffer, for a pass applied again unchanged and for two
//    passes applied in turn (every state changes each time).

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>

#include "EngineTestHost.h"
#include "Engine/EffectManager.h"
#include "Engine/EffectShaderFactory.h"
#include "Engine/RenderStateManager.h"
#include "foundation/Storage.h"

namespace {

double Seconds() {
    LARGE_INTEGER frequency, counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    return double(counter.QuadPart) / double(frequency.QuadPart);
}

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool WriteFile(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    return bool(out);
}

const int FILE_COUNT = 200;

// Makes the 200 effect files; false when the sources are missing.
bool MakeEffectFiles(const std::string &source, const std::string &folder) {
    const std::string basic = ReadFile(source + "\\Basic.xml");
    const std::string library = ReadFile(source + "\\EffectLibrary.lua");
    const std::string name = "<Name>Basic</Name>";
    const size_t at = basic.find(name);
    if (basic.empty() || library.empty() || at == std::string::npos)
        return false;
    CreateDirectoryA(folder.c_str(), nullptr);
    if (!WriteFile(folder + "\\EffectLibrary.lua", library))
        return false;
    for (int i = 0; i < FILE_COUNT; ++i) {
        char effectName[32];
        std::snprintf(effectName, sizeof(effectName), "Bench%03d", i);
        std::string text = basic;
        text.replace(at, name.size(), std::string("<Name>") + effectName + "</Name>");
        if (!WriteFile(folder + "\\" + effectName + ".xml", text))
            return false;
    }
    return true;
}

void TimeManagerStart(const std::string &folder) {
    Storage::CDiskStorage storage;
    storage.SetBasePath(folder.c_str());
    EffectManager::DestroyInstance();

    const double start = Seconds();
    EffectManager *manager = EffectManager::GetInstance(&storage);
    int found = 0;
    // The builds live while they are held, as a scene's materials hold theirs.
    std::vector<std::shared_ptr<Effect>> held;
    for (int i = 0; i < FILE_COUNT; ++i) {
        char effectName[32];
        std::snprintf(effectName, sizeof(effectName), "Bench%03d", i);
        const std::shared_ptr<Effect> effect = manager->FindEffectByName(effectName);
        found += effect ? 1 : 0;
        if (effect)
            held.push_back(effect);
    }
    const double headers = Seconds();
    int built = 0;
    int32_t dimmed = 0;
    const LuaVariableMap variables = {{"Dimmed", &dimmed}};
    // Every file's material work; the time of the Lua evaluation alone.
    auto evaluateAll = [&](bool build) {
        double evaluation = 0;
        for (const std::shared_ptr<Effect> &effect : held) {
            Effect material = *effect;
            SetCurrentMetaEffectName(material.GetFileName());
            const double evaluationStart = Seconds();
            material.GetMetaText().Update(variables);
            evaluation += Seconds() - evaluationStart;
            if (!build)
                continue;
            material.Build();
            built += material.GetTechniqueCount() == 1 &&
                     material.GetTechnique(0).GetPass(0).GetVertexShaders().size() == 1;
        }
        return evaluation;
    };
    const double evaluation = evaluateAll(true);
    const double end = Seconds();
    double bestRound = evaluateAll(false);
    for (int round = 1; round < 5; ++round)
        bestRound = std::min(bestRound, evaluateAll(false));
    EffectManager::DestroyInstance();

    std::printf("Effect manager start over %d effect files (%d found, %d built with shaders):\n",
                FILE_COUNT, found, built);
    std::printf("  headers and loading:       %8.3f ms per file\n", (headers - start) * 1000.0 / FILE_COUNT);
    std::printf("  Lua evaluation and build:  %8.3f ms per file\n", (end - headers) * 1000.0 / FILE_COUNT);
    std::printf("    of which Lua evaluation: %8.3f ms per file\n", evaluation * 1000.0 / FILE_COUNT);
    std::printf("    Lua evaluation, best of 5 more rounds: %8.3f ms per file\n", bestRound * 1000.0 / FILE_COUNT);
    std::printf("  in all:                    %8.3f ms per file (%.1f ms for %d files)\n",
                (end - start) * 1000.0 / FILE_COUNT, (end - start) * 1000.0, FILE_COUNT);
}

// 20,000 rounds, each 2 calls of library functions and about 20 instructions.
const char *const LUA_WORK = "local parts = {}\n"
                             "for i = 1, 20000 do\n"
                             "  parts[#parts + 1] = string.format('<Stage%d>', i % 8) .. tostring(i * 2 + 1)\n"
                             "  if #parts > 64 then parts = {} end\n"
                             "end\n";

void TimeSandboxHooks() {
    double sandboxed = 1e9, plain = 1e9;
    bool ran = true;
    for (int round = 0; round < 5; ++round) {
        LuaState state;
        state.BeginUpdate();
        double start = Seconds();
        ran = state.RunChunk(LUA_WORK) == 0 && ran;
        sandboxed = std::min(sandboxed, Seconds() - start);

        lua_State *L = luaL_newstate();
        luaL_openlibs(L);
        start = Seconds();
        ran = luaL_dostring(L, LUA_WORK) == 0 && ran;
        plain = std::min(plain, Seconds() - start);
        lua_close(L);
    }
    std::printf("Lua sandbox hooks, a chunk of 40,000 calls and about 400,000 instructions, best of 5%s:\n",
                ran ? "" : " (a chunk FAILED)");
    std::printf("  in a LuaState %7.3f ms, in a plain Lua state %7.3f ms, ratio %.2f\n", sandboxed * 1e3,
                plain * 1e3, sandboxed / plain);
}

// A pass like the engine's effects make: render, stage and sampler states, a
// texture, shaders with their constants.
struct BenchPass {
    Pass pass;
    DWORD cull, blend, zwrite, fog, alphaRef, factor;
    DWORD colorOp, colorArg, filter, address;
};

BenchPass MakePass(IDirect3DVertexShader9 *vs, IDirect3DVertexDeclaration9 *declaration,
                   IDirect3DPixelShader9 *ps, const EffectVariablePtr &texture,
                   const EffectVariablePtr &matrix, const EffectVariablePtr &color, bool variant) {
    BenchPass b;
    b.cull = variant ? D3DCULL_NONE : D3DCULL_CW;
    b.blend = variant ? TRUE : FALSE;
    b.zwrite = variant ? FALSE : TRUE;
    b.fog = variant ? TRUE : FALSE;
    b.alphaRef = variant ? 0x40 : 0x80;
    b.factor = variant ? 0xFF00FF00 : 0xFFFF0000;
    b.colorOp = variant ? D3DTOP_MODULATE2X : D3DTOP_MODULATE;
    b.colorArg = variant ? D3DTA_TFACTOR : D3DTA_TEXTURE;
    b.filter = variant ? D3DTEXF_POINT : D3DTEXF_LINEAR;
    b.address = variant ? D3DTADDRESS_CLAMP : D3DTADDRESS_WRAP;
    b.pass.AddRenderState(D3DRS_CULLMODE, b.cull, nullptr);
    b.pass.AddRenderState(D3DRS_ALPHABLENDENABLE, b.blend, nullptr);
    b.pass.AddRenderState(D3DRS_ZWRITEENABLE, b.zwrite, nullptr);
    b.pass.AddRenderState(D3DRS_FOGENABLE, b.fog, nullptr);
    b.pass.AddRenderState(D3DRS_ALPHAREF, b.alphaRef, nullptr);
    b.pass.AddRenderState(D3DRS_TEXTUREFACTOR, b.factor, nullptr);
    b.pass.AddTextureStageState(0, D3DTSS_COLOROP, b.colorOp, nullptr);
    b.pass.AddTextureStageState(0, D3DTSS_COLORARG1, b.colorArg, nullptr);
    b.pass.AddSamplerState(0, D3DSAMP_MINFILTER, b.filter, nullptr);
    b.pass.AddSamplerState(0, D3DSAMP_ADDRESSU, b.address, nullptr);
    b.pass.AddTexture(0, texture);
    b.pass.AddVertexShaderConstant(0, ShaderConstantMatrix, matrix, 1);
    b.pass.AddVertexShaderConstant(4, ShaderConstantFloat4, color, 1);
    b.pass.AddPixelShaderConstant(0, ShaderConstantFloat4, color, 1);
    b.pass.AddVertexShader(vs, declaration, 0, nullptr);
    b.pass.AddPixelShader(ps, 0, nullptr);
    return b;
}

// What Apply sends for the pass when every state changes, straight to the device.
void ApplyDirect(IDirect3DDevice9 *device, const BenchPass &b, IDirect3DBaseTexture9 *texture,
                 const D3DMATRIX &matrix, const D3DXVECTOR4 &color, IDirect3DVertexShader9 *vs,
                 IDirect3DVertexDeclaration9 *declaration, IDirect3DPixelShader9 *ps) {
    device->SetRenderState(D3DRS_CULLMODE, b.cull);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, b.blend);
    device->SetRenderState(D3DRS_ZWRITEENABLE, b.zwrite);
    device->SetRenderState(D3DRS_FOGENABLE, b.fog);
    device->SetRenderState(D3DRS_ALPHAREF, b.alphaRef);
    device->SetRenderState(D3DRS_TEXTUREFACTOR, b.factor);
    device->SetTextureStageState(0, D3DTSS_COLOROP, b.colorOp);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, b.colorArg);
    device->SetSamplerState(0, D3DSAMP_MINFILTER, b.filter);
    device->SetSamplerState(0, D3DSAMP_ADDRESSU, b.address);
    device->SetTexture(0, texture);
    device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    device->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    device->SetTexture(1, nullptr);
    device->SetPixelShaderConstantF(0, &color.x, 1);
    device->SetPixelShader(ps);
    device->SetVertexShaderConstantF(0, &matrix._11, 4);
    device->SetVertexShaderConstantF(4, &color.x, 1);
    for (DWORD stage = 0; stage < 8; ++stage) {
        device->SetTextureStageState(stage, D3DTSS_TEXCOORDINDEX, stage);
        device->SetTextureStageState(stage, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    }
    device->SetVertexShader(vs);
    device->SetVertexDeclaration(declaration);
}

template <class Body>
double TimeLoop(int rounds, Body body) {
    const double start = Seconds();
    for (int i = 0; i < rounds; ++i)
        body(i);
    return (Seconds() - start) / rounds;
}

void TimeApply(EngineTestHost &host) {
    IDirect3DDevice9 *device = host.RealDevice();
    IEffectShaderFactory &factory = GetDeviceShaderFactory();
    std::vector<DWORD> code;
    std::string messages;
    Microsoft::WRL::ComPtr<IDirect3DVertexShader9> vs;
    Microsoft::WRL::ComPtr<IDirect3DPixelShader9> ps;
    Microsoft::WRL::ComPtr<IDirect3DVertexDeclaration9> declaration;
    factory.AssembleShader("vs_1_1\ndcl_position v0\nm4x4 oPos, v0, c0\nmov oD0, c4\n", code, messages);
    factory.CreateVertexShader(code, vs.GetAddressOf());
    factory.AssembleShader("ps_2_0\ndcl v0\nmul r0, v0, c0\nmov oC0, r0\n", code, messages);
    factory.CreatePixelShader(code, ps.GetAddressOf());
    const D3DVERTEXELEMENT9 elements[] = {
        {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0}, D3DDECL_END()};
    device->CreateVertexDeclaration(elements, declaration.GetAddressOf());
    Microsoft::WRL::ComPtr<IDirect3DTexture9> texture;
    device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, texture.GetAddressOf(), nullptr);

    EffectVariablePtr textureVariable = std::make_shared<EffectVariable>("Diffuse", "Bench");
    textureVariable->SetTexture(texture.Get());
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    EffectVariablePtr matrix = std::make_shared<EffectVariable>("WorldViewProjectionMatrix", "Bench");
    matrix->SetMatrix(identity);
    const D3DXVECTOR4 colorValue(0.5f, 0.25f, 1, 1);
    EffectVariablePtr color = std::make_shared<EffectVariable>("MaterialDiffuse", "Bench");
    color->SetVector(colorValue);
    const BenchPass a = MakePass(vs.Get(), declaration.Get(), ps.Get(), textureVariable, matrix, color, false);
    const BenchPass b = MakePass(vs.Get(), declaration.Get(), ps.Get(), textureVariable, matrix, color, true);

    const int rounds = 20000;
    host.BeginFrame();
    // Warm both paths up once.
    a.pass.Apply();
    b.pass.Apply();
    ApplyDirect(device, a, texture.Get(), identity, colorValue, vs.Get(), declaration.Get(), ps.Get());

    const double sameApply = TimeLoop(rounds, [&](int) { a.pass.Apply(); });
    const double sameDirect = TimeLoop(rounds, [&](int) {
        ApplyDirect(device, a, texture.Get(), identity, colorValue, vs.Get(), declaration.Get(), ps.Get());
    });
    const double turnApply = TimeLoop(rounds, [&](int i) { (i & 1 ? b : a).pass.Apply(); });
    const double turnDirect = TimeLoop(rounds, [&](int i) {
        ApplyDirect(device, i & 1 ? b : a, texture.Get(), identity, colorValue, vs.Get(), declaration.Get(),
                    ps.Get());
    });
    host.EndFrame();

    std::printf("Pass::Apply (10 states, 1 texture, 3 constants, 2 shaders), %d rounds each:\n", rounds);
    std::printf("  same pass again:    Apply %7.2f us, straight on the device %7.2f us, ratio %.2f\n",
                sameApply * 1e6, sameDirect * 1e6, sameApply / sameDirect);
    std::printf("  two passes in turn: Apply %7.2f us, straight on the device %7.2f us, ratio %.2f\n",
                turnApply * 1e6, turnDirect * 1e6, turnApply / turnDirect);
}

} // namespace

int main(int argc, char **argv) {
    const std::string source = argc > 1 ? argv[1] : VELORAN_EFFECTS_DIR;
    EngineTestHost host(64, 64);
    if (!host.IsReady()) {
        std::fprintf(stderr, "No device: %s\n", host.Error().c_str());
        return 1;
    }
    char current[MAX_PATH];
    GetCurrentDirectoryA(sizeof(current), current);
    const std::string folder = std::string(current) + "\\effects-bench";
    if (!MakeEffectFiles(source, folder)) {
        std::fprintf(stderr, "Cannot make the effect files from %s in %s\n", source.c_str(), folder.c_str());
        return 1;
    }
    TimeManagerStart(folder);
    TimeSandboxHooks();
    TimeApply(host);
    return 0;
}
