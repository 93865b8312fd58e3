#pragma once
// How long a compiled shader is, and how long its shader model lets it be.
// The device turns every instruction of a shader into work of its own (Wine
// builds one GL program of it on the first draw), so a shader longer than its
// model allows never reaches the device.

#include <cstddef>
#include <cstdint>

// The limits a device reports beyond each model's fixed minimum; zero where
// unknown.
struct ShaderSlotCaps {
    uint32_t vertex2xExecuted = 0;  // MaxVShaderInstructionsExecuted
    uint32_t pixel2xSlots = 0;      // PS20Caps.NumInstructionSlots
    uint32_t vertex30Slots = 0;     // MaxVertexShader30InstructionSlots
    uint32_t pixel30Slots = 0;      // MaxPixelShader30InstructionSlots
};

// The most instructions the engine lets any shader hold, whatever slots the
// device reports (a 3_0 device may report 32,768): under Wine a vs_3_0 or
// ps_3_0 shader of 24,000 instructions made a first frame of 20 s and 130 MB,
// one of 4,096 no slower a frame than a shader of one. The engine's own
// shaders hold a few dozen.
const size_t ENGINE_SHADER_INSTRUCTION_CAP = 4096;

// The most source text one compile or assembly is handed.
const size_t SHADER_SOURCE_LIMIT = 256 * 1024;

// The most declarations and constant definitions a shader may hold. They
// take no instruction slot, but the device keeps work and memory for each
// (under Wine a vs_3_0 of one instruction and 10,000 definitions held about
// 1.7 MB); a shader of any model that uses every register it has declares
// and defines about 320.
const size_t SHADER_DECLARATION_LIMIT = 512;

struct ShaderTokenCounts {
    size_t instructions = 0;  // what takes a slot
    size_t declarations = 0;  // dcl, def, defi and defb
};

// The instructions and declarations of a token stream (comments and the phase
// marker are neither). Walks at most `count` tokens.
ShaderTokenCounts CountShaderTokens(const uint32_t *tokens, size_t count);

// The instructions alone.
size_t CountShaderInstructions(const uint32_t *tokens, size_t count);

// The most instructions a shader of this version token may hold, at most
// ENGINE_SHADER_INSTRUCTION_CAP; zero for a token that names no shader model.
size_t ShaderInstructionLimit(uint32_t versionToken, const ShaderSlotCaps &caps);

// "vs_1_1", "ps_2_x", "?" for a token that names no model.
const char *ShaderModelName(uint32_t versionToken);
