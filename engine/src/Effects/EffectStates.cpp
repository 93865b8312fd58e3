/*
 * Turns the text names and values of texture-stage, sampler, render and transform states into
 * Direct3D 9 numbers. A name is parsed first; the resulting state number then selects the row
 * whose value class tells ParseValue how to read the value text. The tables are function-local
 * statics, built on first use and constant from then on. A failed parse returns 0, which for many
 * states is also a legal value, so callers need the text left in expected to tell the two apart.
 */
#include "Engine/EffectStates.h"

#include "Engine/DecimalText.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <utility>

namespace {

// Decides how ParseValue reads the text of a value. Rows of ClassWord and ClassTexCoordIndex must
// supply a word table, because ParseValue dereferences it for them; rows of the other classes
// carry null.
enum ValueClass { ClassNone, ClassWord, ClassInteger, ClassFloat, ClassBoolean, ClassTexCoordIndex };

typedef std::initializer_list<std::pair<const char *, uint32_t>> WordList;

// Words must be written in upper case, since lookups convert the input to upper case and then
// compare exactly. If a word is listed twice, the first number stays.
EffectWordTable MakeTable(WordList words) {
    EffectWordTable table;
    for (const auto &word : words)
        table.emplace(word.first, word.second);
    return table;
}

// Lists the words in the table's own order, separated by commas, for use in the expected text. An
// empty table gives an empty string.
std::string JoinWords(const EffectWordTable &table) {
    std::string text;
    for (const auto &entry : table) {
        if (!text.empty())
            text += ", ";
        text += entry.first;
    }
    return text;
}

// A state of one of the name tables: its value class and, for words, the table
// of its value words.
struct StateInfo {
    uint32_t value;
    ValueClass valueClass;
    // Not owned. It points to one of the static word tables, which live as long as the program
    // needs them.
    const EffectWordTable *words;
};

// Keeps two indexes over the same rows: name to number for ParseName, and number to value class
// for Find. This lets a caller parse the name once and pass just the number on to the value
// parser.
class StateTable {
public:
    struct Entry {
        const char *name;
        uint32_t value;
        ValueClass valueClass;
        const EffectWordTable *words;
    };

    // Both maps keep the first row on a repeated key. Two names may share a number, but the value
    // class then comes from the row listed first.
    explicit StateTable(std::initializer_list<Entry> entries) {
        for (const Entry &entry : entries) {
            m_names.emplace(entry.name, entry.value);
            m_states.emplace(entry.value, StateInfo{entry.value, entry.valueClass, entry.words});
        }
    }

    // Case does not matter. An unknown name returns 0 and replaces expected with the full list of
    // names; on success expected is left alone. No row may use state number 0, or it would look
    // like a failure.
    uint32_t ParseName(const std::string &name, std::string &expected) const {
        auto found = m_names.find(ToUpperAscii(name));
        if (found != m_names.end())
            return found->second;
        expected = JoinWords(m_names);
        return 0;
    }

