// Our own stand-in for bass.dll, built only for the tests: it exports the entry
// points the player's binding looks up, behaves as a configuration asks, and
// records every call. Compile definitions leave entry points out to make the
// incomplete variants.

#include <windows.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "FakeBass.h"

#define FAKE_EXPORT extern "C" __declspec(dllexport)

namespace {

// Ties byte counts to time: the default channel length is 1764000 bytes, which
// BASS_ChannelBytes2Seconds turns into 10 seconds.
const DWORD BYTES_PER_SECOND = 176400;

struct CChannel {
    std::string name;
    DWORD active = 0;
    DWORD flags = 0;
    DWORD playStart = 0;
    uint64_t position = 0;
    uint64_t length = BYTES_PER_SECOND * 10;
};

// Everything a configuration resets in one assignment. Handles start at 1 because 0 is what a
// failed call returns.
struct CState {
    std::map<std::string, std::string> config;
    std::string trace;
    std::map<DWORD, CChannel> channels;
    DWORD nextHandle = 1;
    DWORD globalVolume = 10000;
    int lastError = 0;
};

// Every exported function takes this lock first; the helpers below take none and rely on their
// caller holding it.
std::recursive_mutex g_lock;
CState g_state;

std::string Config(const char *key, const char *fallback = "") {
    auto it = g_state.config.find(key);
    return it == g_state.config.end() ? std::string(fallback) : it->second;
}

// Starts from a fresh state, then reads "key=value" items split at semicolons: "init=0;gvol=5000"
// makes BASS_Init fail and sets the volume to 5000. An item without an equals sign is skipped, a
// repeated key keeps its last value, and only the first equals sign splits, so a value may contain
// others. Null counts as empty text.
void Configure(const char *text) {
    g_state = CState();
    std::string all = text ? text : "";
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find(';', start);
        if (end == std::string::npos)
            end = all.size();
        std::string item = all.substr(start, end - start);
        size_t equals = item.find('=');
        if (equals != std::string::npos)
            g_state.config[item.substr(0, equals)] = item.substr(equals + 1);
        start = end + 1;
    }
    std::string gvol = Config("gvol");
    if (!gvol.empty())
        g_state.globalVolume = DWORD(std::strtoul(gvol.c_str(), nullptr, 10));
}

// A line longer than 1023 characters is cut by vsnprintf. The file named by the environment
// variable is opened for appending and closed again for each line, so it is complete after every
// call and, unlike the trace in memory, outlives a reset.
void Record(const char *format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    g_state.trace += line;
    g_state.trace += '\n';
    if (const char *path = std::getenv("VELORAN_FAKEBASS_TRACE")) {
        if (FILE *file = std::fopen(path, "ab")) {
            std::fprintf(file, "%s\n", line);
            std::fclose(file);
        }
    }
}

// The returned 0 serves as FALSE and as the null handle, so callers return it directly. A
// configured "error" replaces the code of every failure that comes through here. Successful calls
// leave the last error as it was.
int Fail(int code) {
    std::string error = Config("error");
    g_state.lastError = error.empty() ? code : std::atoi(error.c_str());
    return 0;
}

// A channel that plays once ends by itself after the configured time.
void Advance(CChannel &channel) {
    std::string seconds = Config("seconds");
    if (seconds.empty() || !channel.active || (channel.flags & 4))
        return;
    // With "seconds=0.5" the channel stops once 500 ms have passed since BASS_ChannelPlay. The
    // check runs only when BASS_ChannelIsActive asks, and a channel with flag bit 4 never ends
    // this way. The unsigned subtraction stays right when the tick count wraps.
    double limit = std::atof(seconds.c_str()) * 1000.0;
    if (double(GetTickCount() - channel.playStart) >= limit)
        channel.active = 0;
}

// Must be defined after g_state: objects in one source file are constructed in order, and
// Configure assigns to g_state. The environment thus sets the behaviour before the first exported
// call, and FakeBass_Reset can replace it later.
struct CInit {
    CInit() { Configure(std::getenv("VELORAN_FAKEBASS_CONFIG")); }
} g_init;

} // namespace

FAKE_EXPORT BOOL WINAPI BASS_Init(int device, DWORD frequency, DWORD flags, HWND window,
                                  const GUID *classId) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    Record("BASS_Init(%d,%u,%u,%s,%s)", device, unsigned(frequency), unsigned(flags),
           window ? "window" : "null", classId ? "guid" : "null");
    if (Config("init") == "0")
        return Fail(8);
    return TRUE;
}

