#pragma once
// The binding of the optional BASS audio library: one program-wide table of
// entry points, filled from bass.dll in the program's own folder. BASS and its
// plug-ins are loaded by full path only, never through the DLL search path, and
// an entry point that was not found is never called.

#include <windows.h>

#include <cstdint>
#include <string>

namespace Bass {

typedef DWORD HSTREAM;
typedef uint64_t QWORD;

const DWORD CONFIG_GVOL_STREAM = 5;     // global volume of all streams, 0 to 10000
const DWORD SAMPLE_LOOP = 4;            // channel flag: loop the stream
const DWORD ACTIVE_PLAYING = 1;
const DWORD POS_BYTE = 0;
const int DEFAULT_DEVICE = -1;
const DWORD FREQUENCY = 44100;
const QWORD QUERY_FAILED = ~QWORD(0);
// Printed when the library has no error function.
const int UNKNOWN_ERROR = -1;

typedef BOOL(WINAPI *InitFunction)(int device, DWORD frequency, DWORD flags, HWND window,
                                   const GUID *classId);
typedef BOOL(WINAPI *FreeFunction)();
typedef BOOL(WINAPI *SetConfigFunction)(DWORD option, DWORD value);
typedef DWORD(WINAPI *GetConfigFunction)(DWORD option);
typedef DWORD(WINAPI *GetVersionFunction)();
typedef HSTREAM(WINAPI *StreamCreateFileFunction)(BOOL memory, const void *file, QWORD offset,
                                                  QWORD length, DWORD flags);
typedef BOOL(WINAPI *StreamFreeFunction)(HSTREAM handle);
typedef BOOL(WINAPI *ChannelPlayFunction)(DWORD handle, BOOL restart);
typedef BOOL(WINAPI *ChannelStopFunction)(DWORD handle);
typedef int(WINAPI *ErrorGetCodeFunction)();
typedef DWORD(WINAPI *ChannelIsActiveFunction)(DWORD handle);
typedef DWORD(WINAPI *ChannelFlagsFunction)(DWORD handle, DWORD flags, DWORD mask);
typedef DWORD(WINAPI *PluginLoadFunction)(const char *file, DWORD flags);
typedef QWORD(WINAPI *ChannelGetPositionFunction)(DWORD handle, DWORD mode);
typedef QWORD(WINAPI *ChannelGetLengthFunction)(DWORD handle, DWORD mode);
typedef double(WINAPI *ChannelBytes2SecondsFunction)(DWORD handle, QWORD bytes);

struct CFunctionTable {
    InitFunction Init;
    FreeFunction Free;
    SetConfigFunction SetConfig;
    GetConfigFunction GetConfig;
    GetVersionFunction GetVersion;
    StreamCreateFileFunction StreamCreateFile;
    StreamFreeFunction StreamFree;
    ChannelPlayFunction ChannelPlay;
    ChannelStopFunction ChannelStop;
    ErrorGetCodeFunction ErrorGetCode;
    ChannelIsActiveFunction ChannelIsActive;
    ChannelFlagsFunction ChannelFlags;
    PluginLoadFunction PluginLoad;
    // Optional: only the position and length of a stream need them.
    ChannelGetPositionFunction ChannelGetPosition;
    ChannelGetLengthFunction ChannelGetLength;
    ChannelBytes2SecondsFunction ChannelBytes2Seconds;
};

// The program-wide table; every pointer is null until Bind fills it.
extern CFunctionTable Functions;

// Loads `folder`\bass.dll, fills the table and initialises BASS, logging each
// step. Returns the module (null when it could not be loaded); `inUse` is true
// when every required entry point was found and BASS initialised.
HMODULE Bind(const std::string &folder, bool &inUse);
// BASS_Free and FreeLibrary, for a module whose BASS was in use.
void Unbind(HMODULE module);

// The last BASS error code, or UNKNOWN_ERROR without the error function.
int GetErrorCode();

// The global stream volume, shared by every BASS track: muting one mutes all,
// so the volume to come back to is kept here, once for all of them.
void MuteStreams();
void UnmuteStreams();
bool AreStreamsMuted();
// Sets the global volume, or only the volume to come back to while muted.
void SetStreamVolume(DWORD volume);

float GetStreamPosition(HSTREAM stream);
float GetStreamDuration(HSTREAM stream);

} // namespace Bass

// The folder of the running program, with its trailing backslash.
std::string GetProgramFolder();
