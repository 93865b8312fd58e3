#include "player/ScreensaverInput.h"

CScreensaverInput::CScreensaverInput() : m_hasMousePosition(false), m_mouseX(0), m_mouseY(0) {}

LRESULT CScreensaverInput::ResultOf(ScreensaverInputAction action) {
    switch (action) {
    case INPUT_MUTE:
    case INPUT_SCREENSHOT:
    case INPUT_KEEP_RUNNING:
        return 1;
    default:
        return 0;
    }
}
