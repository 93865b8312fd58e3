#include "player/ScreensaverInput.h"

#include <gtest/gtest.h>

namespace {

struct InputCase {
    const char *name;
    UINT message;
    WPARAM wParam;
    bool videoRecording;
    ScreensaverInputAction action;
    LRESULT result;
};

// Parameters print as short, stable test-name parts.
inline void PrintTo(const InputCase &c, std::ostream *os) { *os << c.name; }

class Input : public testing::TestWithParam<InputCase> {};

TEST_P(Input, MapsMessagesToActions) {
    const InputCase &c = GetParam();
    CScreensaverInput input;
    int recordingAsked = 0;
    const ScreensaverInputAction action = input.Classify(
        c.message, c.wParam, 0, [] { return true; },
        [&] {
            ++recordingAsked;
            return c.videoRecording;
        });
    EXPECT_EQ(c.action, action);
    if (action != INPUT_NOT_HANDLED) {
        EXPECT_EQ(c.result, CScreensaverInput::ResultOf(action));
    }
    // The registry is read for F9 only.
    EXPECT_EQ(c.message == WM_KEYDOWN && c.wParam == VK_F9 ? 1 : 0, recordingAsked);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Input,
    testing::Values(InputCase{"M", WM_KEYDOWN, 'M', false, INPUT_MUTE, 1},
                    InputCase{"P", WM_KEYDOWN, 'P', false, INPUT_SCREENSHOT, 1},
                    InputCase{"F9Recording", WM_KEYDOWN, VK_F9, true, INPUT_KEEP_RUNNING, 1},
                    InputCase{"F9", WM_KEYDOWN, VK_F9, false, INPUT_CLOSE, 0},
                    InputCase{"Space", WM_KEYDOWN, VK_SPACE, true, INPUT_CLOSE, 0},
                    InputCase{"LowerM", WM_KEYDOWN, 'm', false, INPUT_CLOSE, 0},
                    InputCase{"Escape", WM_KEYDOWN, VK_ESCAPE, false, INPUT_CLOSE, 0},
                    InputCase{"LostActivation", WM_ACTIVATEAPP, 0, false, INPUT_CLOSE, 0},
                    InputCase{"GotActivation", WM_ACTIVATEAPP, 1, false, INPUT_IGNORE, 0},
                    InputCase{"LeftUp", WM_LBUTTONUP, 0, false, INPUT_CLOSE, 0},
                    InputCase{"RightUp", WM_RBUTTONUP, 0, false, INPUT_CLOSE, 0},
                    InputCase{"MiddleUp", WM_MBUTTONUP, 0, false, INPUT_CLOSE, 0},
                    InputCase{"LeftDown", WM_LBUTTONDOWN, 0, false, INPUT_NOT_HANDLED, 0},
                    InputCase{"Wheel", WM_MOUSEWHEEL, 0, false, INPUT_NOT_HANDLED, 0},
                    InputCase{"KeyUp", WM_KEYUP, 'A', false, INPUT_NOT_HANDLED, 0},
                    InputCase{"Paint", WM_PAINT, 0, false, INPUT_NOT_HANDLED, 0}),
    [](const testing::TestParamInfo<InputCase> &info) { return std::string(info.param.name); });

struct Move {
    int x;
    int y;
};

ScreensaverInputAction MoveTo(CScreensaverInput &input, Move move, bool closeOnMove, int &asked) {
    return input.Classify(WM_MOUSEMOVE, 0, MAKELPARAM(move.x, move.y),
                          [&] {
                              ++asked;
                              return closeOnMove;
                          },
                          [] { return false; });
}

} // namespace

TEST(MouseMove, FirstMoveNeverEndsTheScreensaver) {
    CScreensaverInput input;
    int asked = 0;
    EXPECT_EQ(INPUT_NOT_HANDLED, MoveTo(input, {300, 200}, true, asked));
    EXPECT_EQ(0, asked);
    EXPECT_EQ(INPUT_NOT_HANDLED, MoveTo(input, {300, 200}, true, asked));
    EXPECT_EQ(0, asked);
    EXPECT_EQ(INPUT_CLOSE, MoveTo(input, {301, 200}, true, asked));
    EXPECT_EQ(1, asked);
}

TEST(MouseMove, MovesOnlyEndItWhenTheSettingSaysSo) {
    CScreensaverInput input;
    int asked = 0;
    MoveTo(input, {10, 10}, false, asked);
    EXPECT_EQ(INPUT_NOT_HANDLED, MoveTo(input, {20, 10}, false, asked));
    EXPECT_EQ(INPUT_NOT_HANDLED, MoveTo(input, {20, 30}, false, asked));
    EXPECT_EQ(2, asked);
    // The setting is asked at every new position, so a reload counts at once.
    EXPECT_EQ(INPUT_CLOSE, MoveTo(input, {25, 30}, true, asked));
}

TEST(MouseMove, PositionsAreSignedWords) {
    CScreensaverInput input;
    int asked = 0;
    MoveTo(input, {-5, -7}, true, asked);
    EXPECT_EQ(INPUT_NOT_HANDLED, MoveTo(input, {-5, -7}, true, asked));
    EXPECT_EQ(INPUT_CLOSE, MoveTo(input, {-5, -8}, true, asked));
}
