/*
 * Walks Direct3D 9 shader tokens to count instructions and declarations, and tells how many
 * instructions a shader model allows on a device. The walk takes the first token as the version,
 * because the way operands are skipped depends on the major version. The limits come from fixed
 * numbers for the older models and from the reported caps for 2_x and 3_0.
 */
#include "Engine/ShaderLength.h"

#include <algorithm>

namespace {

const uint32_t VERTEX_VERSION = 0xFFFE0000u;
const uint32_t PIXEL_VERSION = 0xFFFF0000u;
const uint32_t END_TOKEN = 0x0000FFFFu;
const uint32_t OPCODE_COMMENT = 0xFFFE;
const uint32_t OPCODE_PHASE = 0xFFFD;
const uint32_t OPCODE_DCL = 0x1F;
const uint32_t OPCODE_DEFB = 0x2F;
const uint32_t OPCODE_DEFI = 0x30;
const uint32_t OPCODE_DEF = 0x51;
const uint32_t PARAMETER_BIT = 0x80000000u;

// The largest count the Direct3D 9 models know (3_0's slots at most), or the
// engine's own cap when that is lower.
const size_t MODEL_SLOT_CEILING = std::min<size_t>(32768, ENGINE_SHADER_INSTRUCTION_CAP);

// Constant definitions count as declarations along with dcl, so they add nothing to the
// instruction count.
bool IsDeclaration(uint32_t opcode) {
    return opcode == OPCODE_DCL || opcode == OPCODE_DEF || opcode == OPCODE_DEFI || opcode == OPCODE_DEFB;
}

// Lifts the reported count to `least`, then cuts it to the ceiling; should the ceiling be lower
// than `least`, `least` wins. With a least of 512, a report of 0 gives 512 and one of 40000 gives
// the ceiling.
size_t Between(uint32_t reported, size_t least) {
    return std::min(std::max(size_t(reported), least), std::max(least, MODEL_SLOT_CEILING));
}

} // namespace

ShaderTokenCounts CountShaderTokens(const uint32_t *tokens, size_t count) {
    ShaderTokenCounts counts;
    if (count == 0)
        return counts;
    const uint32_t major = (tokens[0] >> 8) & 0xFF;
    size_t i = 1;
    // A length inside a token may carry i past count on a cut-off shader; the loop then ends
    // without reading there.
    while (i < count) {
        const uint32_t token = tokens[i];
        if (token == END_TOKEN)
            break;
        const uint32_t opcode = token & 0xFFFF;
        ++i;
        if (opcode == OPCODE_COMMENT) {
            // Bits 16 to 30 hold the comment's length in tokens: 0x0003FFFE skips the three tokens
            // after it.
            i += (token >> 16) & 0x7FFF;
            continue;
        }
        if (major >= 2) {
            // From model 2 on, the instruction token holds its own operand count in bits 24 to 27:
            // 0x03000005 skips three tokens.
            i += (token >> 24) & 0xF;
        } else if (opcode == OPCODE_DEF) {
            i += 5;  // the register and its four values, which carry no parameter bit
        } else {
            // Model 1 tokens carry no length, so operands are recognised by their high bit; the
            // first token without it begins the next instruction.
            while (i < count && (tokens[i] & PARAMETER_BIT))
                ++i;
        }
        if (IsDeclaration(opcode))
            ++counts.declarations;
        else if (opcode != OPCODE_PHASE)
            ++counts.instructions;
    }
    return counts;
}

size_t CountShaderInstructions(const uint32_t *tokens, size_t count) {
    return CountShaderTokens(tokens, count).instructions;
}

// Gives 0 for a version that is not listed. The 3_0 cases need no test for an unreported cap,
// since Between lifts 0 to 512.
size_t ShaderInstructionLimit(uint32_t versionToken, const ShaderSlotCaps &caps) {
    const uint32_t kind = versionToken & 0xFFFF0000u;
    const uint32_t major = (versionToken >> 8) & 0xFF;
    const uint32_t minor = versionToken & 0xFF;
    if (kind == VERTEX_VERSION) {
        if (major == 1 && minor <= 1)
            return 128;
        if (major == 2 && minor == 0)
            return 256;
        if (major == 2 && minor == 1)
            return caps.vertex2xExecuted ? Between(caps.vertex2xExecuted, 256) : 256;
        if (major == 3 && minor == 0)
            return Between(caps.vertex30Slots, 512);
        return 0;
    }
    if (kind == PIXEL_VERSION) {
        if (major == 1 && minor <= 3)
            return 12;  // 8 arithmetic and 4 texture instructions
        if (major == 1 && minor == 4)
            return 28;  // two phases of 8 arithmetic and 6 texture instructions
        if (major == 2 && minor == 0)
            return 96;  // 64 arithmetic and 32 texture instructions
        if (major == 2 && minor == 1)
            return caps.pixel2xSlots ? Between(caps.pixel2xSlots, 96) : 96;
        if (major == 3 && minor == 0)
            return Between(caps.pixel30Slots, 512);
    }
    return 0;
}

// Only an exact version token matches. The result is a string literal, which the caller must not
// free.
const char *ShaderModelName(uint32_t versionToken) {
    static const struct {
        uint32_t token;
        const char *name;
    } names[] = {
        {0xFFFE0100u, "vs_1_0"}, {0xFFFE0101u, "vs_1_1"}, {0xFFFE0200u, "vs_2_0"}, {0xFFFE0201u, "vs_2_x"},
        {0xFFFE0300u, "vs_3_0"}, {0xFFFF0100u, "ps_1_0"}, {0xFFFF0101u, "ps_1_1"}, {0xFFFF0102u, "ps_1_2"},
        {0xFFFF0103u, "ps_1_3"}, {0xFFFF0104u, "ps_1_4"}, {0xFFFF0200u, "ps_2_0"}, {0xFFFF0201u, "ps_2_x"},
        {0xFFFF0300u, "ps_3_0"},
    };
    for (const auto &entry : names)
        if (entry.token == versionToken)
            return entry.name;
    return "?";
}