    // Returns null for a number without a row. The pointer stays valid for the table's lifetime,
    // since the map does not change after construction.
    const StateInfo *Find(uint32_t state) const {
        auto found = m_states.find(state);
        return found == m_states.end() ? nullptr : &found->second;
    }

private:
    EffectWordTable m_names;
    std::map<uint32_t, StateInfo> m_states;
};

// "%i" (decimal, 0x hexadecimal, leading-0 octal), then "0x%x". Read as 64 bits
// and kept to the low 32, so colours such as 0xFF808080 keep their bits.
bool ReadInteger(const std::string &text, uint32_t &value) {
    long long number = 0;
    // Reading stops at the first character that does not fit, so "12abc" gives 12. A negative
    // number wraps to its 32-bit pattern: "-1" becomes 0xFFFFFFFF.
    if (std::sscanf(text.c_str(), "%lli", &number) == 1) {
        value = uint32_t(number);
        return true;
    }
    unsigned long long hex = 0;
    if (std::sscanf(text.c_str(), "0x%llx", &hex) == 1) {
        value = uint32_t(hex);
        return true;
    }
    return false;
}

// Yields the bit pattern of the float, not its rounded value, because Direct3D 9 takes float
// states through the same 32-bit integer argument as the others. "1.0" becomes 0x3F800000.
bool ReadFloatBits(const std::string &text, uint32_t &value) {
    float number = 0.0f;
    if (!ReadDecimalFloat(text.c_str(), number))
        return false;
    // Copying the bytes keeps the bits without breaking the aliasing rules; a plain conversion
    // would store 1 for 1.0.
    std::memcpy(&value, &number, sizeof(value));
    return true;
}

// --- Texture-stage states --------------------------------------------------

const EffectWordTable &TextureOps() {
    static const EffectWordTable table = MakeTable({
        {"DISABLE", 1}, {"SELECTARG1", 2}, {"SELECTARG2", 3}, {"MODULATE", 4},
        {"MODULATE2X", 5}, {"MODULATE4X", 6}, {"ADD", 7}, {"ADDSIGNED", 8},
        {"ADDSIGNED2X", 9}, {"SUBTRACT", 10}, {"ADDSMOOTH", 11}, {"BLENDDIFFUSEALPHA", 12},
        {"BLENDTEXTUREALPHA", 13}, {"BLENDFACTORALPHA", 14}, {"BLENDTEXTUREALPHAPM", 15},
        {"BLENDCURRENTALPHA", 16}, {"PREMODULATE", 17}, {"MODULATEALPHAADDCOLOR", 18},
        {"MODULATECOLORADDALPHA", 19}, {"MODULATEINVALPHAADDCOLOR", 20},
        {"MODULATEINVCOLORADDALPHA", 21}, {"BUMPENVMAP", 22}, {"BUMPENVMAPLUMINANCE", 23},
        {"DOTPRODUCT3", 24}, {"MULTIPLYADD", 25}, {"LERP", 26},
    });
    return table;
}

// Shared by the argument states and RESULTARG. DIFFUSE is 0, so a zero result here can be a proper
// value.
const EffectWordTable &TextureArgs() {
    static const EffectWordTable table = MakeTable({
        {"DIFFUSE", 0}, {"CURRENT", 1}, {"TEXTURE", 2}, {"TFACTOR", 3}, {"SPECULAR", 4},
        {"TEMP", 5}, {"SELECTMASK", 15},
    });
    return table;
}

// These values sit above the low 16 bits, which hold the texture coordinate set index. A word
// therefore selects set 0; combining a mode with another set takes a number, such as 0x10002 for
// the camera-space normal with set 2.
const EffectWordTable &TexCoordWords() {
    static const EffectWordTable table = MakeTable({
        {"CAMERASPACENORMAL", 0x10000}, {"CAMERASPACEPOSITION", 0x20000},
        {"CAMERASPACEREFLECTIONVECTOR", 0x30000},
    });
    return table;
}

// The combinations are whole words of their own, as the parser does not split at the bar.
// "COUNT2|PROJECTED" gives 2 + 256 = 258, while "PROJECTED|COUNT2" or a form with spaces is not
// found.
const EffectWordTable &TransformFlags() {
    static const EffectWordTable table = MakeTable({
        {"DISABLE", 0}, {"COUNT1", 1}, {"COUNT2", 2}, {"COUNT3", 3}, {"COUNT4", 4},
        {"PROJECTED", 256}, {"COUNT1|PROJECTED", 257}, {"COUNT2|PROJECTED", 258},
        {"COUNT3|PROJECTED", 259}, {"COUNT4|PROJECTED", 260},
    });
    return table;
}

// Numbers are those of D3DTEXTURESTAGESTATETYPE and have gaps, so a row's position says nothing
// about its number. Taking the addresses of the word tables here also builds them before this
// table is finished.
const StateTable &TextureStageStates() {
    static const StateTable table({
        {"COLOROP", 1, ClassWord, &TextureOps()},
        {"COLORARG1", 2, ClassWord, &TextureArgs()},
        {"COLORARG2", 3, ClassWord, &TextureArgs()},
        {"ALPHAOP", 4, ClassWord, &TextureOps()},
        {"ALPHAARG1", 5, ClassWord, &TextureArgs()},
        {"ALPHAARG2", 6, ClassWord, &TextureArgs()},
        {"BUMPENVMAT00", 7, ClassFloat, nullptr},
        {"BUMPENVMAT01", 8, ClassFloat, nullptr},
        {"BUMPENVMAT10", 9, ClassFloat, nullptr},
        {"BUMPENVMAT11", 10, ClassFloat, nullptr},
        {"TEXCOORDINDEX", 11, ClassTexCoordIndex, &TexCoordWords()},
        {"BUMPENVLSCALE", 22, ClassFloat, nullptr},
        {"BUMPENVLOFFSET", 23, ClassFloat, nullptr},
        {"TEXTURETRANSFORMFLAGS", 24, ClassWord, &TransformFlags()},
        {"COLORARG0", 26, ClassWord, &TextureArgs()},
        {"ALPHAARG0", 27, ClassWord, &TextureArgs()},
        {"RESULTARG", 28, ClassWord, &TextureArgs()},
    });
    return table;
}

// --- Sampler states --------------------------------------------------------

const EffectWordTable &AddressModes() {
    static const EffectWordTable table = MakeTable({
        {"WRAP", 1}, {"MIRROR", 2}, {"CLAMP", 3}, {"BORDER", 4}, {"MIRRORONCE", 5},
    });
    return table;
}

// One table serves the magnification, minification and mip filters, so a word is accepted for all
// three without checking that the filter suits the state.
const EffectWordTable &FilterTypes() {
    static const EffectWordTable table = MakeTable({
        {"NONE", 0}, {"POINT", 1}, {"LINEAR", 2}, {"ANISOTROPIC", 3},
    });
    return table;
}

// Numbers are those of D3DSAMPLERSTATETYPE. They overlap with the texture-stage numbers: 5 is
// MAGFILTER here but ALPHAARG1 there, so a number must go back to the value parser of its own
// family.
const StateTable &SamplerStates() {
    static const StateTable table({
        {"ADDRESSU", 1, ClassWord, &AddressModes()},
        {"ADDRESSV", 2, ClassWord, &AddressModes()},
        {"ADDRESSW", 3, ClassWord, &AddressModes()},
        {"BORDERCOLOR", 4, ClassInteger, nullptr},
        {"MAGFILTER", 5, ClassWord, &FilterTypes()},
        {"MINFILTER", 6, ClassWord, &FilterTypes()},
        {"MIPFILTER", 7, ClassWord, &FilterTypes()},
        {"MIPMAPLODBIAS", 8, ClassFloat, nullptr},
        {"MAXMIPLEVEL", 9, ClassInteger, nullptr},
        {"MAXANISOTROPY", 10, ClassInteger, nullptr},
    });
    return table;
}

// --- Render states ---------------------------------------------------------

const EffectWordTable &ZBufferTypes() {
    static const EffectWordTable table = MakeTable({{"FALSE", 0}, {"TRUE", 1}, {"USEW", 2}});
    return table;
}

const EffectWordTable &FillModes() {
    static const EffectWordTable table = MakeTable({{"POINT", 1}, {"WIREFRAME", 2}, {"SOLID", 3}});
    return table;
}

const EffectWordTable &ShadeModes() {
    static const EffectWordTable table = MakeTable({{"FLAT", 1}, {"GOURAUD", 2}, {"PHONG", 3}});
    return table;
}

// Used for both SRCBLEND and DESTBLEND. Numbering starts at 1, so 0 from this table always means
// an unknown word.
const EffectWordTable &Blends() {
    static const EffectWordTable table = MakeTable({
        {"ZERO", 1}, {"ONE", 2}, {"SRCCOLOR", 3}, {"INVSRCCOLOR", 4}, {"SRCALPHA", 5},
        {"INVSRCALPHA", 6}, {"DESTALPHA", 7}, {"INVDESTALPHA", 8}, {"DESTCOLOR", 9},
        {"INVDESTCOLOR", 10}, {"SRCALPHASAT", 11}, {"BOTHSRCALPHA", 12}, {"BOTHINVSRCALPHA", 13},
    });
    return table;
}

const EffectWordTable &CullModes() {
    static const EffectWordTable table = MakeTable({{"NONE", 1}, {"CW", 2}, {"CCW", 3}});
    return table;
}

const EffectWordTable &CompareFunctions() {
    static const EffectWordTable table = MakeTable({
        {"NEVER", 1}, {"LESS", 2}, {"EQUAL", 3}, {"LESSEQUAL", 4}, {"GREATER", 5},
        {"NOTEQUAL", 6}, {"GREATEREQUAL", 7}, {"ALWAYS", 8},
    });
    return table;
}

const EffectWordTable &FogModes() {
    static const EffectWordTable table =
        MakeTable({{"NONE", 0}, {"EXP", 1}, {"EXP2", 2}, {"LINEAR", 3}});
    return table;
}

const EffectWordTable &StencilOps() {
    static const EffectWordTable table = MakeTable({
        {"KEEP", 1}, {"ZERO", 2}, {"REPLACE", 3}, {"INCRSAT", 4}, {"DECRSAT", 5},
        {"INVERT", 6}, {"INCR", 7}, {"DECR", 8},
    });
    return table;
}

const EffectWordTable &MaterialSources() {
    static const EffectWordTable table = MakeTable({{"MATERIAL", 0}, {"COLOR1", 1}, {"COLOR2", 2}});
    return table;
}

// The numbers do not follow the weight count: 0WEIGHTS is 256, while 0 is DISABLE.
const EffectWordTable &VertexBlendFlags() {
    static const EffectWordTable table = MakeTable({
        {"DISABLE", 0}, {"1WEIGHTS", 1}, {"2WEIGHTS", 2}, {"3WEIGHTS", 3}, {"TWEENING", 255},
        {"0WEIGHTS", 256},
    });
    return table;
}

const EffectWordTable &PatchEdgeStyles() {
    static const EffectWordTable table = MakeTable({{"DISCRETE", 0}, {"CONTINUOUS", 1}});
    return table;
}

// ENABLE is 0 and DISABLE is 1, the reverse of a boolean state, so this one cannot use
// ClassBoolean.
const EffectWordTable &DebugMonitorTokens() {
    static const EffectWordTable table = MakeTable({{"ENABLE", 0}, {"DISABLE", 1}});
    return table;
}

const EffectWordTable &BlendOps() {
    static const EffectWordTable table = MakeTable({
        {"ADD", 1}, {"SUBTRACT", 2}, {"REVSUBTRACT", 3}, {"MIN", 4}, {"MAX", 5},
    });
    return table;
}

// Numbers are those of D3DRENDERSTATETYPE. Colours and bit masks are ClassInteger, so
// COLORWRITEENABLE takes a number such as 0xF for all four channels and no channel names. For
// example, "cullmode" parses to 22, and "ccw" for state 22 then gives 3.
const StateTable &RenderStates() {
    static const StateTable table({
        {"ZENABLE", 7, ClassWord, &ZBufferTypes()},
        {"FILLMODE", 8, ClassWord, &FillModes()},
        {"SHADEMODE", 9, ClassWord, &ShadeModes()},
        {"ZWRITEENABLE", 14, ClassBoolean, nullptr},
        {"ALPHATESTENABLE", 15, ClassBoolean, nullptr},
        {"LASTPIXEL", 16, ClassBoolean, nullptr},
        {"SRCBLEND", 19, ClassWord, &Blends()},
        {"DESTBLEND", 20, ClassWord, &Blends()},
        {"CULLMODE", 22, ClassWord, &CullModes()},
        {"ZFUNC", 23, ClassWord, &CompareFunctions()},
        {"ALPHAREF", 24, ClassInteger, nullptr},
        {"ALPHAFUNC", 25, ClassWord, &CompareFunctions()},
        {"DITHERENABLE", 26, ClassBoolean, nullptr},
        {"ALPHABLENDENABLE", 27, ClassBoolean, nullptr},
        {"FOGENABLE", 28, ClassBoolean, nullptr},
        {"SPECULARENABLE", 29, ClassBoolean, nullptr},
        {"FOGCOLOR", 34, ClassInteger, nullptr},
        {"FOGTABLEMODE", 35, ClassWord, &FogModes()},
        {"FOGSTART", 36, ClassFloat, nullptr},
        {"FOGEND", 37, ClassFloat, nullptr},
        {"FOGDENSITY", 38, ClassFloat, nullptr},
        {"RANGEFOGENABLE", 48, ClassBoolean, nullptr},
        {"STENCILENABLE", 52, ClassBoolean, nullptr},
        {"STENCILFAIL", 53, ClassWord, &StencilOps()},
        {"STENCILZFAIL", 54, ClassWord, &StencilOps()},
        {"STENCILPASS", 55, ClassWord, &StencilOps()},
        {"STENCILFUNC", 56, ClassWord, &CompareFunctions()},
        {"STENCILREF", 57, ClassInteger, nullptr},
        {"STENCILMASK", 58, ClassInteger, nullptr},
        {"STENCILWRITEMASK", 59, ClassInteger, nullptr},
        {"TEXTUREFACTOR", 60, ClassInteger, nullptr},
        {"WRAP0", 128, ClassInteger, nullptr},
        {"WRAP1", 129, ClassInteger, nullptr},
        {"WRAP2", 130, ClassInteger, nullptr},
        {"WRAP3", 131, ClassInteger, nullptr},
        {"WRAP4", 132, ClassInteger, nullptr},
        {"WRAP5", 133, ClassInteger, nullptr},
        {"WRAP6", 134, ClassInteger, nullptr},
        {"WRAP7", 135, ClassInteger, nullptr},
        {"CLIPPING", 136, ClassBoolean, nullptr},
        {"LIGHTING", 137, ClassBoolean, nullptr},
        {"AMBIENT", 139, ClassInteger, nullptr},
        {"FOGVERTEXMODE", 140, ClassWord, &FogModes()},
        {"COLORVERTEX", 141, ClassBoolean, nullptr},
        {"LOCALVIEWER", 142, ClassBoolean, nullptr},
        {"NORMALIZENORMALS", 143, ClassBoolean, nullptr},
        {"DIFFUSEMATERIALSOURCE", 145, ClassWord, &MaterialSources()},
        {"SPECULARMATERIALSOURCE", 146, ClassWord, &MaterialSources()},
        {"AMBIENTMATERIALSOURCE", 147, ClassWord, &MaterialSources()},
        {"EMISSIVEMATERIALSOURCE", 148, ClassWord, &MaterialSources()},
        {"VERTEXBLEND", 151, ClassWord, &VertexBlendFlags()},
        {"CLIPPLANEENABLE", 152, ClassInteger, nullptr},
        {"POINTSIZE", 154, ClassFloat, nullptr},
        {"POINTSIZEMIN", 155, ClassFloat, nullptr},
        {"POINTSPRITEENABLE", 156, ClassBoolean, nullptr},
        {"POINTSCALEENABLE", 157, ClassBoolean, nullptr},
        {"POINTSCALEA", 158, ClassFloat, nullptr},
        {"POINTSCALEB", 159, ClassFloat, nullptr},
        {"POINTSCALEC", 160, ClassFloat, nullptr},
        {"MULTISAMPLEANTIALIAS", 161, ClassBoolean, nullptr},
        {"MULTISAMPLEMASK", 162, ClassInteger, nullptr},
        {"PATCHEDGESTYLE", 163, ClassWord, &PatchEdgeStyles()},
        {"DEBUGMONITORTOKEN", 165, ClassWord, &DebugMonitorTokens()},
        {"POINTSIZEMAX", 166, ClassFloat, nullptr},
        {"INDEXEDVERTEXBLENDENABLE", 167, ClassBoolean, nullptr},
        {"COLORWRITEENABLE", 168, ClassInteger, nullptr},
        {"TWEENFACTOR", 170, ClassFloat, nullptr},
        {"BLENDOP", 171, ClassWord, &BlendOps()},
        {"DEPTHBIAS", 195, ClassFloat, nullptr},
    });
    return table;
}

// A plain word table is enough, as a transform has no value text to parse here. TEXTURE0 to
// TEXTURE7 are 16 plus the stage, so TEXTURE3 is 19.
const EffectWordTable &Transforms() {
    static const EffectWordTable table = MakeTable({
        {"VIEW", 2}, {"PROJECTION", 3}, {"TEXTURE0", 16}, {"TEXTURE1", 17}, {"TEXTURE2", 18},
        {"TEXTURE3", 19}, {"TEXTURE4", 20}, {"TEXTURE5", 21}, {"TEXTURE6", 22}, {"TEXTURE7", 23},
    });
    return table;
}

// Looks up the row of the state and reads the value by its class. On unreadable text it returns 0
// and describes the accepted form in expected. A state without a row also returns 0, but leaves
// expected untouched, so the state number should come from a successful name parse.
uint32_t ParseValue(const StateTable &states, uint32_t state, const std::string &value,
                    std::string &expected) {
    const StateInfo *info = states.Find(state);
    if (!info)
        return 0;
    uint32_t result = 0;
    switch (info->valueClass) {
    case ClassWord:
        return LookUpWord(*info->words, ToUpperAscii(value), expected);
    case ClassInteger:
        if (ReadInteger(value, result))
            return result;
        expected = "dec or hex number";
        return 0;
    // The result is the float's bit pattern, so "0" gives 0 as a proper value; expected is filled
    // when the text is no number.
    case ClassFloat:
        if (ReadFloatBits(value, result))
            return result;
        expected = "float number";
        return 0;
    // Numbers are not accepted: "1" fails just like any other word, and case is ignored.
    case ClassBoolean:
        if (EqualsNoCase(value, "FALSE"))
            return 0;
        if (EqualsNoCase(value, "TRUE"))
            return 1;
        expected = "TRUE or FALSE";
        return 0;
    // Tries a number first, then the words, so "2" gives 2 and "CameraSpaceNormal" gives 0x10000.
    // The table is searched directly instead of through LookUpWord so that the message can name
    // both forms.
    case ClassTexCoordIndex: {
        if (ReadInteger(value, result))
            return result;
        auto found = info->words->find(ToUpperAscii(value));
        if (found != info->words->end())
            return found->second;
        expected = "Dec or Hex number or " + JoinWords(*info->words);
        return 0;
    }
    case ClassNone:
        break;
    }
    return 0;
}

} // namespace

