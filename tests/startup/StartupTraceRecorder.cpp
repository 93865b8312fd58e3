// The start-up trace of the test build of the screensaver module: an object of
// the earliest priority installs the trace hook before any start-up step runs
// and writes the trace out after every step has gone.
//
// At WinMain the recorder notes what the module's code finds there (the square-
// root table, the language table, the scene file's schema, the main storage and
// the engine's single instances), then creates the single instances the way
// engine code does on first use, so the trace shows where exit deletes them.

#include "Engine/DebugInfo.h"
#include "Engine/EffectManager.h"
#include "Engine/FastSqrt.h"
#include "Engine/RenderStateManager.h"
#include "foundation/Language.h"
#include "foundation/StartupObjects.h"
#include "foundation/Storage.h"

#include <google/protobuf/descriptor.h>

#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

// Plain storage: it must outlive every object of the program.
char traceText[1 << 16];
size_t traceLength = 0;

void Append(const char *text) {
    const size_t length = std::strlen(text);
    if (traceLength + length + 1 >= sizeof traceText)
        return;
    std::memcpy(traceText + traceLength, text, length);
    traceLength += length;
    traceText[traceLength++] = '\n';
}

void AppendCheck(const char *name, bool passed) {
    char line[128];
    std::snprintf(line, sizeof line, "check %s %s", name, passed ? "yes" : "no");
    Append(line);
}

void NoteWinMainState() {
    AppendCheck("sqrt-table", SqrtMantissaTable[0] == 0x3504F3u && SqrtMantissaTable[32768] == 0 &&
                                  FastSqrt(4.0f) == 2.0f);
    AppendCheck("language-en", GetLanguage().HasLanguage() && GetLanguage().GetLanguageTag() == "en");
    AppendCheck("scene-schema",
                google::protobuf::DescriptorPool::generated_pool()->InternalIsFileLoaded("Scene.proto"));
    AppendCheck("no-main-storage", Storage::PeekMainStorage() == nullptr);
    AppendCheck("no-singletons", RenderStateManager::GetExistingInstance() == nullptr &&
                                     CDebugInfo::GetInstancePointer() == nullptr &&
                                     EffectManager::PeekInstance() == nullptr &&
                                     CVertexBufferManager::PeekInstance() == nullptr &&
                                     CIndexBufferManager::PeekInstance() == nullptr);

    RenderStateManager::Instance();
    CVertexBufferManager::Instance();
    CIndexBufferManager::Instance();
    CDebugInfo::Instance();
    EffectManager::GetInstance(Storage::GetMainStorage());
}

void Record(const char *event) {
    Append(event);
    if (std::strcmp(event, "WinMain") == 0)
        NoteWinMainState();
}

struct TraceRecorder {
    TraceRecorder() { SetStartupTraceHook(Record); }
    ~TraceRecorder() {
        SetStartupTraceHook(nullptr);
        char path[MAX_PATH];
        const DWORD length = GetEnvironmentVariableA("VELORAN_STARTUP_TRACE", path, sizeof path);
        if (length == 0 || length >= sizeof path)
            return;
        if (FILE *file = std::fopen(path, "wb")) {
            std::fwrite(traceText, 1, traceLength, file);
            std::fclose(file);
        }
    }
} traceRecorder __attribute__((init_priority(101)));

} // namespace
