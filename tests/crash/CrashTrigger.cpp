// Test copy only: a thread that crashes the player when the named event
// "Veloran crash test trigger" is signalled, so the tests can watch the crash
// handler at work. The "/SHOWEXCEPTION" copy has no trigger.

#include <windows.h>

#include <cstring>

namespace {

DWORD WINAPI CrashWhenTriggered(void *event) {
    WaitForSingleObject(static_cast<HANDLE>(event), INFINITE);
    volatile int *nothing = nullptr;
    *nothing = 0x5EED;
    return 0;
}

struct CCrashTrigger {
    CCrashTrigger() {
        if (std::strstr(GetCommandLineA(), "/SHOWEXCEPTION"))
            return;
        HANDLE event = CreateEventA(nullptr, FALSE, FALSE, "Veloran crash test trigger");
        if (event)
            CloseHandle(CreateThread(nullptr, 0, CrashWhenTriggered, event, 0, nullptr));
    }
};

CCrashTrigger s_trigger;

} // namespace
