// Export rules shared by the gameswf library and the program that hosts it.
//
// The base functions (tu_file, tu_string) live in the main program, which links
// them in and exports them; libgameswf.dll imports them from
// "Veloran Screensaver.exe" through an import library made from the base objects.
// The gameswf operations themselves are exported by libgameswf.dll.
#pragma once

#if defined(TU_BASE_BUILD)
#define TU_BASE_API __declspec(dllexport)
#else
// The library reaches the host's base functions through the import library's
// thunks; a plain declaration serves both the host and the library.
#define TU_BASE_API
#endif

#if defined(GAMESWF_BUILD)
#define GAMESWF_API __declspec(dllexport)
#elif defined(GAMESWF_STATIC)
#define GAMESWF_API
#else
#define GAMESWF_API __declspec(dllimport)
#endif
