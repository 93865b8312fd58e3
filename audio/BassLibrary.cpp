/*
 * Loads bass.dll at run time and sends calls to it through one shared table of function pointers.
 * Bind fills the table, starts BASS and then loads the plug-ins; Unbind frees BASS, clears the
 * table and drops the module. While the table is empty, the volume and position functions find
 * null pointers and do nothing or return zero. Muting is counted, and the volume to restore is
 * kept beside the count.
 */
#include "audio/BassLibrary.h"

#include <vector>

#include "foundation/Log.h"

namespace Bass {

CFunctionTable Functions = {};

namespace {

unsigned g_muteCount = 0;
DWORD g_savedVolume = 0;

template <class F> bool Look(HMODULE module, const char *name, F &function) {
    function = reinterpret_cast<F>(reinterpret_cast<void *>(GetProcAddress(module, name)));
    return function != nullptr;
}

// An empty folder stays empty instead of becoming a lone backslash, because Bind takes an empty
// base to mean that there is no full path to load from.
std::string WithBackslash(const std::string &folder) {
    if (folder.empty() || folder.back() == '\\' || folder.back() == '/')
        return folder;
    return folder + "\\";
}

void LoadPlugins(const std::string &folder) {
    if (!Functions.PluginLoad) {
        LogPrintf(GlobalLog, "Bass: no BASS_PluginLoad function found!\n");
        return;
    }
    static const char *const plugins[] = { "basswma.dll", "bassmidi.dll", "bassflac.dll" };
    for (const char *plugin : plugins) {
        std::string path = folder + plugin;
        // A plug-in that fails to load is logged and the loop goes on; BASS stays in use without
        // it.
        if (!Functions.PluginLoad(path.c_str(), 0))
            LogPrintf(GlobalLog, "Bass: FAILED to load %s with error: %d!\n", plugin,
                      GetErrorCode());
    }
}

} // namespace

HMODULE Bind(const std::string &folder, bool &inUse) {
    inUse = false;
    Functions = CFunctionTable();
    std::string base = WithBackslash(folder);
    std::string path = base + "bass.dll";
    // By full path, so a bass.dll elsewhere on the search path is never taken;
    // BASS's own dependencies are then looked for beside it. Without a folder
    // there is no full path, and nothing is loaded.
    HMODULE module = base.empty() ? nullptr
                                  : LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) {
        LogPrintf(GlobalLog, "Loading bass library FAILED!\n");
        return nullptr;
    }

    // Filled locally first, so Functions never holds a partly found set of entry points.
    CFunctionTable table = {};
    bool complete = true;
    // The &= operator does not short-circuit: every lookup runs even after one has failed, so
    // GetVersion can still be there for the log. Lookups whose result is dropped are optional, and
    // their users test the pointer.
    complete &= Look(module, "BASS_Init", table.Init);
    complete &= Look(module, "BASS_Free", table.Free);
    complete &= Look(module, "BASS_SetConfig", table.SetConfig);
    complete &= Look(module, "BASS_GetConfig", table.GetConfig);
    complete &= Look(module, "BASS_GetVersion", table.GetVersion);
    complete &= Look(module, "BASS_StreamCreateFile", table.StreamCreateFile);
    complete &= Look(module, "BASS_StreamFree", table.StreamFree);
    complete &= Look(module, "BASS_ChannelPlay", table.ChannelPlay);
    complete &= Look(module, "BASS_ChannelStop", table.ChannelStop);
    Look(module, "BASS_ErrorGetCode", table.ErrorGetCode);
    complete &= Look(module, "BASS_ChannelIsActive", table.ChannelIsActive);
    complete &= Look(module, "BASS_ChannelFlags", table.ChannelFlags);
    Look(module, "BASS_PluginLoad", table.PluginLoad);
    Look(module, "BASS_ChannelGetPosition", table.ChannelGetPosition);
    Look(module, "BASS_ChannelGetLength", table.ChannelGetLength);
    Look(module, "BASS_ChannelBytes2Seconds", table.ChannelBytes2Seconds);