FAKE_EXPORT BOOL WINAPI BASS_Free() {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    Record("BASS_Free()");
    return TRUE;
}

FAKE_EXPORT BOOL WINAPI BASS_SetConfig(DWORD option, DWORD value) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    Record("BASS_SetConfig(%u,%u)", unsigned(option), unsigned(value));
    // Option 5 is the only one kept, and BASS_GetConfig reads it back; other options are accepted
    // and read as 0.
    if (option == 5)
        g_state.globalVolume = value;
    return TRUE;
}

FAKE_EXPORT DWORD WINAPI BASS_GetConfig(DWORD option) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    Record("BASS_GetConfig(%u)", unsigned(option));
    return option == 5 ? g_state.globalVolume : 0;
}

FAKE_EXPORT DWORD WINAPI BASS_GetVersion() {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    Record("BASS_GetVersion()");
    // The configured version is hexadecimal without a prefix, so the default reads as 0x02040f00.
    return DWORD(std::strtoul(Config("version", "2040f00").c_str(), nullptr, 16));
}

FAKE_EXPORT DWORD WINAPI BASS_StreamCreateFile(BOOL memory, const void *file, uint64_t offset,
                                               uint64_t length, DWORD flags) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    if (memory) {
        const unsigned char *bytes = static_cast<const unsigned char *>(file);
        // The length is tested before the compare so that a buffer under four bytes is not read
        // past its end.
        bool ogg = bytes && length >= 4 && std::memcmp(bytes, "OggS", 4) == 0;
        Record("BASS_StreamCreateFile(1,%s,%llu,%llu,%u)", ogg ? "OggS" : "data",
               (unsigned long long)offset, (unsigned long long)length, unsigned(flags));
        // Data in memory is accepted only when it starts with "OggS", and "memoryfail=1" refuses
        // even that.
        if (Config("memoryfail") == "1" || !ogg)
            return Fail(41);
    } else {
        const char *name = static_cast<const char *>(file);
        Record("BASS_StreamCreateFile(0,%s,%llu,%llu,%u)", name ? name : "(null)",
               (unsigned long long)offset, (unsigned long long)length, unsigned(flags));
        // A missing file fails with 2, while an existing one whose path contains the "reject" text
        // fails with 41. The existence check comes first, so a missing file gives 2 even when its
        // name matches.
        std::string reject = Config("reject");
        if (!name || !*name || GetFileAttributesA(name) == INVALID_FILE_ATTRIBUTES)
            return Fail(2);
        if (!reject.empty() && std::strstr(name, reject.c_str()))
            return Fail(41);
    }
    // Handles count upwards and are not reused after BASS_StreamFree, so a stale handle stays
    // unknown until the next configuration starts over at 1.
    DWORD handle = g_state.nextHandle++;
    g_state.channels[handle] = CChannel();
    // Streams from memory keep an empty name, so a "noplay" text can't match them; only "noplay=1"
    // does.
    if (!memory && file)
        g_state.channels[handle].name = static_cast<const char *>(file);
    return handle;
}

FAKE_EXPORT BOOL WINAPI BASS_StreamFree(DWORD handle) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    Record("BASS_StreamFree(%u)", unsigned(handle));
    return g_state.channels.erase(handle) ? TRUE : Fail(5);
}

FAKE_EXPORT BOOL WINAPI BASS_ChannelPlay(DWORD handle, BOOL restart) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    Record("BASS_ChannelPlay(%u,%d)", unsigned(handle), int(restart));
    auto it = g_state.channels.find(handle);
    if (it == g_state.channels.end())
        return Fail(5);
    // Reports success without starting the channel, which lets a test see how a caller copes with
    // a stream that stays silent. "1" covers every channel, other text those whose file name
    // contains it.
    std::string noplay = Config("noplay");
    if (noplay == "1" || (!noplay.empty() && it->second.name.find(noplay) != std::string::npos))
        return TRUE;
    it->second.active = 1;
    // The clock for "seconds" starts again on every play, even without restart; restart only
    // decides whether the position returns to 0.
    it->second.playStart = GetTickCount();
    if (restart)
        it->second.position = 0;
    return TRUE;
}

FAKE_EXPORT BOOL WINAPI BASS_ChannelStop(DWORD handle) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    Record("BASS_ChannelStop(%u)", unsigned(handle));
    auto it = g_state.channels.find(handle);
    if (it == g_state.channels.end())
        return Fail(5);
    it->second.active = 0;
    return TRUE;
}

