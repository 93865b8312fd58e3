#include "EffectTestSupport.h"

#include <algorithm>
#include <cstring>

#include "foundation/StoragePattern.h"

uint32_t FloatBits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

// ---------------------------------------------------------------------------
// LogWatch

LogWatch::LogWatch() : m_start(GlobalLog.GetWrittenSize()) {}

std::vector<std::string> LogWatch::Lines() const {
    const std::string all = GlobalLog.GetTextSince(m_start);
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find('\n', start);
        if (end == std::string::npos)
            end = all.size();
        std::string line = all.substr(start, end - start);
        // "hh:mm:ss:mmmm - "
        if (line.size() >= 16 && line[2] == ':' && line[5] == ':' && line[8] == ':' &&
            line.compare(13, 3, " - ") == 0)
            line.erase(0, 16);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

std::string LogWatch::Text() const {
    std::string text;
    for (const std::string &line : Lines())
        text += line + "\n";
    return text;
}

size_t LogWatch::Count(const std::string &text) const {
    const std::string all = Text();
    size_t count = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
        ++count;
    return count;
}

// ---------------------------------------------------------------------------
// MemoryStorage

namespace {

// Counts the bytes it hands out, read or mapped.
class MemoryFile : public Storage::CMemoryFile {
public:
    MemoryFile(const std::string &content, size_t *bytesRead) : m_content(content), m_bytesRead(bytesRead) {
        SetBytes(reinterpret_cast<const unsigned char *>(m_content.data()), int(m_content.size()));
    }
    int Read(void *buffer, int count) override {
        const int before = Tell();
        const int result = CMemoryFile::Read(buffer, count);
        *m_bytesRead += size_t(Tell() - before);
        return result;
    }
    const void *GetData(int count) override {
        const void *data = CMemoryFile::GetData(count);
        if (data)
            *m_bytesRead += size_t(count);
        return data;
    }

private:
    std::string m_content;
    size_t *m_bytesRead;
};

} // namespace

void MemoryStorage::Put(const std::string &name, const std::string &content, int64_t time) {
    for (auto &file : m_files) {
        if (file.first == name) {
            file.second = Stored{content, time};
            return;
        }
    }
    m_files.emplace_back(name, Stored{content, time});
}

void MemoryStorage::Remove(const std::string &name) {
    m_files.erase(std::remove_if(m_files.begin(), m_files.end(),
                                 [&](const std::pair<std::string, Stored> &file) {
                                     return file.first == name;
                                 }),
                  m_files.end());
}

void MemoryStorage::SetTime(const std::string &name, int64_t time) {
    for (auto &file : m_files) {
        if (file.first == name)
            file.second.time = time;
    }
}

Storage::IStorageFile *MemoryStorage::Open(const char *name) {
    for (const auto &file : m_files) {
        if (file.first == name) {
            ++m_open;
            return new MemoryFile(file.second.content, &m_bytesRead);
        }
    }
    return nullptr;
}

void MemoryStorage::Close(Storage::IStorageFile *file) {
    if (!file)
        return;
    --m_open;
    delete file;
}

bool MemoryStorage::Find(const char *pattern, std::vector<std::string> *names) {
    bool stopped = false;
    return FindAtMost(pattern, names, size_t(-1), stopped);
}

bool MemoryStorage::FindAtMost(const char *pattern, std::vector<std::string> *names, size_t largest,
                               bool &stopped) {
    m_patterns.push_back(pattern);
    Storage::CNamePattern compiled(pattern);
    return Storage::AppendMatchesAtMost(
        compiled, m_files,
        [this](const std::pair<std::string, Stored> &file) -> const std::string & {
            ++m_examined;
            return file.first;
        },
        names, largest, stopped);
}

int64_t MemoryStorage::GetModificationTime(const char *name) {
    for (const auto &file : m_files) {
        if (file.first == name)
            return file.second.time;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// RecordingShaderFactory

namespace {

int g_liveObjects = 0;

// A COM object of no device that only counts its references.
template <class Interface>
class CountedObject : public Interface {
public:
    CountedObject() { ++g_liveObjects; }
    virtual ~CountedObject() { --g_liveObjects; }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void **object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --m_references;
        if (left == 0)
            delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9 **device) override {
        *device = nullptr;
        return D3DERR_INVALIDCALL;
    }

private:
    ULONG m_references = 1;
};

class FakeVertexShader : public CountedObject<IDirect3DVertexShader9> {
public:
    HRESULT STDMETHODCALLTYPE GetFunction(void *, UINT *) override { return D3DERR_INVALIDCALL; }
};

class FakePixelShader : public CountedObject<IDirect3DPixelShader9> {
public:
    HRESULT STDMETHODCALLTYPE GetFunction(void *, UINT *) override { return D3DERR_INVALIDCALL; }
};

class FakeDeclaration : public CountedObject<IDirect3DVertexDeclaration9> {
public:
    HRESULT STDMETHODCALLTYPE GetDeclaration(D3DVERTEXELEMENT9 *, UINT *) override {
        return D3DERR_INVALIDCALL;
    }
};

} // namespace

RecordingShaderFactory::~RecordingShaderFactory() {}

int RecordingShaderFactory::LiveObjects() { return g_liveObjects; }

HRESULT RecordingShaderFactory::Result(const std::string &source, std::vector<DWORD> &code,
                                       std::string &messages) const {
    if (!failWhenSourceHas.empty() && source.find(failWhenSourceHas) != std::string::npos)
        return E_FAIL;
    messages = compileMessages;
    if (SUCCEEDED(compileResult))
        code.assign(4, 0xFFFE0200u);
    return compileResult;
}

HRESULT RecordingShaderFactory::CompileShader(const std::string &source, const char *entry,
                                              const char *profile, ShaderCompileTime &time,
                                              std::vector<DWORD> &code, std::string &messages) {
    compiles.push_back(Compile{source, entry, profile, true, time.allowedMicroseconds});
    if (!stopWhenSourceHas.empty() && source.find(stopWhenSourceHas) != std::string::npos) {
        time.usedMicroseconds = time.allowedMicroseconds;
        messages = "it used more than " + std::to_string(time.allowedMicroseconds / 1000) + " ms of processor time";
        return SHADER_COMPILE_STOPPED;
    }
    time.usedMicroseconds = compileMicroseconds;
    return Result(source, code, messages);
}

HRESULT RecordingShaderFactory::AssembleShader(const std::string &source, std::vector<DWORD> &code,
                                               std::string &messages) {
    compiles.push_back(Compile{source, "", "", false, 0});
    return Result(source, code, messages);
}

HRESULT RecordingShaderFactory::CreateVertexDeclaration(const std::vector<D3DVERTEXELEMENT9> &elements,
                                                        IDirect3DVertexDeclaration9 **declaration) {
    declarations.push_back(elements);
    *declaration = SUCCEEDED(declarationResult) ? new FakeDeclaration : nullptr;
    return declarationResult;
}

HRESULT RecordingShaderFactory::CreateVertexShader(const std::vector<DWORD> &,
                                                   IDirect3DVertexShader9 **shader) {
    *shader = SUCCEEDED(vertexShaderResult) ? new FakeVertexShader : nullptr;
    return vertexShaderResult;
}

HRESULT RecordingShaderFactory::CreatePixelShader(const std::vector<DWORD> &,
                                                  IDirect3DPixelShader9 **shader) {
    *shader = SUCCEEDED(pixelShaderResult) ? new FakePixelShader : nullptr;
    return pixelShaderResult;
}

std::string RecordingShaderFactory::GetErrorName(HRESULT result) {
    return result == D3DERR_INVALIDCALL ? "D3DERR_INVALIDCALL" : "E_FAIL";
}

ParsedEffect ParseEffectText(const std::string &text, IEffectShaderFactory &factory) {
    ParsedEffect parsed;
    EffectXmlParser parser(factory);
    parsed.result = parser.Parse(text.data(), text.size(), &parsed.effect);
    parsed.messages = parser.GetMessageList();
    return parsed;
}

ParsedEffect ParseEffectText(const std::string &text) {
    RecordingShaderFactory factory;
    factory.compileResult = E_FAIL;
    return ParseEffectText(text, factory);
}
