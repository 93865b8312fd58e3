// An effect file's bytes, read as the effect manager builds an effect: the
// meta-effect load (the split into Lua chunks and literal text, the one-line
// Name and Condition blocks), and the effect XML reader over the same text,
// which is what a plain file or a meta effect's printed output goes through.
// Shaders and declarations come from a factory of stand-in objects; a "Code"
// whose source starts with "fail" makes the device refuse the shader.
//
// A meta effect's Lua chunks are evaluated too, in the sandbox the effect
// manager sets up, with smaller bounds than the engine's (an endless chunk
// ends in milliseconds, any chunk after a tenth of a second of wall time and
// the evaluation after half a second, so a slow input is one whose time goes
// where no bound looks), and the printed output goes through the XML reader.
// An evaluation's time stays within a constant of the work charged for it
// (the time of a unit of ordinary instructions, measured once in this build):
// an input whose time goes where no charge sees fails, whether a bound ended
// it or not. "require" finds two libraries: "Library" (a fixed text) and "Input" (the
// input's own bytes).
//
// Checks: the split pieces put back together with their tags are the text; a
// copied technique's passes read the copy's own named variables; every shader
// and declaration object is released once the effects are gone, never twice;
// the Lua state stays within its memory bound, the printed output within its
// own, and the names read through Variable within theirs; a text the XML guard
// lets through gives TinyXML no more nodes and no deeper nesting than the
// guard counted, and no more nodes than its bound; updates a spent round
// leaves out give every copy the literal text alone, one text they share; no
// shader text that D3DX's preprocessor would read, and no text past its bound,
// reaches the compiler, nor more HLSL text than one compile and one document
// may hand it, nor a compile allowed more processor time than its budget and
// its document have left (a source naming "spend-compile-budget" spends all
// it is allowed, as a compile the compile host stops); no shader longer than
// its model allows reaches the device; no pass holds more shaders of a kind,
// and no document builds more, than their bounds; no technique holds more
// passes, and no document more, than theirs.
#include "Engine/Effect.h"
#include "Engine/EffectXmlParser.h"
#include "Engine/MetaEffectWork.h"
#include "Engine/ShaderLength.h"
#include "EffectXmlText.h"
#include "foundation/Log.h"
#include "foundation/Storage.h"
#include "foundation/StoragePattern.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void Fail(const char *what) {
    std::fprintf(stderr, "effect: %s\n", what);
    std::abort();
}

int g_liveObjects = 0;

const char COMPILE_BUDGET_MARKER[] = "spend-compile-budget";

template <class Interface>
class StandIn : public Interface {
public:
    StandIn() { ++g_liveObjects; }
    ~StandIn() override { --g_liveObjects; }
    ULONG AddRef() override { return ++m_references; }
    ULONG Release() override {
        if (m_references == 0)
            Fail("released more often than referenced");
        const ULONG left = --m_references;
        if (left == 0)
            delete this;
        return left;
    }

private:
    ULONG m_references = 1;
};

