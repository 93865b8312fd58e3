// A compiled shader's instructions counted from its tokens, and the length each
// shader model allows.

#include <gtest/gtest.h>

#include <vector>

#include "Engine/ShaderLength.h"

namespace {

// The token that closes a Direct3D 9 shader. Some streams below leave it out on purpose, and the
// count must then stop at the size given.
const uint32_t END = 0x0000FFFF;

} // namespace

TEST(ShaderLength, InstructionsCountedFromTheTokens) {
    struct Case {
        const char *what;
        std::vector<uint32_t> tokens;
        size_t instructions;
    };
    // In 1_x code an instruction does not say its length, so its parameters are known by their top
    // bit. A definition's values break that rule: 1.0 is 0x3F800000, without the bit, and would
    // pass for an instruction if the values were not skipped by number. From 2_0 on, bits 24 to 27
    // hold the length: 0x03000042 is followed by three tokens. A comment has its length in the
    // upper half: 0x0003FFFE skips three words. An instruction whose length runs past the stream
    // still counts, so 0x0F000001 makes the second of 2.
    const Case cases[] = {
        {"nothing", {}, 0},
        {"a version alone", {0xFFFE0101}, 0},
        {"1_x: parameters carry their bit, the declaration takes no slot",
         {0xFFFE0101, 0x0000001F, 0x80000000, 0x900F0000, 0x00000001, 0xC00F0000, 0x90E40000, END}, 1},
        {"1_x: a definition's values carry no parameter bit (1.0, 0, 0, -1.0)",
         {0xFFFE0101, 0x00000051, 0xA00F0000, 0x3F800000, 0, 0, 0xBF800000, 0x00000001, 0xC00F0000, 0x90E40000,
          END},
         1},
        {"1_x: three instructions", {0xFFFF0101, 1, 0x800F0000, 0xA0E40000, 2, 0x800F0000, 0x80E40000, 0xA0E40000,
                                     0x0000FFFD, 1, 0x800F0000, 0xA0E40000, END}, 3},
        {"a comment's words are skipped whatever they hold",
         {0xFFFE0200, 0x0003FFFE, 0x02000001, 0x80000000, 0x80000000, 0x02000001, 0xC00F0000, 0x90E40000, END}, 1},
        {"2_x: each instruction says its length",
         {0xFFFF0200, 0x0200001F, 0x80000000, 0x900F0800, 0x03000042, 0x800F0800, 0xB0E40000, 0xA0E40800,
          0x02000001, 0x800F0800, 0x80E40000, END},
         2},
        {"2_x: definitions take no slot",
         {0xFFFF0200, 0x05000051, 0xA00F0000, 0x3F800000, 0, 0, 0, 0x05000030, 0xF00F0000, 1, 2, 3, 4, 0x0200002F,
          0xE00F0000, 1, 0x02000001, 0x800F0800, 0xA0E40000, END},
         1},
        {"nothing after the end counts", {0xFFFE0200, 0x02000001, 1, 1, END, 0x02000001, 1, 1}, 1},
        {"a length past the stream ends the walk", {0xFFFE0200, 0x02000001, 1, 1, 0x0F000001}, 2},
        {"a comment past the stream ends the walk", {0xFFFE0200, 0x7FFFFFFE, 0x02000001, 1, 1}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // For the empty case data() may be null, so the size must be looked at before any token is
        // read. Both functions have to agree on every stream.
        EXPECT_EQ(c.instructions, CountShaderInstructions(c.tokens.data(), c.tokens.size()));
        EXPECT_EQ(c.instructions, CountShaderTokens(c.tokens.data(), c.tokens.size()).instructions);
    }
}

TEST(ShaderLength, DeclarationsAndDefinitionsCountedApart) {
    struct Case {
        const char *what;
        std::vector<uint32_t> tokens;
        size_t instructions, declarations;
    };
    // Declarations and all three kinds of definition go into the one count: in the 2_x case 0x51,
    // 0x30, 0x2F and 0x1F make 4, and the 0x01 after them is the one instruction. The phase marker
    // 0xFFFD adds to neither count.
    const Case cases[] = {
        {"nothing", {}, 0, 0},
        {"1_x: a declaration and a definition",
         {0xFFFE0101, 0x0000001F, 0x80000000, 0x900F0000, 0x00000051, 0xA00F0000, 0x3F800000, 0, 0, 0xBF800000,
          0x00000001, 0xC00F0000, 0x90E40000, END},
         1, 2},
        {"2_x: def, defi, defb and dcl",
         {0xFFFF0200, 0x05000051, 0xA00F0000, 0x3F800000, 0, 0, 0, 0x05000030, 0xF00F0000, 1, 2, 3, 4, 0x0200002F,
          0xE00F0000, 1, 0x0200001F, 0x80000000, 0x900F0800, 0x02000001, 0x800F0800, 0xA0E40000, END},
         1, 4},
        {"a comment that looks like definitions is neither",
         {0xFFFE0200, 0x0002FFFE, 0x05000051, 0x05000051, 0x02000001, 0xC00F0000, 0x90E40000, END}, 1, 0},
        {"the phase marker is neither", {0xFFFF0104, 0x0000FFFD, END}, 0, 0},
        {"nothing after the end counts", {0xFFFE0200, 0x05000051, 1, 1, 1, 1, 1, END, 0x05000051, 1, 1, 1, 1, 1},
         0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const ShaderTokenCounts counts = CountShaderTokens(c.tokens.data(), c.tokens.size());
        EXPECT_EQ(c.instructions, counts.instructions);
        EXPECT_EQ(c.declarations, counts.declarations);
    }
}

// The device's caps matter only for the 2_x and 3_0 models; the others have fixed limits, the same
// in all four columns. Where caps matter, they are held between what the model guarantees and
// 4096: for ps_2_x, 50 becomes 96, 512 stays, and 0xFFFFFFFF becomes 4096.
TEST(ShaderLength, LimitOfEachModel) {
    // Caps left as constructed must give the guaranteed limits, not zero: 256 for vs_2_x, 96 for
    // ps_2_x and 512 for both 3_0 models.
    ShaderSlotCaps none;
    ShaderSlotCaps small;
    small.vertex2xExecuted = 100;  // below what the model guarantees
    small.pixel2xSlots = 50;
    small.vertex30Slots = 100;
    small.pixel30Slots = 100;
    ShaderSlotCaps large;
    large.vertex2xExecuted = 1000;
    large.pixel2xSlots = 512;
    large.vertex30Slots = 4096;
    large.pixel30Slots = 2048;
    ShaderSlotCaps huge;
    // The largest value the field can hold, so arithmetic that wraps around on the way to the
    // limit would show as a wrong number.
    huge.vertex2xExecuted = 0xFFFFFFFF;
    huge.pixel2xSlots = 0xFFFFFFFF;
    huge.vertex30Slots = 0xFFFFFFFF;
    huge.pixel30Slots = 0xFFFFFFFF;
    struct Case {
        uint32_t version;
        const char *name;
        size_t none, small, large, huge;
    };
    // The upper half of a version tells vertex (0xFFFE) from pixel (0xFFFF), and the lower two
    // bytes are the major and minor number: 0xFFFF0104 is ps_1_4. An unknown model, or an upper
    // half that is neither, is named "?" and allows 0 instructions, whatever the caps.
    const Case cases[] = {
        {0xFFFE0101, "vs_1_1", 128, 128, 128, 128},     {0xFFFE0200, "vs_2_0", 256, 256, 256, 256},
        {0xFFFE0201, "vs_2_x", 256, 256, 1000, 4096},   {0xFFFE0300, "vs_3_0", 512, 512, 4096, 4096},
        {0xFFFF0101, "ps_1_1", 12, 12, 12, 12},         {0xFFFF0103, "ps_1_3", 12, 12, 12, 12},
        {0xFFFF0104, "ps_1_4", 28, 28, 28, 28},         {0xFFFF0200, "ps_2_0", 96, 96, 96, 96},
        {0xFFFF0201, "ps_2_x", 96, 96, 512, 4096},      {0xFFFF0300, "ps_3_0", 512, 512, 2048, 4096},
        {0xFFFE0400, "?", 0, 0, 0, 0},                  {0xFFFF0105, "?", 0, 0, 0, 0},
        {0x00000101, "?", 0, 0, 0, 0},                  {0xFFFD0200, "?", 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The names are C strings, so the text is compared and not the pointers.
        EXPECT_STREQ(c.name, ShaderModelName(c.version));
        EXPECT_EQ(c.none, ShaderInstructionLimit(c.version, none));
        EXPECT_EQ(c.small, ShaderInstructionLimit(c.version, small));
        EXPECT_EQ(c.large, ShaderInstructionLimit(c.version, large));
        EXPECT_EQ(c.huge, ShaderInstructionLimit(c.version, huge));
    }
}