// Changes a to z and nothing else, whatever the locale. Other bytes, such as those of UTF-8 text,
// pass through and the length stays the same.
std::string ToUpperAscii(const std::string &text) {
    std::string upper(text);
    for (char &c : upper) {
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    }
    return upper;
}

// Comparing lengths first avoids building two copies when they differ; upper-casing never changes
// the length.
bool EqualsNoCase(const std::string &a, const std::string &b) {
    return a.size() == b.size() && ToUpperAscii(a) == ToUpperAscii(b);
}

// The word must already be in upper case. On failure the list is appended to expected, so text the
// caller put there stays in front; the name parsers replace it instead.
uint32_t LookUpWord(const EffectWordTable &table, const std::string &upperWord,
                    std::string &expected) {
    auto found = table.find(upperWord);
    if (found != table.end())
        return found->second;
    expected += JoinWords(table);
    return 0;
}

// Accepts decimal, 0x hexadecimal and leading-0 octal, so "010" gives 8. Null or unreadable text
// gives -1, the same result as the text "-1".
int ParseInteger(const char *text) {
    int value = 0;
    if (!text || std::sscanf(text, "%i", &value) != 1)
        return -1;
    return value;
}

uint32_t ParseTextureStageStateName(const std::string &name, std::string &expected) {
    return TextureStageStates().ParseName(name, expected);
}

