#pragma once
// The program-wide objects that exist before WinMain, in the order they are
// built; at exit they go in the reverse order. Every such object is defined
// with STARTUP_OBJECT(step), so the order holds whatever order the linker
// gives the files. Within one step, the objects of one file keep the order in
// which the file defines them; objects of a step in different files have no
// order among them. Program-wide objects without a step are built after every
// step and destroyed before any, and function-local statics go before those.
//
// A single-instance pointer of the engine is null at load and filled by its
// accessor on first use; at exit it deletes the object it holds (a pointer
// that is still null deletes nothing) at the place of its step.
//
// Kept free of <windows.h>: the engine's pure files include it.

enum StartupStep {
    STARTUP_LOG = 1010,               // GlobalLog and the extern log that points at it
    STARTUP_MAIN_STORAGE = 1020,      // the main storage's pointer, null until first use
    STARTUP_ENGINE_SINGLETONS = 1040, // single-instance pointers of the engine
    STARTUP_SCENE_SCHEMA = 1050,      // the scene file's schema, registered with protobuf
    STARTUP_ENGINE_OBJECTS = 1060,    // further program-wide objects of the effects
    STARTUP_SQRT_TABLE = 1070,        // the square-root table, filled
    STARTUP_LANGUAGE = 1080,          // the language table, built from the resources
};

#define STARTUP_OBJECT(step) __attribute__((init_priority(step)))

// The start-up trace of a test build. The test installs its hook from an object
// of the earliest priority (below every step); every step then reports the
// construction ("+" name) and destruction ("-" name) of its marker, and a
// single-instance pointer reports the deletion of the object it holds
// ("delete " name). Without a hook nothing is reported.
typedef void (*StartupTraceHook)(const char *event);
void SetStartupTraceHook(StartupTraceHook hook);
void TraceStartup(const char *event);

// Reports its step to the trace: defined right after the step's objects in
// the same file, it is built just after them and destroyed just before them.
class CStartupMark {
public:
    explicit CStartupMark(const char *name);
    ~CStartupMark();

private:
    CStartupMark(const CStartupMark &) = delete;
    CStartupMark &operator=(const CStartupMark &) = delete;

    const char *m_name;
};