class StandInFactory : public IEffectShaderFactory {
public:
    // A compile takes a microsecond of processor time a byte, and a source
    // holding COMPILE_BUDGET_MARKER all it was allowed: the compile host
    // stops it.
    HRESULT CompileShader(const std::string &source, const char *, const char *, ShaderCompileTime &time,
                          std::vector<DWORD> &code, std::string &messages) override {
        CountBuild();
        if (source.size() > HLSL_COMPILE_TEXT_LIMIT)
            Fail("an HLSL text past its bound reached the shader compiler");
        m_compileText += source.size();
        if (m_compileText > MAX_DOCUMENT_COMPILE_TEXT)
            Fail("a document handed the HLSL compiler more text than its bound");
        if (time.allowedMicroseconds <= 0 || time.allowedMicroseconds > HLSL_COMPILE_MICROSECONDS ||
            time.allowedMicroseconds > MAX_DOCUMENT_COMPILE_MICROSECONDS - m_compileMicroseconds)
            Fail("an HLSL compile was allowed more processor time than its budget and its document had left");
        const bool stopped = source.find(COMPILE_BUDGET_MARKER) != std::string::npos;
        time.usedMicroseconds = stopped ? time.allowedMicroseconds
                                        : std::min<int64_t>(int64_t(source.size()), time.allowedMicroseconds);
        m_compileMicroseconds += time.usedMicroseconds;
        if (!stopped)
            return Result(source, code, messages);
        code.clear();
        messages = "it used more than " + std::to_string(time.allowedMicroseconds / 1000) + " ms of processor time";
        return SHADER_COMPILE_STOPPED;
    }
    HRESULT AssembleShader(const std::string &source, std::vector<DWORD> &code,
                           std::string &messages) override {
        CountBuild();
        return Result(source, code, messages);
    }
    HRESULT CreateVertexDeclaration(const std::vector<D3DVERTEXELEMENT9> &elements,
                                    IDirect3DVertexDeclaration9 **declaration) override {
        if (elements.empty() || elements.back().Stream != 0xFF)
            Fail("a declaration without its end marker reached the device");
        *declaration = new StandIn<IDirect3DVertexDeclaration9>;
        return S_OK;
    }
    HRESULT CreateVertexShader(const std::vector<DWORD> &code, IDirect3DVertexShader9 **shader) override {
        if (code.empty())
            Fail("a shader without code reached the device");
        CheckLength(code);
        if (code[0] == 0) {
            *shader = nullptr;
            return D3DERR_INVALIDCALL;
        }
        *shader = new StandIn<IDirect3DVertexShader9>;
        return S_OK;
    }
    HRESULT CreatePixelShader(const std::vector<DWORD> &code, IDirect3DPixelShader9 **shader) override {
        if (code.empty())
            Fail("a shader without code reached the device");
        CheckLength(code);
        if (code[0] == 0) {
            *shader = nullptr;
            return D3DERR_INVALIDCALL;
        }
        *shader = new StandIn<IDirect3DPixelShader9>;
        return S_OK;
    }
    std::string GetErrorName(HRESULT) override { return "D3DERR_INVALIDCALL"; }

private:
    // One factory serves one reader: it builds no more than a document may.
    void CountBuild() {
        if (++m_builds > MAX_DOCUMENT_SHADER_BUILDS)
            Fail("a document built more shaders than its bound");
    }
    size_t m_builds = 0;
    size_t m_compileText = 0;
    int64_t m_compileMicroseconds = 0;

    static void CheckLength(const std::vector<DWORD> &code) {
        const std::vector<uint32_t> tokens(code.begin(), code.end());
        const ShaderTokenCounts counts = CountShaderTokens(tokens.data(), tokens.size());
        if (counts.instructions > ShaderInstructionLimit(tokens[0], ShaderSlotCaps()))
            Fail("a shader longer than its model allows reached the device");
        if (counts.declarations > SHADER_DECLARATION_LIMIT)
            Fail("a shader of more declarations than its bound reached the device");
    }

    // The source itself plays the compiler's messages, so that message
    // formatting sees what the input gives it.
    HRESULT Result(const std::string &source, std::vector<DWORD> &code, std::string &messages) {
        // D3DX's preprocessor expands macros without a bound.
        if (source.find('#') != std::string::npos || source.find("%:") != std::string::npos ||
            source.find("?\?=") != std::string::npos)
            Fail("a text for the preprocessor reached the shader compiler");
        if (source.compare(0, 5, "error") == 0) {
            messages = source;
            return E_FAIL;
        }
        if (source.size() > SHADER_SOURCE_LIMIT)
            Fail("a shader text past its bound reached the shader compiler");
        if (source.compare(0, 4, "fail") == 0) {
            code.assign(1, 0u);
            return S_OK;
        }
        // The model the text starts with ("ps_1_1"; vs_2_0 when none), and one
        // instruction of it per word after the first (TinyXML may have joined
        // the lines), laid out as that model lays tokens out; a word that
        // starts "def" or "dcl" is a constant definition.
        uint32_t version = 0xFFFE0200u;
        if (source.size() >= 6 && (source[0] == 'v' || source[0] == 'p') && source.compare(1, 2, "s_") == 0 &&
            source[4] == '_')
            version = (source[0] == 'v' ? 0xFFFE0000u : 0xFFFF0000u) | uint32_t(uint8_t(source[3]) - '0') << 8 |
                      uint32_t(uint8_t(source[5]) - '0');
        code.assign(1, version);
        const bool lengths = ((version >> 8) & 0xFF) >= 2;
        size_t words = 0;
        for (size_t i = 0; i < source.size(); ++i) {
            if (std::isspace(uint8_t(source[i])) || (i > 0 && !std::isspace(uint8_t(source[i - 1]))))
                continue;
            if (words++ == 0)
                continue;
            if (source.compare(i, 3, "def") == 0 || source.compare(i, 3, "dcl") == 0)
                code.insert(code.end(), {lengths ? 0x05000051u : 0x00000051u, 0xA00F0000u, 0, 0, 0, 0});
            else
                code.insert(code.end(), {lengths ? 0x02000001u : 0x00000001u, 0x800F0000u, 0xA0E40000u});
        }
        code.push_back(0x0000FFFFu);
        return S_OK;
    }
};

