#include "ChildRun.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <utility>

namespace {

const char kAppDefaults[] = "Software\\Wine\\AppDefaults\\";
const char kChildVariable[] = "VELORAN_CHILD_TEST";

class CChildTest : public ::testing::Test {
public:
    explicit CChildTest(std::function<void()> body) : m_body(std::move(body)) {}
    void TestBody() override { m_body(); }

private:
    std::function<void()> m_body;
};

std::string OwnPath() {
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    return std::string(path, length);
}

std::string ReadAll(HANDLE pipe) {
    std::string text;
    char buffer[4096];
    DWORD got;
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0)
        text.append(buffer, got);
    return text;
}

} // namespace

bool RegisterChildTest(const char *suite, const char *name, std::function<void()> body) {
    if (!std::getenv(kChildVariable))
        return false;
    ::testing::RegisterTest(suite, name, nullptr, nullptr, __FILE__, __LINE__,
                            [body]() -> ::testing::Test * { return new CChildTest(body); });
    return true;
}

ChildResult RunTestWithoutDlls(const std::string &copyName, const std::vector<std::string> &disabled,
                               const std::string &test) {
    ChildResult result{false, 0, std::string()};
    std::string self = OwnPath();
    std::string copy = self.substr(0, self.rfind('\\') + 1) + copyName;
    if (!CopyFileA(self.c_str(), copy.c_str(), FALSE))
        return result;

    std::string key = std::string(kAppDefaults) + copyName + "\\DllOverrides";
    HKEY overrides;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &overrides,
                        nullptr) != ERROR_SUCCESS)
        return result;
    for (const std::string &dll : disabled)
        RegSetValueExA(overrides, dll.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE *>(""), 1);
    RegCloseKey(overrides);

    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readPipe, writePipe;
    if (CreatePipe(&readPipe, &writePipe, &inherit, 0)) {
        SetHandleInformation(readPipe, HANDLE_FLAG_INHERIT, 0);
        std::string command = "\"" + copy + "\" --gtest_filter=" + test;
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = writePipe;
        startup.hStdError = writePipe;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        PROCESS_INFORMATION process{};
        SetEnvironmentVariableA(kChildVariable, "1");
        BOOL created = CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                                      &process);
        SetEnvironmentVariableA(kChildVariable, nullptr);
        if (created) {
            CloseHandle(writePipe);
            writePipe = nullptr;
            result.output = ReadAll(readPipe);
            WaitForSingleObject(process.hProcess, 60000);
            GetExitCodeProcess(process.hProcess, &result.exitCode);
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
            result.started = true;
        }
        if (writePipe)
            CloseHandle(writePipe);
        CloseHandle(readPipe);
    }

    RegDeleteKeyA(HKEY_CURRENT_USER, key.c_str());
    RegDeleteKeyA(HKEY_CURRENT_USER, (std::string(kAppDefaults) + copyName).c_str());
    DeleteFileA(copy.c_str());
    return result;
}

bool ChildPassed(const ChildResult &result) {
    return result.started && result.exitCode == 0 &&
           result.output.find("[  PASSED  ] 1 test.") != std::string::npos &&
           result.output.find("[  FAILED  ]") == std::string::npos;
}
