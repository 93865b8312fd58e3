#pragma once
// What the camera tests share: an input source driven by the test, a scratch
// current folder for the state file, and small vector checks.

#include "Engine/ControlledCamera.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Keys, cursor, window rectangle and mouse totals as the test sets them. A
// SetCursorPos moves the scripted cursor, as the system's does.
class ScriptedInput : public CameraInputSource {
public:
    ScriptedInput();

    SHORT GetKeyState(int virtualKey) override;
    bool GetCursorPos(POINT *point) override;
    void SetCursorPos(int x, int y) override;
    void ShowCursor(bool show) override;
    bool GetWindowRect(HWND window, RECT *rect) override;
    MouseTotals PollMouse() override;

    void Press(int virtualKey) { keys[virtualKey] = SHORT(0x8000); }
    void Release(int virtualKey) { keys.erase(virtualKey); }
    void ReleaseAll() { keys.clear(); }
    // Caps Lock's toggle bit, as GetKeyState reports it.
    void SetCapsToggled(bool on);
    void MoveMouse(int dx, int dy, int wheel = 0);

    std::map<int, SHORT> keys;
    POINT cursor;
    RECT windowRect;
    MouseTotals totals;
    std::vector<POINT> cursorMoves;
    int shows;
    int hides;
    int windowRectReads;
    int polls;
};

// Makes a folder of its own the current folder for one test and puts the old
// one back, with the folder and its files removed, afterwards.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    const std::string &Path() const { return m_path; }

private:
    std::string m_previous;
    std::string m_path;
};

// A fixture for controlled-camera tests: scratch folder, scripted input, no
// instance before or after.
class ControlledCameraTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::unique_ptr<ScratchFolder> m_folder;
    ScriptedInput m_input;
};

::testing::AssertionResult VectorsNear(const D3DXVECTOR3 &expected, const D3DXVECTOR3 &actual,
                                       float tolerance = 1e-4f);
::testing::AssertionResult MatrixFinite(const D3DXMATRIX &matrix);
::testing::AssertionResult MatricesNearIdentity(const D3DXMATRIX &matrix, float tolerance = 1e-5f);
::testing::AssertionResult MatricesNear(const D3DXMATRIX &expected, const D3DXMATRIX &actual,
                                        float tolerance = 1e-5f);

// Dispatches the thread's messages for `milliseconds`, or until `done` (checked
// after each wait) is true.
void PumpFor(unsigned milliseconds, const std::function<bool()> &done = nullptr);

std::vector<uint8_t> ReadFileBytes(const std::string &path);
void WriteFileBytes(const std::string &path, const std::vector<uint8_t> &bytes);
bool FileExists(const std::string &path);