#ifndef FAKEBASS_REQUIRED_ONLY
FAKE_EXPORT int WINAPI BASS_ErrorGetCode() {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    Record("BASS_ErrorGetCode()");
    return g_state.lastError;
}
#endif

FAKE_EXPORT DWORD WINAPI BASS_ChannelIsActive(DWORD handle) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    Record("BASS_ChannelIsActive(%u)", unsigned(handle));
    auto it = g_state.channels.find(handle);
    // An unknown handle reads as stopped and leaves the last error alone.
    if (it == g_state.channels.end())
        return 0;
    Advance(it->second);
    return it->second.active;
}

#ifndef FAKEBASS_WITHOUT_CHANNEL_FLAGS
FAKE_EXPORT DWORD WINAPI BASS_ChannelFlags(DWORD handle, DWORD flags, DWORD mask) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    Record("BASS_ChannelFlags(%u,%u,%u)", unsigned(handle), unsigned(flags), unsigned(mask));
    auto it = g_state.channels.find(handle);
    if (it == g_state.channels.end())
        return DWORD(-1);
    // Only bits in the mask change: flags 4 with mask 4 sets that bit, flags 0 with mask 4 clears
    // it, and mask 0 just reads. This is the only place that changes a channel's flags; those
    // given to BASS_StreamCreateFile are merely recorded.
    it->second.flags = (it->second.flags & ~mask) | (flags & mask);
    return it->second.flags;
}
#endif

#ifndef FAKEBASS_REQUIRED_ONLY
FAKE_EXPORT DWORD WINAPI BASS_PluginLoad(const char *file, DWORD flags) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    Record("BASS_PluginLoad(%s,%u)", file ? file : "(null)", unsigned(flags));
    std::string fail = Config("pluginfail");
    std::string name = file ? file : "";
    size_t slash = name.find_last_of("\\/");
    std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    // "pluginfail" is "all" or one exact file name without its folder. Otherwise the handle is
    // 0x1000 plus the name's length, so it is never 0: "abc.dll" gives 0x1007.
    if (fail == "all" || (!fail.empty() && fail == base))
        return Fail(2);
    return 0x1000 + DWORD(base.size());
}

FAKE_EXPORT uint64_t WINAPI BASS_ChannelGetPosition(DWORD handle, DWORD mode) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    Record("BASS_ChannelGetPosition(%u,%u)", unsigned(handle), unsigned(mode));
    auto it = g_state.channels.find(handle);
    // The position doesn't advance with time; it moves only through FakeBass_SetPosition or a
    // restart. An unknown handle gives all bits set.
    return it == g_state.channels.end() ? ~uint64_t(0) : it->second.position;
}

FAKE_EXPORT uint64_t WINAPI BASS_ChannelGetLength(DWORD handle, DWORD mode) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    Record("BASS_ChannelGetLength(%u,%u)", unsigned(handle), unsigned(mode));
    auto it = g_state.channels.find(handle);
    return it == g_state.channels.end() ? ~uint64_t(0) : it->second.length;
}

FAKE_EXPORT double WINAPI BASS_ChannelBytes2Seconds(DWORD handle, uint64_t bytes) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    Record("BASS_ChannelBytes2Seconds(%u,%llu)", unsigned(handle), (unsigned long long)bytes);
    // The rate is the same for every channel, so the handle is not looked up: 88200 bytes are 0.5
    // seconds.
    return double(bytes) / double(BYTES_PER_SECOND);
}
#endif

// Control functions for the tests.
FAKE_EXPORT void WINAPI FakeBass_Reset(const char *config) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    Configure(config);
}

FAKE_EXPORT const char *WINAPI FakeBass_Trace() {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    // The static copy keeps the returned pointer valid after the lock is released, until the next
    // call of this function overwrites it.
    static std::string copy;
    copy = g_state.trace;
    return copy.c_str();
}

FAKE_EXPORT void WINAPI FakeBass_SetActive(DWORD handle, DWORD active) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    // Not recorded in the trace, and an unknown handle is ignored. The value is stored as given,
    // so states other than 0 and 1 can be set too.
    auto it = g_state.channels.find(handle);
    if (it != g_state.channels.end())
        it->second.active = active;
}

FAKE_EXPORT void WINAPI FakeBass_SetPosition(DWORD handle, uint64_t bytes) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    auto it = g_state.channels.find(handle);
    if (it != g_state.channels.end())
        it->second.position = bytes;
}
