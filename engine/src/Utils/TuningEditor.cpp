// The on-screen editor's keys and cursor.

#include "Engine/TuningControl.h"

#include <windows.h>


namespace {

const char ENABLE_DRAW[] = "Tuning.EnableDraw";
const char ENABLE_BACKGROUND[] = "Tuning.EnableBackground";

enum EditorKey : unsigned int {
    KEY_BACKSPACE = 8,
    KEY_TAB = 9,
    KEY_ENTER = 13,
    KEY_DELETE = 46,
    KEY_NUMPAD_PLUS = 107,
    KEY_NUMPAD_MINUS = 109,
    KEY_F5 = 116,
    KEY_F6 = 117,
    KEY_MINUS = 189,
    KEY_PERIOD = 190,
};

bool IsHeld(int key) { return GetKeyState(key) < 0; }

bool IsAsciiLetterOrDigit(unsigned int code) {
    return (code >= '0' && code <= '9') || (code >= 'A' && code <= 'Z') || (code >= 'a' && code <= 'z');
}

// The editor's path texts: the empty path is no component at all.
TuningControl::PathComponents ComponentsOf(const std::string &path) {
    return path.empty() ? TuningControl::PathComponents() : Tuning::SplitPath(path);
}

} // namespace

TuningControl::CLeaf *TuningControl::GetCursorLeaf() const {
    return m_cursor.node && m_cursor.node->IsLeaf() ? static_cast<CLeaf *>(m_cursor.node) : nullptr;
}

void TuningControl::NotifyCursorLeaf(CLeaf &leaf) {
    leaf.Unhide();
    NotifyValueChanged(leaf.GetFirstValue().GetFloat(), m_cursor.path);
}

void TuningControl::MoveCursor(int delta) {
    m_rootBranch.ClearCursor();
    m_cursorLine += delta;
    int count = m_rootBranch.GetVisibleLineCount();
    if (m_cursorLine >= count - 1)
        m_cursorLine = count - 1;
    if (m_cursorLine <= 0)
        m_cursorLine = 0;
    m_cursor = m_rootBranch.GetLineCursor(m_cursorLine, std::string());
    if (!m_cursor.node)
        return;
    m_cursor.node->SetCursor(true);
    if (CLeaf *leaf = GetCursorLeaf())
        leaf->SetCursorValue(m_cursor.valueIndex);
}

void TuningControl::ExpandToPath(const PathComponents &components, int valueIndex) {
    if (!components.empty()) {
        m_rootBranch.ExpandPath(PathComponents(components.begin(), components.end() - 1));
        m_cursorLine = m_rootBranch.GetLineOfPath(components, valueIndex);
    }
    MoveCursor(0);
}

void TuningControl::SetAllExpanded(bool expanded) {
    m_rootBranch.SetExpandedAll(expanded);
    m_cursorLine = 0;
    MoveCursor(0);
}