// The state must be a texture-stage number, as returned by ParseTextureStageStateName; numbers
// from the other families would pick unrelated rows.
uint32_t ParseTextureStageStateValue(uint32_t state, const std::string &value,
                                     std::string &expected) {
    return ParseValue(TextureStageStates(), state, value, expected);
}

uint32_t ParseSamplerStateName(const std::string &name, std::string &expected) {
    return SamplerStates().ParseName(name, expected);
}

uint32_t ParseSamplerStateValue(uint32_t state, const std::string &value, std::string &expected) {
    return ParseValue(SamplerStates(), state, value, expected);
}

uint32_t ParseRenderStateName(const std::string &name, std::string &expected) {
    return RenderStates().ParseName(name, expected);
}

// Takes the value before the state, the other way round from the texture-stage and sampler
// parsers.
uint32_t ParseRenderStateValue(const std::string &value, uint32_t state, std::string &expected) {
    return ParseValue(RenderStates(), state, value, expected);
}

// Returns 0 for an unknown name, which no transform uses, and replaces expected with the list of
// names.
uint32_t ParseTransformName(const std::string &name, std::string &expected) {
    auto found = Transforms().find(ToUpperAscii(name));
    if (found != Transforms().end())
        return found->second;
    expected = JoinWords(Transforms());
    return 0;
}