void CheckSplit(const Effect &effect) {
    const CLuaMetaText &text = effect.GetMetaText();
    std::string joined;
    for (const LuaChunkRef &ref : text.GetOrder()) {
        if (ref.isChunk)
            joined += "<lua>" + text.GetChunks().at(ref.index).first + "</lua>";
        else
            joined += text.GetLiteralPieces().at(ref.index);
    }
    if (joined != text.GetSource())
        Fail("the split pieces do not make the text again");
}

void CheckCopies(const Effect &effect) {
    Effect copy = effect;
    size_t passes = 0;
    for (int t = 0; t < copy.GetTechniqueCount(); ++t) {
        Technique &technique = copy.GetTechnique(t);
        const Technique &original = effect.GetTechnique(t);
        if (size_t(technique.GetPassCount()) > MAX_TECHNIQUE_PASSES)
            Fail("a technique holds more passes than its bound");
        passes += size_t(technique.GetPassCount());
        if (passes > MAX_DOCUMENT_PASSES)
            Fail("an effect holds more passes than its bound");
        for (int p = 0; p < technique.GetPassCount(); ++p) {
            if (technique.GetPass(p).GetVertexShaders().size() > MAX_PASS_SHADERS ||
                technique.GetPass(p).GetPixelShaders().size() > MAX_PASS_SHADERS)
                Fail("a pass holds more shaders of a kind than its bound");
            for (const auto &entry : technique.GetPass(p).GetRenderStates()) {
                if (entry.local)
                    continue;
                auto found = technique.GetVariables().find(entry.variable->GetName());
                if (found == technique.GetVariables().end() || found->second.variable != entry.variable)
                    Fail("a pass reads a variable that is not its technique's");
                const EffectVariable *own = technique.GetVariable(entry.variable->GetName()).get();
                if (&technique.Resolve(*entry.variable) != own || &original.Resolve(*entry.variable) == own)
                    Fail("a copied pass reads a variable that is not the copy's own");
            }
        }
    }
}

// Every node of the tree under `node`, attributes included, and the deepest
// element's level.
size_t CountTree(const TiXmlNode *node, size_t depth, size_t &deepest) {
    size_t count = 0;
    for (const TiXmlNode *child = node->FirstChild(); child; child = child->NextSibling()) {
        ++count;
        size_t level = depth;
        if (const TiXmlElement *element = child->ToElement()) {
            level = depth + 1;
            deepest = std::max(deepest, level);
            for (const TiXmlAttribute *attribute = element->FirstAttribute(); attribute;
                 attribute = attribute->Next())
                ++count;
        }
        count += CountTree(child, level, deepest);
    }
    return count;
}

void CheckXmlGuard(const char *text, size_t size) {
    const std::string copy(text, size);
    TiXmlDocument document;
    if (!ParseXmlText(document, copy))
        return;
    const XmlTextShape shape = MeasureXmlText(copy.data(), copy.size());
    size_t deepest = 0;
    const size_t nodes = CountTree(&document, 0, deepest);
    if (nodes > MAX_XML_NODES)
        Fail("TinyXML built more nodes than the guard's bound");
    if (nodes > shape.nodes)
        Fail("the guard counted fewer nodes than TinyXML built");
    if (deepest > shape.depth)
        Fail("the guard counted a shallower nesting than TinyXML's");
}

