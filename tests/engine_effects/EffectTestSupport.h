#pragma once
// Helpers of the effect tests: a float's bits, the log since a mark without its
// time stamps, a storage of files held in memory, and a shader factory that
// records what the reader asks of it.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Engine/EffectShaderFactory.h"
#include "foundation/Log.h"
#include "foundation/Storage.h"

// The bits of a float, for comparing values exactly.
uint32_t FloatBits(float value);

// What the program log received since construction, each line without its
// "hh:mm:ss:mmmm - " stamp.
class LogWatch {
public:
    LogWatch();
    std::string Text() const;
    std::vector<std::string> Lines() const;
    bool Contains(const std::string &text) const { return Text().find(text) != std::string::npos; }
    size_t Count(const std::string &text) const;

private:
    size_t m_start;
};

// Files held in memory, searched with the storages' own pattern rules.
class MemoryStorage : public Storage::IStorage {
public:
    void Put(const std::string &name, const std::string &content, int64_t time = 0);
    void Remove(const std::string &name);
    void SetTime(const std::string &name, int64_t time);
    size_t GetOpenCount() const { return m_open; }
    // The bytes its files handed out, read or mapped, since it was made.
    size_t GetBytesRead() const { return m_bytesRead; }
    const std::vector<std::string> &GetFindPatterns() const { return m_patterns; }
    // The names its searches looked at, matching or not.
    size_t GetNamesExamined() const { return m_examined; }

    Storage::IStorageFile *Open(const char *name) override;
    void Close(Storage::IStorageFile *file) override;
    bool Find(const char *pattern, std::vector<std::string> *names) override;
    bool FindAtMost(const char *pattern, std::vector<std::string> *names, size_t largest, bool &stopped) override;
    int64_t GetModificationTime(const char *name) override;

private:
    struct Stored {
        std::string content;
        int64_t time;
    };
    std::vector<std::pair<std::string, Stored>> m_files;
    std::vector<std::string> m_patterns;
    size_t m_open = 0;
    size_t m_bytesRead = 0;
    size_t m_examined = 0;
};

// Records the calls; each can be made to fail. Created objects are real COM
// objects of no device: they count their references.
class RecordingShaderFactory : public IEffectShaderFactory {
public:
    ~RecordingShaderFactory() override;

    HRESULT CompileShader(const std::string &source, const char *entry, const char *profile,
                          ShaderCompileTime &time, std::vector<DWORD> &code, std::string &messages) override;
    HRESULT AssembleShader(const std::string &source, std::vector<DWORD> &code,
                           std::string &messages) override;
    HRESULT CreateVertexDeclaration(const std::vector<D3DVERTEXELEMENT9> &elements,
                                    IDirect3DVertexDeclaration9 **declaration) override;
    HRESULT CreateVertexShader(const std::vector<DWORD> &code,
                               IDirect3DVertexShader9 **shader) override;
    HRESULT CreatePixelShader(const std::vector<DWORD> &code, IDirect3DPixelShader9 **shader) override;
    std::string GetErrorName(HRESULT result) override;

    struct Compile {
        std::string source, entry, profile;
        bool hlsl;
        // The processor time the reader allowed an HLSL compile.
        int64_t allowedMicroseconds;
    };
    std::vector<Compile> compiles;
    std::vector<std::vector<D3DVERTEXELEMENT9>> declarations;
    HRESULT compileResult = S_OK;
    // A source holding this text fails to compile or assemble (E_FAIL, no message).
    std::string failWhenSourceHas;
    std::string compileMessages;
    // The processor time each HLSL compile reports it took.
    int64_t compileMicroseconds = 0;
    // An HLSL source holding this text is stopped as a compile host stops
    // one past its allowance: SHADER_COMPILE_STOPPED, all of it used.
    std::string stopWhenSourceHas;
    HRESULT declarationResult = S_OK;
    HRESULT vertexShaderResult = S_OK;
    HRESULT pixelShaderResult = S_OK;
    // Live objects made by this factory (references not yet all released).
    static int LiveObjects();

private:
    HRESULT Result(const std::string &source, std::vector<DWORD> &code, std::string &messages) const;
};

#include "Engine/Effect.h"
#include "Engine/EffectXmlParser.h"

// One parse of an effect text into a fresh effect.
struct ParsedEffect {
    bool result = false;
    Effect effect;
    std::vector<std::string> messages;
};
ParsedEffect ParseEffectText(const std::string &text, IEffectShaderFactory &factory);
// The same with a factory that fails every shader build (documents without shaders).
ParsedEffect ParseEffectText(const std::string &text);