void TuningControl::OnKeyDown(unsigned int code) {
    if (*GetFloatPointer(ENABLE_DRAW) == 0.0f && code != 'X')
        return;

    if (IsHeld(VK_CONTROL)) {
        char c;
        if (IsAsciiLetterOrDigit(code))
            c = char(code);
        else if (code == KEY_PERIOD)
            c = '.';
        else if (code == KEY_MINUS)
            c = '_';
        else
            return;
        m_visibleFilter->AppendChar(c);
        MoveCursor(0);
        return;
    }

    CLeaf *leaf = GetCursorLeaf();
    int index = m_cursor.valueIndex;
    CValue *value = leaf ? leaf->FindValue(index) : nullptr;

    if (IsHeld(VK_SHIFT)) {
        if (code != KEY_DELETE || !m_cursor.node)
            return;
        if (leaf && leaf->IsArray() && index >= 0) {
            leaf->RemoveValue(index);
            NotifyCursorLeaf(*leaf);
        } else {
            m_cursor.node->Hide();
        }
        MoveCursor(0);
        return;
    }

    switch (code) {
    case KEY_BACKSPACE:
        m_visibleFilter->Backspace();
        ExpandToPath(ComponentsOf(m_cursor.path), m_cursor.valueIndex);
        break;
    case KEY_TAB:
        if (m_cursor.node && (!leaf || (leaf->IsArray() && index == -1))) {
            m_cursor.node->SetExpanded(!m_cursor.node->IsExpanded());
            MoveCursor(0);
        }
        break;
    case KEY_ENTER:
        if (value) {
            leaf->Unhide();
            value->ParseEditText();
            NotifyCursorLeaf(*leaf);
        }
        break;
    case KEY_DELETE:
        m_visibleFilter->Clear();
        ExpandToPath(ComponentsOf(m_cursor.path), m_cursor.valueIndex);
        break;
    case 'A':
        MoveCursor(1);
        break;
    case 'D':
    case 'E':
        if (leaf)
            leaf->ChangeStepExponent(code == 'E' ? 1 : -1);
        break;
    case 'I':
        m_showDetails = !m_showDetails;
        break;
    case 'N':
        if (value) {
            value->SetCandidateMode(!value->GetCandidateMode());
            NotifyCursorLeaf(*leaf);
        }
        break;
    case 'Q':
        MoveCursor(-1);
        break;
    case 'S':
    case 'W':
        if (value) {
            leaf->StepValue(index, code == 'W' ? 1 : -1);
            NotifyCursorLeaf(*leaf);
        }
        break;
    case 'X': {
        float *enableDraw = GetFloatPointer(ENABLE_DRAW);
        *enableDraw = *enableDraw == 0.0f ? 1.0f : 0.0f;
        NotifyValueChanged(*enableDraw, ENABLE_DRAW);
        break;
    }
    case 'Z': {
        float *enableBackground = GetFloatPointer(ENABLE_BACKGROUND);
        *enableBackground = *enableBackground == 0.0f ? 1.0f : 0.0f;
        break;
    }
    case KEY_NUMPAD_PLUS:
        if (leaf && leaf->IsArray() && leaf->IsExpanded()) {
            leaf->InsertValue(index);
            NotifyCursorLeaf(*leaf);
            MoveCursor(1);
        }
        break;
    case KEY_NUMPAD_MINUS:
    case KEY_MINUS:
    case KEY_PERIOD:
        if (value) {
            leaf->Unhide();
            value->AppendEditChar(code == KEY_PERIOD ? '.' : '-');
        }
        break;
    case KEY_F5:
        SetAllExpanded(true);
        break;
    case KEY_F6:
        SetAllExpanded(false);
        break;
    default:
        if (code >= '0' && code <= '9' && value) {
            leaf->Unhide();
            value->AppendEditChar(char(code));
        }
        break;
    }
}

TuningControl::COverlayStyle TuningControl::LoadOverlayStyle(const std::string &prefix) {
    COverlayStyle style;
    struct {
        const char *name;
        CColor *color;
    } colors[] = {{"ActiveAdd", &style.ActiveAdd}, {"Branches", &style.Branches},
                  {"Leaves", &style.Leaves},       {"Values", &style.Values},
                  {"Details", &style.Details},     {"BackgroundColor", &style.BackgroundColor},
                  {"Path", &style.Path},           {"Filter", &style.Filter}};
    for (const auto &entry : colors) {
        const std::string base = prefix + ".Colors." + entry.name;
        entry.color->b = *GetFloatPointer(base + ".b");
        entry.color->g = *GetFloatPointer(base + ".g");
        entry.color->r = *GetFloatPointer(base + ".r");
        entry.color->a = 1.0f;
    }
    style.EnableBackground = !(*GetFloatPointer(prefix + ".EnableBackground") == 0.0f);
    style.BackgroundDispl.y = *GetFloatPointer(prefix + ".BackgroundDispl.y");
    style.BackgroundDispl.x = *GetFloatPointer(prefix + ".BackgroundDispl.x");
    style.FontScale = *GetFloat(prefix + ".FontScale", 1.0f);
    style.TabShift = Tuning::TruncateToInt(*GetFloatPointer(prefix + ".TabShift"));
    style.Pos.y = *GetFloatPointer(prefix + ".Pos.y");
    style.Pos.x = *GetFloatPointer(prefix + ".Pos.x");
    style.ShowedParametersDispl = Tuning::TruncateToInt(*GetFloatPointer(prefix + ".ShowedParametersDispl"));
    return style;
}