class CBytesFile : public Storage::CMemoryFile {
public:
    CBytesFile(const std::string &bytes) { SetBytes(reinterpret_cast<const unsigned char *>(bytes.data()), int(bytes.size())); }
};

// The libraries "require" can find.
class CLibraryStorage : public Storage::IStorage {
public:
    std::string input;

    Storage::IStorageFile *Open(const char *name) override {
        const std::string *bytes = Bytes(name);
        return bytes ? new CBytesFile(*bytes) : nullptr;
    }
    void Close(Storage::IStorageFile *file) override { delete file; }
    bool Find(const char *pattern, std::vector<std::string> *names) override {
        const Storage::CNamePattern matcher(pattern);
        bool found = false;
        for (const char *name : {"Library.lua", "Input.lua"}) {
            if (matcher.Matches(name)) {
                found = true;
                if (names)
                    names->push_back(name);
            }
        }
        return found;
    }

private:
    const std::string *Bytes(const std::string &name) const {
        static const std::string library = "function Technique(name) return '<Technique><Name>' .. name .. "
                                           "'</Name><Pass></Pass></Technique>' end";
        if (name == "Library.lua")
            return &library;
        return name == "Input.lua" ? &input : nullptr;
    }
};

const LuaBounds FUZZ_LUA_BOUNDS = {100000, 400000, 2u << 20, 256u << 10, 0.1, 0.5};

