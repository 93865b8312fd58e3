// veloran_driver: a small Win32 tool for system tests and scripts.
//
//   find-window CLASS [TITLE]           print the window handle; fails when there is none
//   wait-window CLASS TIMEOUT_MS        wait until a window of that class exists
//   post CLASS MESSAGE WPARAM LPARAM    PostMessage to the first window of the class
//   send CLASS MESSAGE WPARAM LPARAM    SendMessage; prints the result
//   post-registered CLASS NAME          post the registered message NAME (0, 0)
//   key CLASS VK                        post WM_KEYDOWN with that virtual key
//   mutex-exists NAME                   succeeds when the named mutex exists
//   signal-event NAME                   set the named event
//   hold-mutex NAME SECONDS             own the named mutex, ignore everything, then end
//   sleep SECONDS                       do nothing for a while
//   run [--in FOLDER] EXE [ARGS...]     start EXE, wait, print its full exit code
//   reg-query ROOT KEY VALUE            print a REG_SZ value (ROOT: HKLM or HKCU)
//   reg-set ROOT KEY VALUE TEXT         write a REG_SZ value
//   reg-delete ROOT KEY VALUE           delete a value
//   screenshot FILE                     save the screen as a BMP
// Numbers may be decimal or 0x-hex. Exit status: 0 done, 1 failed, 2 bad usage.

#include "DriverSupport.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

unsigned long Number(const std::string &text) {
    return std::strtoul(text.c_str(), nullptr, 0);
}

HWND WindowOfClass(const std::string &className) {
    HWND window = driver::FindTopWindow(className);
    if (!window)
        std::fprintf(stderr, "no window of class \"%s\"\n", className.c_str());
    return window;
}

int Usage() {
    std::fprintf(stderr, "usage: veloran_driver COMMAND ARGS (see the source's head for the commands)\n");
    return 2;
}

int Run(const std::vector<std::string> &args) {
    size_t at = 0;
    std::string folder;
    if (args.size() >= 2 && args[0] == "--in") {
        folder = args[1];
        at = 2;
    }
    if (at >= args.size())
        return Usage();
    std::string rest;
    for (size_t i = at + 1; i < args.size(); ++i)
        rest += (rest.empty() ? "" : " ") + args[i];
    driver::Process process;
    if (!process.Start(driver::ToWindowsPath(args[at]), rest, folder)) {
        std::fprintf(stderr, "cannot start %s (%lu)\n", args[at].c_str(), GetLastError());
        return 1;
    }
    DWORD code = 0;
    process.WaitForExit(INFINITE, code);
    std::printf("exit code 0x%08lX\n", code);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2)
        return Usage();
    const std::string command = argv[1];
    const std::vector<std::string> a(argv + 2, argv + argc);

    if (command == "find-window" && !a.empty()) {
        HWND window = driver::FindTopWindow(a[0], a.size() > 1 ? a[1] : std::string());
        if (!window)
            return 1;
        std::printf("%p\n", static_cast<void *>(window));
        return 0;
    }
    if (command == "wait-window" && a.size() == 2)
        return driver::WaitForTopWindow(a[0], DWORD(Number(a[1]))) ? 0 : 1;
    if ((command == "post" || command == "send") && a.size() == 4) {
        HWND window = WindowOfClass(a[0]);
        if (!window)
            return 1;
        const UINT message = UINT(Number(a[1]));
        const WPARAM wParam = WPARAM(Number(a[2]));
        const LPARAM lParam = LPARAM(Number(a[3]));
        if (command == "post")
            return PostMessageA(window, message, wParam, lParam) ? 0 : 1;
        std::printf("%lld\n", static_cast<long long>(SendMessageA(window, message, wParam, lParam)));
        return 0;
    }
    if (command == "post-registered" && a.size() == 2) {
        HWND window = WindowOfClass(a[0]);
        return window && PostMessageA(window, RegisterWindowMessageA(a[1].c_str()), 0, 0) ? 0 : 1;
    }
    if (command == "key" && a.size() == 2) {
        HWND window = WindowOfClass(a[0]);
        return window && driver::PostKey(window, UINT(Number(a[1]))) ? 0 : 1;
    }
    if (command == "mutex-exists" && a.size() == 1)
        return driver::NamedMutexExists(a[0]) ? 0 : 1;
    if (command == "signal-event" && a.size() == 1)
        return driver::SignalNamedEvent(a[0]) ? 0 : 1;
    if (command == "hold-mutex" && a.size() == 2) {
        HANDLE mutex = CreateMutexA(nullptr, TRUE, a[0].c_str());
        if (!mutex)
            return 1;
        Sleep(DWORD(Number(a[1]) * 1000));
        return 0;
    }
    if (command == "sleep" && a.size() == 1) {
        Sleep(DWORD(Number(a[0]) * 1000));
        return 0;
    }
    if (command == "run")
        return Run(a);
    if (command == "reg-query" && a.size() == 3) {
        std::string text;
        if (!driver::ReadRegistryText(driver::RootKey(a[0]), a[1], a[2], text))
            return 1;
        std::printf("%s\n", text.c_str());
        return 0;
    }
    if (command == "reg-set" && a.size() == 4)
        return driver::WriteRegistryText(driver::RootKey(a[0]), a[1], a[2], a[3]) ? 0 : 1;
    if (command == "reg-delete" && a.size() == 3) {
        driver::DeleteRegistryValue(driver::RootKey(a[0]), a[1], a[2]);
        return 0;
    }
    if (command == "screenshot" && a.size() == 1) {
        driver::ScreenImage image;
        return driver::CaptureScreen(image) && driver::SaveBitmap(image, a[0]) ? 0 : 1;
    }
    return Usage();
}