    if (!complete) {
        // The module stays loaded for the rest of the run; nothing of it is called
        // but the version.
        if (table.GetVersion)
            LogPrintf(GlobalLog, "Can't use bass library %x\n", unsigned(table.GetVersion()));
        return module;
    }

    Functions = table;
    LogPrintf(GlobalLog, "Using bass library %x\n", unsigned(Functions.GetVersion()));
    if (!Functions.Init(DEFAULT_DEVICE, FREQUENCY, 0, nullptr, nullptr)) {
        // The error code has to be read before the table is cleared, since GetErrorCode goes
        // through that same table.
        LogPrintf(GlobalLog, "Bass init FAILED with error: %d!\n", GetErrorCode());
        Functions = CFunctionTable();
        return module;
    }
    inUse = true;
    LoadPlugins(base);
    return module;
}

void Unbind(HMODULE module) {
    // BASS must be freed while its code is still mapped, so this comes before FreeLibrary.
    // Clearing the table then keeps later calls from jumping into the unloaded module.
    if (Functions.Free)
        Functions.Free();
    Functions = CFunctionTable();
    g_muteCount = 0;
    g_savedVolume = 0;
    if (module)
        FreeLibrary(module);
}

int GetErrorCode() { return Functions.ErrorGetCode ? Functions.ErrorGetCode() : UNKNOWN_ERROR; }

void MuteStreams() {
    if (!Functions.SetConfig)
        return;
    // Only the first mute reads the volume; a second one would read back the 0 set here. With the
    // volume at 6000, two mutes and one unmute leave the count at 1 and the streams silent, and
    // the second unmute restores 6000.
    if (g_muteCount++ == 0)
        g_savedVolume = Functions.GetConfig(CONFIG_GVOL_STREAM);
    Functions.SetConfig(CONFIG_GVOL_STREAM, 0);
}

void UnmuteStreams() {
    if (!Functions.SetConfig || g_muteCount == 0)
        return;
    if (--g_muteCount == 0)
        Functions.SetConfig(CONFIG_GVOL_STREAM, g_savedVolume);
}

bool AreStreamsMuted() { return g_muteCount > 0; }

void SetStreamVolume(DWORD volume) {
    if (g_muteCount > 0) {
        g_savedVolume = volume;
        return;
    }
    if (Functions.SetConfig)
        Functions.SetConfig(CONFIG_GVOL_STREAM, volume);
}

namespace {

float BytesToSeconds(HSTREAM stream, QWORD bytes) {
    if (bytes == QUERY_FAILED || !Functions.ChannelBytes2Seconds)
        return 0.0f;
    double seconds = Functions.ChannelBytes2Seconds(stream, bytes);
    return seconds > 0.0 ? float(seconds) : 0.0f;
}

} // namespace

float GetStreamPosition(HSTREAM stream) {
    if (!Functions.ChannelGetPosition)
        return 0.0f;
    return BytesToSeconds(stream, Functions.ChannelGetPosition(stream, POS_BYTE));
}

float GetStreamDuration(HSTREAM stream) {
    if (!Functions.ChannelGetLength)
        return 0.0f;
    return BytesToSeconds(stream, Functions.ChannelGetLength(stream, POS_BYTE));
}

} // namespace Bass

std::string GetProgramFolder() {
    std::vector<char> path(MAX_PATH);
    for (;;) {
        DWORD n = GetModuleFileNameA(nullptr, path.data(), DWORD(path.size()));
        if (n == 0)
            return std::string();
        // A return value equal to the buffer size means the path was cut. A path of 259 characters
        // fits the first 260 bytes with its terminator; one of 260 makes the buffer double to 520
        // and the call repeat.
        if (n < path.size()) {
            std::string full(path.data(), n);
            size_t slash = full.find_last_of("\\/");
            return slash == std::string::npos ? std::string() : full.substr(0, slash + 1);
        }
        if (path.size() >= 32768)
            return std::string();
        path.resize(path.size() * 2);
    }
}
