// An effect file's bytes, read as the effect manager builds an effect: the
// meta-effect load (the split into Lua chunks and literal text, the one-line
// Name and Condition blocks), and the effect XML reader over the same text,
// which is what a plain file or a meta effect's printed output goes through.
// Shaders and declarations come from a factory of stand-in objects; a "Code"
// whose source starts with "fail" makes the device refuse the shader.
//
// Checks: the split pieces put back together with their tags are the text; a
// copied technique's passes read the copy's own named variables; every shader
// and declaration object is released once the effects are gone, never twice.
#include "Engine/Effect.h"
#include "Engine/EffectXmlParser.h"
#include "foundation/Log.h"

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
    HRESULT CompileShader(const std::string &source, const char *, const char *,
                          std::vector<DWORD> &code, std::string &messages) override {
        return Result(source, code, messages);
    }
    HRESULT AssembleShader(const std::string &source, std::vector<DWORD> &code,
                           std::string &messages) override {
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
        if (code[0] == 0) {
            *shader = nullptr;
            return D3DERR_INVALIDCALL;
        }
        *shader = new StandIn<IDirect3DPixelShader9>;
        return S_OK;
    }
    std::string GetErrorName(HRESULT) override { return "D3DERR_INVALIDCALL"; }

private:
    // The source itself plays the compiler's messages, so that message
    // formatting sees what the input gives it.
    HRESULT Result(const std::string &source, std::vector<DWORD> &code, std::string &messages) {
        if (source.compare(0, 5, "error") == 0) {
            messages = source;
            return E_FAIL;
        }
        code.assign(1, source.compare(0, 4, "fail") == 0 ? 0u : 1u);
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
    for (int t = 0; t < copy.GetTechniqueCount(); ++t) {
        const Technique &technique = copy.GetTechnique(t);
        for (int p = 0; p < technique.GetPassCount(); ++p) {
            for (const auto &entry : technique.GetPass(p).GetRenderStates()) {
                if (entry.local)
                    continue;
                auto found = technique.GetVariables().find(entry.variable->GetName());
                if (found == technique.GetVariables().end() || found->second.variable != entry.variable)
                    Fail("a copied pass reads a variable that is not its technique's");
            }
        }
    }
}

} // namespace

// What the effect code needs of the device, which this build has none of.
void Pass::Apply() const {}
Technique &Effect::FindValidTechnique() { return m_techniques.at(0); }
IEffectShaderFactory &GetDeviceShaderFactory() {
    static StandInFactory factory;
    return factory;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *text = reinterpret_cast<const char *>(data);
    {
        Effect meta;
        meta.Load(text, size);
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
    }
    if (g_liveObjects != 0)
        Fail("shader or declaration objects outlive their effects");
    return 0;
}