// The processor time of this thread: what an evaluation costs, not what a
// busy machine's other work keeps it waiting (beside a second suite, an
// evaluation of 1,841 units once took 47 ms of the wall clock).
double Seconds() {
    timespec now = {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// The seconds a charged unit of ordinary work takes in this build: the
// shortest of a few runs of a chunk that makes tables and strings, since
// this build's allocator (the sanitizer's) takes many times what the
// product's does, next to instructions that allocate nothing.
double SecondsPerUnit() {
    static const double unit = [] {
        LuaState lua;
        lua.SetBounds({int64_t(1) << 40, int64_t(1) << 40, 2u << 20, 256u << 10, 1e9, 1e9});
        lua.Open();
        lua.BeginUpdate();
        double best = 1e30;
        for (int run = 0; run < 5; ++run) {
            const int64_t before = lua.GetUpdateInstructionsLeft();
            const double start = Seconds();
            lua.RunChunk("local t = {} for i = 1, 20000 do t[i] = {i, 'x' .. i} end");
            const double seconds = Seconds() - start;
            best = std::min(best, seconds / double(std::max<int64_t>(1, before - lua.GetUpdateInstructionsLeft())));
        }
        return best;
    }();
    return unit;
}

// An evaluation may take this many times a unit of ordinary work for each
// unit charged, and this long besides:
// a state is opened, and each chunk is split out, loaded, and when it fails
// logged (three lines, formatted by this build's sanitized code), all well
// under the tenth of a second a chunk may run.
const double UNIT_TIMES_AT_MOST = 10.0;
const double FIXED_SECONDS_AT_MOST = 0.02;
const double CHUNK_SECONDS_AT_MOST = 0.002;
// What the text printed costs besides, a byte at a time (line ends, copies).
const double OUTPUT_SECONDS_PER_BYTE = 2e-7;

struct LuaSandbox {
    LuaState state;
    CLibraryStorage storage;

    LuaSandbox() {
        AddLuaLibraryPattern("?.lua");
        AddLuaLibraryPattern("?");
        SetLuaLibraryStorage(&storage);
        SetCurrentMetaEffectName("Fuzz.xml");
        state.SetVariableTableName("Variable");
        state.RegisterFunction(PrintToLog, "PrintToLog");
        state.RegisterFunction(LoadLuaLibraries, "require");
        state.RegisterFunction(LuaPrint, "print");
        state.SetBounds(FUZZ_LUA_BOUNDS);
    }
};

// Updates a spent round of meta-effect work leaves out: each copy of the
// effect gets the literal pieces alone, one text that every such copy shares
// rather than a copy of its own.
void CheckLeftOut(const Effect &meta) {
    MetaEffectWork spent("the fuzz input", {0, 1.0, 0});
    const MetaEffectWorkScope scope(&spent);
    Effect first = meta;
    Effect second = meta;
    first.GetMetaText().Update(LuaVariableMap());
    second.GetMetaText().Update(LuaVariableMap());
    if (!first.GetMetaText().IsLeftOut() || !second.GetMetaText().IsLeftOut() || spent.GetLeftOut() != 2)
        Fail("an update ran in a spent round");
    if (!first.GetMetaText().SharesOutput(second.GetMetaText()))
        Fail("updates left out of one text hold copies of their own");
    std::string literal;
    for (const LuaChunkRef &ref : meta.GetMetaText().GetOrder()) {
        if (!ref.isChunk)
            literal += meta.GetMetaText().GetLiteralPieces().at(ref.index);
    }
    if (first.GetMetaText().GetOutput() != literal)
        Fail("an update left out gives other than the literal text");
}

void Evaluate(Effect &meta, const char *text, size_t size) {
    static LuaSandbox sandbox;
    sandbox.storage.input.assign(text, size);
    int32_t level = 1;
    const LuaVariableMap variables = {{"Level", &level}, {"Empty", nullptr}};
    meta.GetMetaText().SetLuaState(&sandbox.state);
    // Timed again when it passes its charge, three times at most: the rest
    // of the machine can slow one run.
    LuaNameSet names;
    const double chunks = double(meta.GetMetaText().GetChunks().size());
    for (int attempt = 0;; ++attempt) {
        // The state of the last evaluation, which may be large, is closed
        // first: its work was that evaluation's.
        sandbox.state.Reset();
        const double start = Seconds();
        names = meta.GetMetaText().Update(variables);
        const double seconds = Seconds() - start;
        const int64_t charged = FUZZ_LUA_BOUNDS.updateInstructions - sandbox.state.GetUpdateInstructionsLeft();
        const double printed = double(meta.GetMetaText().GetOutput().size());
        if (seconds <= FIXED_SECONDS_AT_MOST + CHUNK_SECONDS_AT_MOST * chunks + OUTPUT_SECONDS_PER_BYTE * printed +
                           UNIT_TIMES_AT_MOST * SecondsPerUnit() * double(charged))
            break;
        if (attempt == 2) {
            std::fprintf(stderr, "effect: evaluation took %.3f s for %lld units charged (%.1f ns a unit)\n",
                         seconds, (long long)charged, SecondsPerUnit() * 1e9);
            Fail("an evaluation took longer than its charge allows");
        }
    }
    if (sandbox.state.GetMemoryUsed() > FUZZ_LUA_BOUNDS.memory)
        Fail("the Lua state holds more than its memory bound");
    if (variables.size() + names.size() > LUA_VARIABLE_NAMES)
        Fail("an evaluation read more Variable names than its bound");

    // Literal pieces, and printed text whose line feeds gained a carriage return.
    const std::string &output = meta.GetMetaText().GetOutput();
    if (output.size() > size + 2 * FUZZ_LUA_BOUNDS.output)
        Fail("the printed output passes its bound");
    StandInFactory factory;
    Effect built;
    EffectXmlParser parser(factory);
    parser.Parse(output.data(), output.size(), &built);
    CheckCopies(built);
    CheckXmlGuard(output.data(), output.size());
    CheckLeftOut(meta);
}

} // namespace

// What the effect code needs of the device, which this build has none of.
void Pass::Apply(const OwnVariableTable *) const {}
Technique &Effect::FindValidTechnique() {
    static Technique none;
    return GetTechniqueCount() > 0 ? GetTechnique(0) : none;
}
IEffectShaderFactory &GetDeviceShaderFactory() {
    static StandInFactory factory;
    return factory;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *text = reinterpret_cast<const char *>(data);
    {
        Effect meta;
        if (meta.Load(text, size))
            Evaluate(meta, text, size);
        CheckSplit(meta);

        StandInFactory factory;
        Effect plain;
        EffectXmlParser parser(factory);
        parser.Parse(text, size, &plain);
        for (const std::string &message : parser.GetMessageList()) {
            if (message.size() > size_t(FORMAT_STRING_MAX))
                Fail("a message longer than the formatting limit");
        }
        CheckCopies(plain);
        CheckXmlGuard(text, size);
    }
    if (g_liveObjects != 0)
        Fail("shader or declaration objects outlive their effects");
    return 0;
}
