/*
 * Checks how effect XML text turns into an Effect with its techniques, passes, states, conditions
 * and messages. In most tests a text goes through ParseEffectText and the returned ParsedEffect is
 * examined: the result flag, the filled effect and the message list. Tests that need the parser
 * afterwards, or an effect that already holds something, create the two themselves and call Parse.
 * The last test sends such texts through the effect manager and a meta effect and compares the
 * lines they log. Messages are compared word for word, so a changed wording in the reader has to
 * be changed here too.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "EffectTestSupport.h"
#include "Engine/EffectManager.h"
#include "foundation/LogLineBudget.h"

namespace {

// An effect with one technique holding the given pass content.
std::string OnePass(const std::string &passContent) {
    // The content is pasted in without escaping, so it must be well-formed XML itself. The fixed
    // names matter to callers: VariableReferences expects the owner name E on its variable.
    return "<Effect><Name>E</Name><Technique><Name>T</Name><Pass>" + passContent +
           "</Pass></Technique></Effect>";
}

// Returns a reference into the argument, so the ParsedEffect has to be a named object that
// outlives the pass. At least one technique with one pass must have been read.
const Pass &FirstPass(const ParsedEffect &parsed) { return parsed.effect.GetTechnique(0).GetPass(0); }

} // namespace

TEST(EffectXmlReader, TextWithoutEffectElementReturnsFalseAndChangesNothing) {
    for (const char *text : {"", "<NotEffect/>", "just text"}) {
        Effect effect;
        effect.SetName("Before");
        EffectXmlParser parser;
        EXPECT_FALSE(parser.Parse(text, std::strlen(text), &effect)) << text;
        EXPECT_EQ("Before", effect.GetName());
        EXPECT_EQ(0, effect.GetTechniqueCount());
        EXPECT_TRUE(parser.GetMessageList().empty());
    }
    // The length counts, not a terminating zero.
    Effect effect;
    EffectXmlParser parser;
    // The literal holds a whole element, but a length of 0 leaves nothing to read. In the next
    // call 9 is exactly the length of the empty Effect element, so the word after it stays outside
    // the text.
    EXPECT_FALSE(parser.Parse("<Effect/>", 0, &effect));
    EXPECT_TRUE(parser.Parse("<Effect/>garbage", 9, &effect));
}

TEST(EffectXmlReader, ElementNamesIgnoreCase) {
    ParsedEffect parsed = ParseEffectText("<effect><NAME>Glow</NAME><technique><name>T</name>"
                                          "<PASS><renderstate State='ZENABLE' Value='TRUE'/></PASS>"
                                          "</technique></effect>");
    EXPECT_TRUE(parsed.result);
    EXPECT_EQ("Glow", parsed.effect.GetName());
    ASSERT_EQ(1, parsed.effect.GetTechniqueCount());
    EXPECT_EQ("T", parsed.effect.GetTechnique(0).GetName());
    EXPECT_EQ("Glow", parsed.effect.GetTechnique(0).GetOwnerName());
    EXPECT_EQ(1u, FirstPass(parsed).GetRenderStates().size());
}

TEST(EffectXmlReader, AttributeNamesAreExact) {
    // The attribute in small letters is not found, so the state name counts as empty and the
    // message has nothing between "Find:" and the semicolon. Comparing the start is enough and
    // spares the test the full list of render states.
    ParsedEffect parsed = ParseEffectText(OnePass("<RenderState state='ZENABLE' Value='TRUE'/>"));
    ASSERT_EQ(1u, parsed.messages.size());
    EXPECT_EQ(0u, parsed.messages[0].find("Error: Find: ; expected: ALPHABLENDENABLE, "));
}

TEST(EffectXmlReader, DisabledTechniquesAndPasses) {
    // The marker drops its technique whether it stands after the passes or before them. In the
    // third text the middle one of three goes, which leaves 2.
    const struct {
        const char *text;
        int techniques;
    } cases[] = {
        {"<Effect><Technique><Name>T</Name><Pass/><Disabled/></Technique></Effect>", 0},
        {"<Effect><Technique><Disabled/><Pass/></Technique></Effect>", 0},
        {"<Effect><Technique/><Technique><Disabled/></Technique><Technique/></Effect>", 2},
    };
    for (const auto &c : cases) {
        ParsedEffect parsed = ParseEffectText(c.text);
        EXPECT_EQ(c.techniques, parsed.effect.GetTechniqueCount()) << c.text;
        EXPECT_TRUE(parsed.messages.empty());
    }

    // A disabled pass is not added and the next pass takes its index.
    ParsedEffect parsed = ParseEffectText(
        "<Effect><Technique>"
        "<Pass><RenderState State='ZENABLE' Value='Variable:A'/><Disabled/></Pass>"
        "<Pass><RenderState State='ZENABLE' Value='Variable:B'/></Pass>"
        "<Pass><RenderState State='ZENABLE' Value='Variable:C'/></Pass>"
        "</Technique></Effect>");
    // Of the passes A, B and C the first is dropped although its render state stands before the
    // marker. B then has index 0 and C index 1.
    const Technique &technique = parsed.effect.GetTechnique(0);
    EXPECT_EQ(2, technique.GetPassCount());
    EXPECT_TRUE(technique.IsVariableUsedInPass(0, "B"));
    EXPECT_TRUE(technique.IsVariableUsedInPass(1, "C"));
}

TEST(EffectXmlReader, StagesAreNumberedByTheirPlaceInThePass) {
    ParsedEffect parsed = ParseEffectText(OnePass(
        "<Stage><TextureStageState State='COLOROP' Value='MODULATE'/></Stage>"
        "<Stage><Unknown/><Disabled/><TextureStageState State='COLOROP' Value='ADD'/></Stage>"
        "<Stage><SamplerState State='MAGFILTER' Value='LINEAR'/>"
        "<TextureStageState State='ALPHAOP' Value='DISABLE'/><Disabled/>"
        "<TextureStageState State='COLOROP' Value='ADD'/></Stage>"));
    const Pass &pass = FirstPass(parsed);
    // A disabled stage keeps what was read before the marker, unlike a pass. Stage 1 is disabled
    // before its COLOROP and adds nothing, yet it still uses up its number. Stage 2 has read
    // MAGFILTER and ALPHAOP by then and loses just the COLOROP after the marker.
    ASSERT_EQ(2u, pass.GetTextureStageStates().size());
    EXPECT_EQ(0u, pass.GetTextureStageStates()[0].stage);
    EXPECT_EQ(uint32_t(D3DTOP_MODULATE), pass.GetTextureStageStates()[0].variable->GetDWORD());
    EXPECT_EQ(2u, pass.GetTextureStageStates()[1].stage);
    EXPECT_EQ(uint32_t(D3DTSS_ALPHAOP), uint32_t(pass.GetTextureStageStates()[1].state));
    ASSERT_EQ(1u, pass.GetSamplerStates().size());
    EXPECT_EQ(2u, pass.GetSamplerStates()[0].sampler);
    EXPECT_EQ(uint32_t(D3DTEXF_LINEAR), pass.GetSamplerStates()[0].variable->GetDWORD());
    EXPECT_TRUE(parsed.messages.empty());
}

TEST(EffectXmlReader, VariableReferences) {
    ParsedEffect parsed = ParseEffectText(OnePass(
        "<RenderState State='TEXTUREFACTOR' Value='variable:Tint'/>"
        "<RenderState State='AMBIENT' Value='Variable:'/>"
        "<RenderState State='ALPHAREF' Value='Variable'/>"));
    const Technique &technique = parsed.effect.GetTechnique(0);
    const Pass &pass = technique.GetPass(0);
    // The prefix is matched without regard to case and may be followed by an empty name, which
    // gives a variable named "". Without the colon the value is taken as a literal, fails as a
    // number and adds no state, so two of the three remain.
    ASSERT_EQ(2u, pass.GetRenderStates().size());
    EXPECT_EQ("Tint", pass.GetRenderStates()[0].variable->GetName());
    EXPECT_EQ("E", pass.GetRenderStates()[0].variable->GetOwnerName());
    EXPECT_EQ(TVUndefined, pass.GetRenderStates()[0].variable->GetType());
    EXPECT_EQ("", pass.GetRenderStates()[1].variable->GetName());
    EXPECT_TRUE(technique.IsVariableUsedInPass(0, "Tint"));
    EXPECT_TRUE(technique.IsVariableUsedInPass(0, ""));
    EXPECT_EQ((std::vector<std::string>{"Error: Find: Variable; expected: dec or hex number."}),
              parsed.messages);
}

TEST(EffectXmlReader, StateMessages) {
    const struct {
        const char *element;
        const char *message;
    } cases[] = {
        {"<Stage><TextureStageState State='COLORFOO' Value='Variable:X'/></Stage>",
         "Error: Find: COLORFOO; expected: ALPHAARG0, ALPHAARG1, ALPHAARG2, ALPHAOP, "
         "BUMPENVLOFFSET, BUMPENVLSCALE, BUMPENVMAT00, BUMPENVMAT01, BUMPENVMAT10, BUMPENVMAT11, "
         "COLORARG0, COLORARG1, COLORARG2, COLOROP, RESULTARG, TEXCOORDINDEX, TEXTURETRANSFORMFLAGS."},
        {"<Stage><TextureStageState State='COLORARG1' Value='TEXTURE|COMPLEMENT'/></Stage>",
         "Error: Find: TEXTURE|COMPLEMENT; expected: CURRENT, DIFFUSE, SELECTMASK, SPECULAR, TEMP, "
         "TEXTURE, TFACTOR."},
        {"<Stage><SamplerState State='ADDRESSU' Value='REPEAT'/></Stage>",
         "Error: Find: REPEAT; expected: BORDER, CLAMP, MIRROR, MIRRORONCE, WRAP."},
        {"<RenderState State='LIGHTING' Value='1'/>", "Error: Find: 1; expected: TRUE or FALSE."},
        {"<Stage><Texture Value='diffuseMap'/></Stage>",
         "Warning: Texture value is not a variable(\"diffuseMap\")."},
        {"<Transform State='VIEW' Value='1'/>", "Transformation value must be variable\n"},
        {"<Transform State='WORLD' Value='Variable:World'/>",
         "Error: Find WORLD; Expected: PROJECTION, TEXTURE0, TEXTURE1, TEXTURE2, TEXTURE3, "
         "TEXTURE4, TEXTURE5, TEXTURE6, TEXTURE7, VIEW\n"},
    };
    // Texts are compared exactly, so the line break at the end of the two Transform messages
    // counts, while the others have none. The texture argument shows that values joined with a bar
    // are looked up as one word.
    for (const auto &c : cases) {
        ParsedEffect parsed = ParseEffectText(OnePass(c.element));
        EXPECT_EQ((std::vector<std::string>{c.message}), parsed.messages) << c.element;
        // The elements with an unknown state and an unknown transform both name a variable. The
        // empty variable list proves that the reader rejects the state before it declares what the
        // value refers to.
        const Technique &technique = parsed.effect.GetTechnique(0);
        // Nothing was added and no variable declared.
        EXPECT_TRUE(technique.GetVariables().empty()) << c.element;
        const Pass &pass = technique.GetPass(0);
        EXPECT_TRUE(pass.GetTextureStageStates().empty() && pass.GetSamplerStates().empty() &&
                    pass.GetRenderStates().empty() && pass.GetTextures().empty() &&
                    pass.GetTransforms().empty())
            << c.element;
    }
}

TEST(EffectXmlReader, TexturesAndTransformsComeFromVariables) {
    EffectXmlParser parser;
    Effect effect;
    const std::string text = OnePass("<Stage/><Stage><Texture Value='Variable:DiffuseMap'/></Stage>"
                                     "<Transform State='texture1' Value='Variable:Scroll'/>");
    ASSERT_TRUE(parser.Parse(text.data(), text.size(), &effect));
    const Pass &pass = effect.GetTechnique(0).GetPass(0);
    ASSERT_EQ(1u, pass.GetTextures().size());
    EXPECT_EQ(1u, pass.GetTextures()[0].stage);
    EXPECT_EQ("DiffuseMap", pass.GetTextures()[0].variable->GetName());
    ASSERT_EQ(1u, pass.GetTransforms().size());
    EXPECT_EQ(uint32_t(D3DTS_TEXTURE1), uint32_t(pass.GetTransforms()[0].transform));
    EXPECT_EQ("Scroll", pass.GetTransforms()[0].variable->GetName());
    // The texture became a sampler declaration of the pixel-shader header.
    EXPECT_EQ("sampler DiffuseMap : register(s1);\n\n\nDiffuseMap", parser.MakePixelShaderHeader("DiffuseMap"));
    // A source that does not name the sampler gets no declaration for it, just the two line breaks
    // that follow the sampler group and the constant group.
    EXPECT_EQ("\n\nbody", parser.MakePixelShaderHeader("body"));
}

TEST(EffectXmlReader, ConditionsAndNames) {
    ParsedEffect parsed = ParseEffectText(
        "<Effect><Condition><Texture Type='Cube'>Environment</Texture><Texture>Diffuse</Texture>"
        "<Texture/><Texture><b/>Bump</Texture><Other>X</Other></Condition><Name>First</Name></Effect>");
    // Four Texture elements give two conditions. The empty one is skipped, and so is the one whose
    // text follows a child element; Other is not a condition. An absent Type is kept as an empty
    // string.
    ASSERT_EQ(2u, parsed.effect.GetConditions().size());
    EXPECT_EQ(Effect::Condition("Environment", "Cube"), parsed.effect.GetConditions()[0]);
    EXPECT_EQ(Effect::Condition("Diffuse", ""), parsed.effect.GetConditions()[1]);
    EXPECT_EQ("First", parsed.effect.GetName());
}

TEST(EffectXmlReader, SeveralEffectElementsFillOneEffect) {
    ParsedEffect parsed = ParseEffectText(
        "<Effect><Name>A</Name><Technique><Name>One</Name></Technique><Name>B</Name></Effect>"
        "<!-- between -->"
        "<Effect><Technique><Name>Two</Name></Technique><Name>C</Name></Effect>");
    EXPECT_TRUE(parsed.result);
    EXPECT_EQ("C", parsed.effect.GetName());
    // Names take effect in reading order across both elements. "One" is added while the name is A;
    // B is set after it and is still the name when the second element adds "Two"; C comes last and
    // is what the effect keeps.
    ASSERT_EQ(2, parsed.effect.GetTechniqueCount());
    EXPECT_EQ("One", parsed.effect.GetTechnique(0).GetName());
    // A technique keeps the owner name of the effect name it was added under.
    EXPECT_EQ("A", parsed.effect.GetTechnique(0).GetOwnerName());
    EXPECT_EQ("B", parsed.effect.GetTechnique(1).GetOwnerName());
}

TEST(EffectXmlReader, ReaderAppendsToWhatTheEffectHolds) {
    Effect effect;
    effect.AddCondition("Light", nullptr);
    EffectXmlParser parser;
    const std::string text = "<Effect><Condition><Texture>Diffuse</Texture></Condition><Technique/></Effect>";
    parser.Parse(text.data(), text.size(), &effect);
    parser.Parse(text.data(), text.size(), &effect);
    // One condition was there before and each parse adds its own, equal or not, so 1 + 1 + 1 gives
    // 3. Techniques add up the same way.
    EXPECT_EQ(3u, effect.GetConditions().size());
    EXPECT_EQ(2, effect.GetTechniqueCount());
}

TEST(EffectXmlReader, DeeplyNestedTextIsRefused) {
    // None of the 100,000 elements is closed. TinyXML reads nested elements by recursion, so depth
    // without a bound would exhaust the stack; the reader answers with a message instead.
    std::string text = "<Effect><Name>Deep</Name>";
    for (int i = 0; i < 100000; ++i)
        text += "<a>";
    text += "</Effect>";
    ParsedEffect parsed = ParseEffectText(text);
    EXPECT_FALSE(parsed.result);
    EXPECT_EQ((std::vector<std::string>{"Error: the effect text nests elements deeper than 256 levels\n"}),
              parsed.messages);
    // Nesting the reader allows still parses.
    std::string allowed = "<Effect><Name>Fine</Name>";
    for (int i = 0; i < 200; ++i)
        allowed += "<a>";
    for (int i = 0; i < 200; ++i)
        allowed += "</a>";
    allowed += "</Effect>";
    EXPECT_EQ("Fine", ParseEffectText(allowed).effect.GetName());
}

// TinyXML 2.6.2 as published asserts on these (the dependency build applies
// the fix): a declaration that ends after blank space.
TEST(EffectXmlReader, DeclarationCutShortIsNoEffect) {
    for (const char *text : {"<?xml ", "<?xml version='1.0' \t", "<Effect/><?xml  "}) {
        ParsedEffect parsed = ParseEffectText(text);
        // Just the third text begins with a complete Effect element, so it alone is expected to
        // succeed; the cut declaration behind it does not undo that.
        EXPECT_EQ(std::string(text).find("<Effect/>") == 0, parsed.result) << text;
    }
}

// TinyXML reads a UTF-8 sequence by the length its first byte gives, also
// when the text ends inside it; the reader's copy ends in zeros for that.
TEST(EffectXmlReader, TextEndingInsideAUtf8Sequence) {
    // The bytes f0, d0, ef and e2 announce sequences of 4, 2, 3 and 3 bytes, and each text ends
    // before its sequence is complete. The elements are never closed either, yet an Effect element
    // that has begun counts as a result.
    for (const char *text : {"<Effect><Name>x\xf0", "<Effect><Name a='\xd0", "<Effect>\xef\xbb",
                             "<Effect><Name>\xe2\x82"}) {
        ParsedEffect parsed = ParseEffectText(text);
        EXPECT_TRUE(parsed.result) << text;
    }
}

TEST(EffectXmlReader, OtherEntryOperations) {
    Effect effect;
    EffectXmlParser parser;
    EXPECT_TRUE(parser.ParseNameText("<Name>Named</Name>", &effect));
    EXPECT_EQ("Named", effect.GetName());
    // An empty name text clears the name, whereas an empty condition text further down adds
    // nothing and keeps the conditions already held.
    EXPECT_TRUE(parser.ParseNameText("", &effect));
    EXPECT_EQ("", effect.GetName());
    EXPECT_TRUE(parser.ParseConditionText("<Condition><Texture>Bump</Texture></Condition>", &effect));
    EXPECT_TRUE(parser.ParseConditionText("", &effect));
    ASSERT_EQ(1u, effect.GetConditions().size());
    EXPECT_EQ("Bump", effect.GetConditions()[0].first);
    EXPECT_FALSE(parser.LoadFile("no such effect file.xml", &effect));
    // The vector starts with an entry to show that GetMessages replaces its content rather than
    // appending. It ends empty, so the failed LoadFile left no message in the list either.
    std::vector<std::string> messages{"old"};
    parser.GetMessages(messages);
    EXPECT_TRUE(messages.empty());
}

namespace {

const char TEXTURE_WARNING[] = "Warning: Texture value is not a variable(\"\").";

// What one load of an effect text with `textures` textures that are not
// variables writes: its heading, a warning for each texture while the bound
// has room, then the count of the lines left out.
std::vector<std::string> BoundedLines(const std::string &heading, const std::string &fileName, size_t textures) {
    std::vector<std::string> lines{heading};
    while (lines.size() < LOG_LINES_PER_FILE)
        lines.push_back(TEXTURE_WARNING);
    // The heading uses one of the bounded lines, so a load without a bound would write textures +
    // 1 lines. With 1,500 textures the count left out is 1,501 less the bound. The subtraction is
    // unsigned, so textures must not be smaller than the bound.
    lines.push_back(std::to_string(textures + 1 - LOG_LINES_PER_FILE) + " more lines of messages about effect file " +
                    fileName + " were left out");
    return lines;
}

// The lines, with the first that differs shown rather than the whole lists.
void ExpectSameLines(const std::vector<std::string> &expected, const std::vector<std::string> &lines) {
    // This check does not return, so a difference in the number of lines is followed by the first
    // line that differs. Lines absent at the end show up in this count alone.
    EXPECT_EQ(expected.size(), lines.size());
    const size_t common = std::min(expected.size(), lines.size());
    for (size_t i = 0; i < common; ++i) {
        if (expected[i] != lines[i]) {
            ADD_FAILURE() << "line " << i << " is \"" << lines[i] << "\", expected \"" << expected[i] << "\"";
            return;
        }
    }
    if (lines.size() > common)
        ADD_FAILURE() << "line " << common << " is \"" << lines[common] << "\", expected none";
}

} // namespace

// An effect file's load (found by the effect manager or loaded on its own)
// and a meta effect's build of its printed output each write at most
// LOG_LINES_PER_FILE lines, then one line with the count of the lines left
// out: here 1,500 textures that are not variables, one warning each.
TEST(EffectFileLog, ALoadWritesABoundedNumberOfLines) {
    const size_t textures = 1500;
    MemoryStorage storage;
    std::string stage;
    for (size_t i = 0; i < textures; ++i)
        stage += "<Texture/>";
    storage.Put("noisy.xml", "<Effect><Name>Noisy</Name><Technique><Pass><Stage>" + stage +
                                 "</Stage></Pass></Technique></Effect>");
    EffectManager manager(&storage);
    LogWatch plain;
    ASSERT_TRUE(manager.FindEffect({}, "Noisy"));
    ExpectSameLines(BoundedLines("Messages on load effect file noisy.xml:", "noisy.xml", textures), plain.Lines());
    LogWatch loaded;
    // Loading the same file again gives the whole list once more: the bound counts within one load
    // and carries nothing over from the first.
    ASSERT_TRUE(manager.LoadEffectFile("noisy.xml"));
    ExpectSameLines(BoundedLines("Messages on load effect file noisy.xml:", "noisy.xml", textures), loaded.Lines());

    Effect meta;
    // The effect is given a pointer to the manager's Lua state, so the manager must live longer.
    // Update runs the script whose print supplies the effect text, and Build then reads that text,
    // so the order cannot be changed.
    meta.GetMetaText().SetLuaState(&manager.GetLuaState());
    meta.SetFileName("printing.xml");
    const std::string text = "<Name>Printing</Name><lua>print('<Effect><Technique><Pass><Stage>' .. "
                             "string.rep('<Texture/>', " +
                             std::to_string(textures) + ") .. '</Stage></Pass></Technique></Effect>')</lua>";
    ASSERT_TRUE(meta.Load(text.data(), text.size()));
    EXPECT_TRUE(meta.GetMetaText().Update(LuaVariableMap()).empty());
    LogWatch printed;
    meta.Build();
    ExpectSameLines(BoundedLines("Messages on load meta effect Printing:", "printing.xml", textures), printed.Lines());
    EXPECT_EQ(1, meta.GetTechniqueCount());
}
