// The state-cache self test: random states through the cached setters and random
// undo levels, every cached value compared with what the device reports.

#include "Engine/DeviceStateDump.h"
#include "Engine/RenderStateManager.h"
#include "foundation/Log.h"

#include <cstdlib>
#include <cstring>

namespace {

const D3DTEXTURESTAGESTATETYPE TESTED_STAGE_TYPES[17] = {
    D3DTSS_COLOROP,      D3DTSS_COLORARG1,     D3DTSS_COLORARG2,       D3DTSS_ALPHAOP,
    D3DTSS_ALPHAARG1,    D3DTSS_ALPHAARG2,     D3DTSS_BUMPENVMAT00,    D3DTSS_BUMPENVMAT01,
    D3DTSS_BUMPENVMAT10, D3DTSS_BUMPENVMAT11,  D3DTSS_TEXCOORDINDEX,   D3DTSS_BUMPENVLSCALE,
    D3DTSS_BUMPENVLOFFSET, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTSS_COLORARG0, D3DTSS_ALPHAARG0,
    D3DTSS_RESULTARG,
};

// The self test's own names; they differ from the dump's in a few spellings.
const char *StageTypeName(DWORD type) {
    switch (type) {
    case 1: return "ColorOp";
    case 2: return "ColorArg1";
    case 3: return "ColorArg2";
    case 4: return "AlphaOp";
    case 5: return "AlphaArg1";
    case 6: return "AlphaArg2";
    case 7: return "BumpEnvMat00";
    case 8: return "BumpEnvMat01";
    case 9: return "BumpEnvMat10";
    case 10: return "BumpEnvMat11";
    case 11: return "TexCoordIndex";
    case 22: return "BumpEnvLScale";
    case 23: return "BumpEnvLOffset";
    case 24: return "TextureTransformFlags";
    case 26: return "ColorArg0";
    case 27: return "AlphaArg0";
    case 28: return "ResultArg";
    default: return "";
    }
}

std::string StateName(DWORD state) {
    if (state == 161)
        return "MultiSampleAntialias";
    if (state == 162)
        return "MultiSampleMask";
    for (int i = 0; i < DumpedRenderStateCount(); ++i) {
        if (DumpedRenderState(i) == state)
            return RenderStateName(state);
    }
    return "";
}

DWORD RandomFloat() {
    const float value = float(std::rand()) / 32767.0f;
    DWORD bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

DWORD RandomBits() {
    return (DWORD(std::rand()) << 17) ^ (DWORD(std::rand()) << 2) ^ DWORD(std::rand());
}

DWORD RandomStageValue(DWORD type) {
    switch (type) {
    case 1:
    case 4:
        return DWORD(std::rand() % 24 + 1);
    case 2: case 3: case 5: case 6: case 24: case 26: case 27: case 28:
        return DWORD(std::rand() % 5);
    case 7: case 8: case 9: case 10: case 22: case 23:
        return RandomFloat();
    case 11:
        return DWORD(std::rand() % 8);
    default:
        return 0;
    }
}

DWORD RandomStateValue(DWORD state) {
    switch (state) {
    case 7: case 14: case 15: case 16: case 26: case 27: case 28: case 29: case 48: case 52: case 136:
    case 137: case 141: case 142: case 143: case 156: case 157: case 161: case 163: case 165: case 167:
    case 168:
        return DWORD(std::rand() & 1);
    case 8: case 9: case 22:
        return DWORD(std::rand() % 3 + 1);
    case 19: case 20:
        return DWORD(std::rand() % 13 + 1);
    case 23: case 25: case 53: case 54: case 55: case 56:
        return DWORD(std::rand() % 8 + 1);
    case 35: case 140:
        return DWORD(std::rand() % 4);
    case 36: case 37: case 38: case 154: case 155: case 158: case 159: case 160: case 166: case 170:
        return RandomFloat();
    case 145: case 146: case 147: case 148:
        return DWORD(std::rand() % 3);
    case 151:
        if (std::rand() & 1)
            return (std::rand() & 1) ? 255 : 256;
        return DWORD(std::rand() % 4);
    case 171:
        return DWORD(std::rand() % 5 + 1);
    case 195:
        return DWORD(std::rand() % 17);
    case 24: case 57:   // reference values
        return DWORD(std::rand() & 0xFF);
    case 34: case 60: case 139:   // colours
        return RandomBits();
    case 58: case 59: case 162:   // masks
        return RandomBits();
    case 152:   // six user clip planes
        return DWORD(std::rand() & 0x3F);
    default:
        return 0;
    }
}

} // namespace

void RenderStateManager::TestStateCache() {
    TestStateCache(1000, 5000);
}

void RenderStateManager::TestStateCache(int passes, int steps) {
    RenderStateManager *manager = Instance();
    IDirect3DDevice9 *device = manager->GetDevice();
    if (!device)
        return;
    const int stateCount = DumpedRenderStateCount();
    int openLevels = 0;
    for (int pass = 0; pass < passes; ++pass) {
        for (int step = 0; step < steps; ++step) {
            if (std::rand() & 1) {
                const DWORD stage = DWORD(std::rand() & 3);
                const D3DTEXTURESTAGESTATETYPE type = TESTED_STAGE_TYPES[std::rand() % 17];
                manager->SetTextureStageState(stage, type, RandomStageValue(type));
                DWORD deviceValue = 0;
                device->GetTextureStageState(stage, type, &deviceValue);
                const DWORD cached = manager->m_textureStageStates[stage * TEXTURE_STAGE_TYPES + type];
                if (deviceValue != cached)
                    LogPrintf(GlobalLog,
                              "Error: TextureStageState values not equal(Stage: %u; State: %s; ManagerValue: %s; "
                              "DeviceValue: %s)\n",
                              unsigned(stage), StageTypeName(type), FormatString("%i", int(cached)).c_str(),
                              FormatString("%i", int(deviceValue)).c_str());
            } else {
                const D3DRENDERSTATETYPE state = DumpedRenderState(std::rand() % stateCount);
                manager->SetRenderState(state, RandomStateValue(state));
                DWORD deviceValue = 0;
                device->GetRenderState(state, &deviceValue);
                const DWORD cached = manager->m_renderStates[state];
                if (deviceValue != cached)
                    LogPrintf(GlobalLog,
                              "Error: RenderState values not equal(State: %s; ManagerValue: %s; DeviceValue: %s)\n",
                              StateName(state).c_str(), FormatString("%i", int(cached)).c_str(),
                              FormatString("%i", int(deviceValue)).c_str());
            }
        }
        if (std::rand() % 10 == 0) {
            if ((std::rand() & 1) && openLevels < 9) {
                manager->PushStates();
                ++openLevels;
            } else if (openLevels > 0) {
                manager->PopStates();
                --openLevels;
            }
        }
    }
}
