#include "ThreadStack.h"

#include <windows.h>

bool RunOnSmallStack(const std::function<void()> &work, size_t stackBytes, unsigned timeoutMs) {
    struct Call {
        std::function<void()> work;
        volatile LONG completed;
        static DWORD WINAPI Run(void *parameter) {
            Call &call = *static_cast<Call *>(parameter);
            call.work();
            InterlockedExchange(&call.completed, 1);
            return 0;
        }
    };
    // A work that outlives the wait keeps its call: it is left to it.
    Call *call = new Call{work, 0};
    HANDLE thread =
        CreateThread(nullptr, stackBytes, &Call::Run, call, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!thread) {
        delete call;
        return false;
    }
    const bool ended = WaitForSingleObject(thread, timeoutMs) == WAIT_OBJECT_0;
    CloseHandle(thread);
    if (!ended)
        return false;
    // A thread whose stack ran out ends without completing its work.
    const bool completed = call->completed != 0;
    delete call;
    return completed;
}
