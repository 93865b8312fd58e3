#include "foundation/StartupObjects.h"

#include <string>

namespace {
// Constant-initialised, so it can be read from any initialiser.
StartupTraceHook traceHook = nullptr;
} // namespace

void SetStartupTraceHook(StartupTraceHook hook) { traceHook = hook; }

void TraceStartup(const char *event) {
    if (traceHook)
        traceHook(event);
}

CStartupMark::CStartupMark(const char *name) : m_name(name) {
    if (traceHook)
        traceHook((std::string("+") + m_name).c_str());
}

CStartupMark::~CStartupMark() {
    if (traceHook)
        traceHook((std::string("-") + m_name).c_str());
}
