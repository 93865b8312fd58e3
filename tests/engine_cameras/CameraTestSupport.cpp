#include "CameraTestSupport.h"

#include "Engine/RoundControlledCamera.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

ScriptedInput::ScriptedInput()
    : cursor{300, 300}, windowRect{0, 0, 1000, 1000}, totals(), shows(0), hides(0), windowRectReads(0), polls(0) {}

SHORT ScriptedInput::GetKeyState(int virtualKey) {
    auto found = keys.find(virtualKey);
    return found == keys.end() ? SHORT(0) : found->second;
}

bool ScriptedInput::GetCursorPos(POINT *point) {
    *point = cursor;
    return true;
}

void ScriptedInput::SetCursorPos(int x, int y) {
    cursor = POINT{x, y};
    cursorMoves.push_back(cursor);
}

void ScriptedInput::ShowCursor(bool show) { ++(show ? shows : hides); }

bool ScriptedInput::GetWindowRect(HWND, RECT *rect) {
    ++windowRectReads;
    *rect = windowRect;
    return true;
}

MouseTotals ScriptedInput::PollMouse() {
    ++polls;
    return totals;
}

void ScriptedInput::SetCapsToggled(bool on) {
    if (on)
        keys[VK_CAPITAL] = 1;
    else
        keys.erase(VK_CAPITAL);
}

void ScriptedInput::MoveMouse(int dx, int dy, int wheel) {
    totals.x += dx;
    totals.y += dy;
    totals.wheel += wheel;
}

namespace {

void RemoveTree(const std::string &folder) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::string name = found.cFileName;
            if (name == "." || name == "..")
                continue;
            const std::string path = folder + "\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(path);
            else
                DeleteFileA(path.c_str());
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    RemoveDirectoryA(folder.c_str());
}

} // namespace

ScratchFolder::ScratchFolder() {
    static int counter = 0;
    char buffer[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, buffer);
    m_previous = buffer;
    GetTempPathA(MAX_PATH, buffer);
    char name[64];
    std::snprintf(name, sizeof(name), "veloran_cameras_%lu_%d", GetCurrentProcessId(), counter++);
    m_path = std::string(buffer) + name;
    RemoveTree(m_path);
    CreateDirectoryA(m_path.c_str(), nullptr);
    SetCurrentDirectoryA(m_path.c_str());
}

ScratchFolder::~ScratchFolder() {
    SetCurrentDirectoryA(m_previous.c_str());
    RemoveTree(m_path);
}

void ControlledCameraTest::SetUp() {
    m_folder.reset(new ScratchFolder);
    CControlledCamera::SetInstance(nullptr);
    CControlledCamera::SetInputSource(&m_input);
    CRoundControlledCamera::ResetCursorState();
}

void ControlledCameraTest::TearDown() {
    CControlledCamera::SetInstance(nullptr);
    CControlledCamera::SetInputSource(nullptr);
    m_folder.reset();
}

::testing::AssertionResult VectorsNear(const D3DXVECTOR3 &expected, const D3DXVECTOR3 &actual, float tolerance) {
    if (std::fabs(expected.x - actual.x) <= tolerance && std::fabs(expected.y - actual.y) <= tolerance &&
        std::fabs(expected.z - actual.z) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << actual.x << ", " << actual.y << ", " << actual.z
                                         << "), expected (" << expected.x << ", " << expected.y << ", "
                                         << expected.z << ")";
}

::testing::AssertionResult MatrixFinite(const D3DXMATRIX &matrix) {
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            if (!std::isfinite(matrix.m[row][column]))
                return ::testing::AssertionFailure() << "element _" << row + 1 << column + 1 << " is "
                                                     << matrix.m[row][column];
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult MatricesNear(const D3DXMATRIX &expected, const D3DXMATRIX &actual, float tolerance) {
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            if (!(std::fabs(actual.m[row][column] - expected.m[row][column]) <= tolerance))
                return ::testing::AssertionFailure() << "element _" << row + 1 << column + 1 << " is "
                                                     << actual.m[row][column] << ", expected "
                                                     << expected.m[row][column];
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult MatricesNearIdentity(const D3DXMATRIX &matrix, float tolerance) {
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    return MatricesNear(identity, matrix, tolerance);
}

void PumpFor(unsigned milliseconds, const std::function<bool()> &done) {
    const ULONGLONG end = GetTickCount64() + milliseconds;
    for (ULONGLONG now = GetTickCount64(); now < end; now = GetTickCount64()) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, DWORD(std::min<ULONGLONG>(end - now, 10)), QS_ALLINPUT);
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        if (done && done())
            return;
    }
}

std::vector<uint8_t> ReadFileBytes(const std::string &path) {
    std::vector<uint8_t> bytes;
    FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        return bytes;
    uint8_t buffer[4096];
    size_t count;
    while ((count = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + count);
    std::fclose(file);
    return bytes;
}

void WriteFileBytes(const std::string &path, const std::vector<uint8_t> &bytes) {
    FILE *file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, file) << path;
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

bool FileExists(const std::string &path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }
