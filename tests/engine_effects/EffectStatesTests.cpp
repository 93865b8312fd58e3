/*
 * Checks the parsers that turn text into Direct3D 9 state numbers, first for the names of states
 * and transforms, then for the values given to them. The name and value parsers return the number
 * and take a string by reference: accepted text leaves that string alone, while refused text gives
 * 0 and fills it with a description of what would have been accepted. Since 0 is also a valid
 * value, the tests compare both the number and the string. Most tests walk a table of cases with a
 * fresh string per case, and no state is shared between tests.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "EffectTestSupport.h"
#include "Engine/EffectStates.h"

#include <d3d9.h>

namespace {

// The exact text produced when a render state name is refused: 69 names in alphabetical order,
// joined by a comma and a space. Adding or removing an accepted name means changing this list and
// the comma count checked below.
const char RENDER_STATE_LIST[] =
    "ALPHABLENDENABLE, ALPHAFUNC, ALPHAREF, ALPHATESTENABLE, AMBIENT, AMBIENTMATERIALSOURCE, "
    "BLENDOP, CLIPPING, CLIPPLANEENABLE, COLORVERTEX, COLORWRITEENABLE, CULLMODE, "
    "DEBUGMONITORTOKEN, DEPTHBIAS, DESTBLEND, DIFFUSEMATERIALSOURCE, DITHERENABLE, "
    "EMISSIVEMATERIALSOURCE, FILLMODE, FOGCOLOR, FOGDENSITY, FOGENABLE, FOGEND, FOGSTART, "
    "FOGTABLEMODE, FOGVERTEXMODE, INDEXEDVERTEXBLENDENABLE, LASTPIXEL, LIGHTING, LOCALVIEWER, "
    "MULTISAMPLEANTIALIAS, MULTISAMPLEMASK, NORMALIZENORMALS, PATCHEDGESTYLE, POINTSCALEA, "
    "POINTSCALEB, POINTSCALEC, POINTSCALEENABLE, POINTSIZE, POINTSIZEMAX, POINTSIZEMIN, "
    "POINTSPRITEENABLE, RANGEFOGENABLE, SHADEMODE, SPECULARENABLE, SPECULARMATERIALSOURCE, "
    "SRCBLEND, STENCILENABLE, STENCILFAIL, STENCILFUNC, STENCILMASK, STENCILPASS, STENCILREF, "
    "STENCILWRITEMASK, STENCILZFAIL, TEXTUREFACTOR, TWEENFACTOR, VERTEXBLEND, WRAP0, WRAP1, "
    "WRAP2, WRAP3, WRAP4, WRAP5, WRAP6, WRAP7, ZENABLE, ZFUNC, ZWRITEENABLE";

} // namespace

// Every accepted name maps to the Direct3D enumeration member of that name.
TEST(EffectStates, NamesAreDirect3DValues) {
    // Names are written without the D3DRS_ prefix and without inner underscores, so
    // D3DRS_POINTSIZE_MIN is reached through POINTSIZEMIN. The lower-case entry shows that case is
    // ignored.
    const struct {
        const char *name;
        uint32_t value;
    } renderStates[] = {
        {"ZENABLE", D3DRS_ZENABLE}, {"SRCBLEND", D3DRS_SRCBLEND}, {"DESTBLEND", D3DRS_DESTBLEND},
        {"alphablendenable", D3DRS_ALPHABLENDENABLE}, {"POINTSIZEMIN", D3DRS_POINTSIZE_MIN},
        {"POINTSCALEA", D3DRS_POINTSCALE_A}, {"POINTSCALEC", D3DRS_POINTSCALE_C},
        {"POINTSIZEMAX", D3DRS_POINTSIZE_MAX}, {"WRAP7", D3DRS_WRAP7}, {"AMBIENT", D3DRS_AMBIENT},
        {"BLENDOP", D3DRS_BLENDOP}, {"DEPTHBIAS", D3DRS_DEPTHBIAS},
        {"TWEENFACTOR", D3DRS_TWEENFACTOR}, {"COLORWRITEENABLE", D3DRS_COLORWRITEENABLE},
    };
    for (const auto &c : renderStates) {
        std::string expected;
        EXPECT_EQ(c.value, ParseRenderStateName(c.name, expected)) << c.name;
        // An accepted name must not leave any text behind, because a filled string is how a
        // refusal shows itself.
        EXPECT_EQ("", expected);
    }
    const struct {
        const char *name;
        uint32_t value;
    } stageStates[] = {
        {"COLOROP", D3DTSS_COLOROP}, {"ColorArg0", D3DTSS_COLORARG0},
        {"ALPHAARG0", D3DTSS_ALPHAARG0}, {"RESULTARG", D3DTSS_RESULTARG},
        {"BUMPENVLOFFSET", D3DTSS_BUMPENVLOFFSET}, {"TEXCOORDINDEX", D3DTSS_TEXCOORDINDEX},
        {"TEXTURETRANSFORMFLAGS", D3DTSS_TEXTURETRANSFORMFLAGS},
    };
    for (const auto &c : stageStates) {
        std::string expected;
        EXPECT_EQ(c.value, ParseTextureStageStateName(c.name, expected)) << c.name;
        EXPECT_EQ("", expected);
    }
    // One string serves the three calls below. It is checked once at the end, which is enough
    // because a refusal in any of them would leave text in it.
    std::string expected;
    EXPECT_EQ(uint32_t(D3DSAMP_MAXANISOTROPY), ParseSamplerStateName("maxanisotropy", expected));
    EXPECT_EQ(uint32_t(D3DTS_TEXTURE7), ParseTransformName("Texture7", expected));
    EXPECT_EQ(uint32_t(D3DTS_PROJECTION), ParseTransformName("PROJECTION", expected));
    EXPECT_EQ("", expected);
}

// A refused name must return 0 and list the whole table, so the expected strings here pin down
// exactly which names are accepted.
TEST(EffectStates, RejectedNamesListTheTable) {
    // These are near misses: the full enumeration name, a trailing space, an inner underscore, a
    // real Direct3D 9 state that the table leaves out, and the empty string. Matching is therefore
    // on the whole word, with no trimming and no prefix removal.
    for (const char *name : {"D3DRS_ALPHABLENDENABLE", "ALPHABLENDENABLE ", "POINTSIZE_MIN",
                             "SCISSORTESTENABLE", ""}) {
        std::string expected;
        EXPECT_EQ(0u, ParseRenderStateName(name, expected));
        EXPECT_EQ(RENDER_STATE_LIST, expected) << name;
    }
    std::string expected;
    ParseRenderStateName("x", expected);
    // Counts separators independently of the literal above: 69 names joined in one list give 68
    // commas.
    size_t commas = 0;
    for (char c : expected)
        commas += c == ',';
    EXPECT_EQ(68u, commas);

    // LookUpWord appends to the string it is given, so text from the previous refusal is cleared
    // to keep the next comparison down to a single list.
    expected.clear();
    EXPECT_EQ(0u, ParseSamplerStateName("SRGBTEXTURE", expected));
    EXPECT_EQ("ADDRESSU, ADDRESSV, ADDRESSW, BORDERCOLOR, MAGFILTER, MAXANISOTROPY, MAXMIPLEVEL, "
              "MINFILTER, MIPFILTER, MIPMAPLODBIAS",
              expected);
    expected.clear();
    EXPECT_EQ(0u, ParseTextureStageStateName("CONSTANT", expected));
    EXPECT_EQ("ALPHAARG0, ALPHAARG1, ALPHAARG2, ALPHAOP, BUMPENVLOFFSET, BUMPENVLSCALE, "
              "BUMPENVMAT00, BUMPENVMAT01, BUMPENVMAT10, BUMPENVMAT11, COLORARG0, COLORARG1, "
              "COLORARG2, COLOROP, RESULTARG, TEXCOORDINDEX, TEXTURETRANSFORMFLAGS",
              expected);
    expected.clear();
    // WORLD is refused although Direct3D has a world transform; the accepted transforms are
    // projection, view and the eight texture matrices.
    EXPECT_EQ(0u, ParseTransformName("WORLD", expected));
    EXPECT_EQ("PROJECTION, TEXTURE0, TEXTURE1, TEXTURE2, TEXTURE3, TEXTURE4, TEXTURE5, TEXTURE6, "
              "TEXTURE7, VIEW",
              expected);
}

// The state decides how its text is read: as a boolean word, an integer, a float or a word from
// that state's own list.
TEST(EffectStates, RenderStateValues) {
    const struct {
        uint32_t state;
        // Integers follow the C base prefixes, so "0x10" is 16 and "010" is octal 8. Leading
        // spaces are skipped and reading stops at the first unusable character, so "12abc" gives
        // 12. Text with no leading number, such as "abc", is refused. Booleans accept only the
        // words, so "1" is refused for LIGHTING.
        const char *text;
        // Floats are stored as their IEEE bit pattern because Direct3D 9 passes render states as
        // 32-bit integers: 0.5 becomes 0x3F000000. A negative integer wraps to unsigned, so "-1"
        // becomes 0xFFFFFFFF.
        uint32_t value;
        const char *expected;
    } cases[] = {
        {D3DRS_LIGHTING, "true", 1, ""},
        {D3DRS_LIGHTING, "False", 0, ""},
        {D3DRS_LIGHTING, "1", 0, "TRUE or FALSE"},
        {D3DRS_ALPHAREF, "0x10", 16, ""},
        {D3DRS_ALPHAREF, "010", 8, ""},
        {D3DRS_ALPHAREF, "12abc", 12, ""},
        {D3DRS_ALPHAREF, " 7", 7, ""},
        {D3DRS_ALPHAREF, "-1", 0xFFFFFFFFu, ""},
        {D3DRS_ALPHAREF, "abc", 0, "dec or hex number"},
        {D3DRS_TEXTUREFACTOR, "0xFF808080", 0xFF808080u, ""},
        {D3DRS_FOGDENSITY, "0.5", 0x3F000000u, ""},
        {D3DRS_DEPTHBIAS, "-0.25", FloatBits(-0.25f), ""},
        {D3DRS_FOGDENSITY, "x", 0, "float number"},
        {D3DRS_SRCBLEND, "srcalpha", D3DBLEND_SRCALPHA, ""},
        {D3DRS_DESTBLEND, "INVSRCALPHA", D3DBLEND_INVSRCALPHA, ""},
        {D3DRS_SRCBLEND, "D3DBLEND_ONE", 0,
         "BOTHINVSRCALPHA, BOTHSRCALPHA, DESTALPHA, DESTCOLOR, INVDESTALPHA, INVDESTCOLOR, "
         "INVSRCALPHA, INVSRCCOLOR, ONE, SRCALPHA, SRCALPHASAT, SRCCOLOR, ZERO"},
        {D3DRS_CULLMODE, "none", D3DCULL_NONE, ""},
        {D3DRS_ZENABLE, "USEW", D3DZB_USEW, ""},
        {D3DRS_ZFUNC, "LESSEQUAL", D3DCMP_LESSEQUAL, ""},
        {D3DRS_STENCILPASS, "INCRSAT", D3DSTENCILOP_INCRSAT, ""},
        {D3DRS_FOGTABLEMODE, "EXP2", D3DFOG_EXP2, ""},
        {D3DRS_DIFFUSEMATERIALSOURCE, "COLOR1", D3DMCS_COLOR1, ""},
        {D3DRS_VERTEXBLEND, "TWEENING", D3DVBF_TWEENING, ""},
        {D3DRS_VERTEXBLEND, "0WEIGHTS", D3DVBF_0WEIGHTS, ""},
        {D3DRS_VERTEXBLEND, "4WEIGHTS", 0, "0WEIGHTS, 1WEIGHTS, 2WEIGHTS, 3WEIGHTS, DISABLE, TWEENING"},
        {D3DRS_PATCHEDGESTYLE, "CONTINUOUS", D3DPATCHEDGE_CONTINUOUS, ""},
        {D3DRS_DEBUGMONITORTOKEN, "DISABLE", D3DDMT_DISABLE, ""},
        {D3DRS_BLENDOP, "REVSUBTRACT", D3DBLENDOP_REVSUBTRACT, ""},
        {D3DRS_FILLMODE, "WIREFRAME", D3DFILL_WIREFRAME, ""},
        {D3DRS_SHADEMODE, "GOURAUD", D3DSHADE_GOURAUD, ""},
    };
    for (const auto &c : cases) {
        std::string expected;
        // The text comes before the state here, the reverse of the sampler and texture stage value
        // parsers.
        EXPECT_EQ(c.value, ParseRenderStateValue(c.text, c.state, expected)) << c.text;
        EXPECT_EQ(c.expected, expected) << c.text;
    }
}

TEST(EffectStates, TextureStageAndSamplerValues) {
    const struct {
        // Selects the parser. The flag is needed because the two enumerations overlap:
        // D3DTSS_COLOROP and D3DSAMP_ADDRESSU are both 1.
        bool sampler;
        uint32_t state;
        // A bar is part of the word and not an operator. "count2|projected" matches one table
        // entry worth 2 + 256 = 258, whereas "PROJECTED|COUNT2" is refused because no entry has
        // that order. Colour arguments take words only, so "2" is refused there, while
        // TEXCOORDINDEX takes either a number or a word.
        const char *text;
        uint32_t value;
        const char *expected;
    } cases[] = {
        {false, D3DTSS_COLOROP, "modulate", D3DTOP_MODULATE, ""},
        {false, D3DTSS_ALPHAOP, "MODULATEALPHAADDCOLOR", D3DTOP_MODULATEALPHA_ADDCOLOR, ""},
        {false, D3DTSS_COLOROP, "MODULATEINVCOLORADDALPHA", D3DTOP_MODULATEINVCOLOR_ADDALPHA, ""},
        {false, D3DTSS_COLOROP, "LERP", D3DTOP_LERP, ""},
        {false, D3DTSS_COLORARG1, "DIFFUSE", D3DTA_DIFFUSE, ""},
        {false, D3DTSS_COLORARG2, "TFACTOR", D3DTA_TFACTOR, ""},
        {false, D3DTSS_COLORARG1, "TEXTURE|ALPHAREPLICATE", 0,
         "CURRENT, DIFFUSE, SELECTMASK, SPECULAR, TEMP, TEXTURE, TFACTOR"},
        {false, D3DTSS_COLORARG1, "2", 0,
         "CURRENT, DIFFUSE, SELECTMASK, SPECULAR, TEMP, TEXTURE, TFACTOR"},
        {false, D3DTSS_TEXCOORDINDEX, "2", 2, ""},
        {false, D3DTSS_TEXCOORDINDEX, "0x10001", 0x10001, ""},
        {false, D3DTSS_TEXCOORDINDEX, "cameraspacenormal", D3DTSS_TCI_CAMERASPACENORMAL, ""},
        {false, D3DTSS_TEXCOORDINDEX, "SPHEREMAP", 0,
         "Dec or Hex number or CAMERASPACENORMAL, CAMERASPACEPOSITION, CAMERASPACEREFLECTIONVECTOR"},
        {false, D3DTSS_TEXTURETRANSFORMFLAGS, "count2|projected", 258, ""},
        {false, D3DTSS_TEXTURETRANSFORMFLAGS, "COUNT3", D3DTTFF_COUNT3, ""},
        {false, D3DTSS_TEXTURETRANSFORMFLAGS, "PROJECTED|COUNT2", 0,
         "COUNT1, COUNT1|PROJECTED, COUNT2, COUNT2|PROJECTED, COUNT3, COUNT3|PROJECTED, COUNT4, "
         "COUNT4|PROJECTED, DISABLE, PROJECTED"},
        {false, D3DTSS_BUMPENVMAT01, "1.5", 0x3FC00000u, ""},
        {true, D3DSAMP_ADDRESSU, "clamp", D3DTADDRESS_CLAMP, ""},
        {true, D3DSAMP_ADDRESSW, "MIRRORONCE", D3DTADDRESS_MIRRORONCE, ""},
        {true, D3DSAMP_MINFILTER, "ANISOTROPIC", D3DTEXF_ANISOTROPIC, ""},
        {true, D3DSAMP_MIPFILTER, "GAUSSIANQUAD", 0, "ANISOTROPIC, LINEAR, NONE, POINT"},
        {true, D3DSAMP_MAXANISOTROPY, "8", 8, ""},
        {true, D3DSAMP_BORDERCOLOR, "0xFFFF0000", 0xFFFF0000u, ""},
        {true, D3DSAMP_MIPMAPLODBIAS, "-1", FloatBits(-1.0f), ""},
    };
    for (const auto &c : cases) {
        std::string expected;
        const uint32_t value = c.sampler ? ParseSamplerStateValue(c.state, c.text, expected)
                                         : ParseTextureStageStateValue(c.state, c.text, expected);
        // DIFFUSE is a valid argument whose value is 0, so this check alone could not tell it from
        // a refusal; the string check that follows does.
        EXPECT_EQ(c.value, value) << c.text;
        EXPECT_EQ(c.expected, expected) << c.text;
    }
}

TEST(EffectStates, StateWithoutValueClassGivesZeroAndNoExpectation) {
    std::string expected;
    // Direct3D 9 render states start at 7, so 3 belongs to none of them. The result is 0 with an
    // empty string, which means an empty string does not prove that the text was accepted.
    EXPECT_EQ(0u, ParseRenderStateValue("TRUE", 3, expected));
    EXPECT_EQ("", expected);
}

TEST(EffectStates, LookUpWordAppendsTheWordList) {
    // The entries are given out of order on purpose of the last check: the list must come out as
    // "A, B", sorted by word and not by position or insertion.
    const EffectWordTable table = {{"B", 2}, {"A", 1}};
    std::string expected = "seen: ";
    EXPECT_EQ(2u, LookUpWord(table, "B", expected));
    EXPECT_EQ("seen: ", expected);
    EXPECT_EQ(0u, LookUpWord(table, "C", expected));
    // The list goes directly after the existing text with no separator added, so a caller's prefix
    // must bring its own spacing.
    EXPECT_EQ("seen: A, B", expected);
}

TEST(EffectStates, ParseInteger) {
    // Null and non-numeric text both give -1 here, unlike the 0 of the state parsers, and there is
    // no string to report a refusal. A caller cannot separate these two failures by the result.
    EXPECT_EQ(-1, ParseInteger(nullptr));
    EXPECT_EQ(-1, ParseInteger("word"));
    EXPECT_EQ(16, ParseInteger("0x10"));
    EXPECT_EQ(-5, ParseInteger("-5"));
}
