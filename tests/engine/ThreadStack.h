#pragma once
// Work on a thread whose stack has a size of the test's choosing, so that a
// recursion as deep as its input runs out of stack quickly and visibly.

#include <cstddef>
#include <functional>

// Runs `work` on a thread of its own whose stack is `stackBytes`, and waits
// for it at most `timeoutMs`; true when the work ran to its end in time.
// Work that recursed as deep as its input runs that small stack out quickly,
// which ends the thread (Wine) or the test program.
bool RunOnSmallStack(const std::function<void()> &work, size_t stackBytes, unsigned timeoutMs);
