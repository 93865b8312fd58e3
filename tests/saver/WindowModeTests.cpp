#include "saver/WindowMode.h"

#include <gtest/gtest.h>

#include <objbase.h>

#include <thread>

namespace {

// The shell's open-file dialog, which the playlist dialog shows, needs its
// thread in a single-threaded apartment; WMI is content with either model.
TEST(WindowMode, TheDialogThreadIsASingleThreadedApartment) {
    HRESULT again = E_FAIL;
    std::thread dialogThread([&again] {
        StartWindowMode(GetModuleHandleA(nullptr));
        // Asking for the same model again answers S_FALSE; the other model
        // would answer RPC_E_CHANGED_MODE.
        again = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        if (SUCCEEDED(again)) {
            CoUninitialize();
        }
        EndWindowMode();
    });
    dialogThread.join();
    EXPECT_EQ(S_FALSE, again);
}

} // namespace
