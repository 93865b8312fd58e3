// Drawing the on-screen editor: a header line with the cursor path and the
// name filter, then the tree's lines within ShowedParametersDispl of the
// cursor line, which always lies at Pos. Texts go into the host's batch;
// background rectangles are drawn at once, so they lie under the texts that
// the host draws when it flushes the batch.

#include "Engine/TuningControl.h"

#include "Engine/CachedText.h"
#include "Engine/Font.h"

#include <cstdio>
#include <cstdlib>

namespace {

typedef Tuning::COverlayStyle COverlayStyle;
typedef Tuning::CColor CColor;

// The editor's geometry for one style and batch: line height, window and
// where each line lies.
class CLayout {
public:
    CLayout(const CachedText &batch, const COverlayStyle &style, int cursorLine)
        : m_style(style), m_cursorLine(cursorLine),
          m_lineHeight(float(batch.GetLineHeight())) {}

    float Scaled() const { return m_lineHeight * m_style.FontScale; }
    bool IsShown(int line) const { return std::abs(line - m_cursorLine) <= m_style.ShowedParametersDispl; }
    int X(int indentation) const { return int(float(m_style.TabShift * indentation) + m_style.Pos.x); }
    int Y(int line) const { return int(float(line - m_cursorLine) * Scaled() + m_style.Pos.y); }

private:
    const COverlayStyle &m_style;
    int m_cursorLine;
    float m_lineHeight;
};

// Queues texts one after another along a line.
class CLineWriter {
public:
    CLineWriter(CachedText &batch, const COverlayStyle &style, int x, int y)
        : m_batch(batch), m_style(style), m_start(x), m_x(x), m_y(y) {}

    void Add(const std::string &text, const CColor &color) {
        m_x += m_batch.AddText(text, D3DXVECTOR2(float(m_x), float(m_y)), D3DXCOLOR(color.r, color.g, color.b, color.a),
                               m_style.FontScale);
    }
    void Skip(int width) { m_x += width; }
    int X() const { return m_x; }
    int Width() const { return m_x - m_start; }

    // The background of the line so far, when the style asks for one.
    void Background(float lineHeight) const {
        if (!m_style.EnableBackground)
            return;
        const CColor &color = m_style.BackgroundColor;
        Font::DrawRect(nullptr, int(float(m_start) - m_style.BackgroundDispl.x),
                       int(float(m_y) - m_style.BackgroundDispl.y), int(float(m_x) + m_style.BackgroundDispl.x),
                       int(float(m_y) + lineHeight + m_style.BackgroundDispl.y), color.r, color.g, color.b, color.a);
    }

private:
    CachedText &m_batch;
    const COverlayStyle &m_style;
    int m_start;
    int m_x;
    int m_y;
};

CColor Mixed(const COverlayStyle &style, const CColor &base, bool underCursor) {
    return Tuning::MixActiveColor(base, style.ActiveAdd, underCursor);
}

} // namespace

int TuningControl::DrawNodeLine(CachedText &batch, const COverlayStyle &style, int line, int indentation,
                                const std::string &name, const std::string &prefix, const CColor &color,
                                int cursorLine) {
    CLayout layout(batch, style, cursorLine);
    CLineWriter writer(batch, style, layout.X(indentation), layout.Y(line));
    writer.Add(prefix, color);
    writer.Add(name, color);
    writer.Background(layout.Scaled());
    return writer.Width();
}

void TuningControl::DrawHeader(CachedText &batch, const COverlayStyle &style) const {
    CLayout layout(batch, style, m_cursorLine);
    int y = int(float(-2 - style.ShowedParametersDispl) * layout.Scaled() + style.Pos.y);
    CLineWriter writer(batch, style, int(style.Pos.x), y);
    writer.Add(m_cursor.path, style.Path);
    const std::string &filter = m_visibleFilter->GetText();
    if (!filter.empty())
        writer.Add(" (" + filter + ")", style.Filter);
    writer.Background(layout.Scaled());
}

void TuningControl::Draw(CachedText &batch, const COverlayStyle &style) const {
    DrawHeader(batch, style);
    m_rootBranch.Draw(batch, style, 0, 0, " --------", m_cursorLine, m_showDetails);
}

bool TuningControl::DrawEditor(CachedText &batch, const std::string &stylePrefix) {
    if (*GetFloatPointer("Tuning.EnableDraw") == 0.0f)
        return false;
    Draw(batch, LoadOverlayStyle(stylePrefix));
    return true;
}

namespace Tuning {

void CBranch::Draw(CachedText &batch, const COverlayStyle &style, int line, int indentation, const std::string &name,
                   int cursorLine, bool showDetails) const {
    if (!IsVisible())
        return;
    bool expanded = IsExpanded();
    if (CLayout(batch, style, cursorLine).IsShown(line))
        TuningControl::DrawNodeLine(batch, style, line, indentation, name, expanded ? "- " : "+ ",
                                    Mixed(style, style.Branches, m_cursor), cursorLine);
    if (!expanded)
        return;
    int childLine = line + 1;
    for (const auto &child : m_branches) {
        child.second.Draw(batch, style, childLine, indentation + 1, child.first, cursorLine, showDetails);
        childLine += child.second.GetVisibleLineCount();
    }
    for (const auto &child : m_leaves) {
        child.second.Draw(batch, style, childLine, indentation + 1, child.first, cursorLine, showDetails);
        childLine += child.second.GetVisibleLineCount();
    }
}

void CLeaf::Draw(CachedText &batch, const COverlayStyle &style, int line, int indentation, const std::string &name,
                 int cursorLine, bool showDetails) const {
    if (!IsVisible())
        return;
    CLayout layout(batch, style, cursorLine);
    int x = layout.X(indentation);
    int y = layout.Y(line);
    if (!IsArray()) {
        if (!layout.IsShown(line) || m_values.empty())
            return;
        bool underCursor = m_cursor && m_cursorValue == 0;
        CLineWriter writer(batch, style, x, y);
        writer.Skip(TuningControl::DrawNodeLine(batch, style, line, indentation, name, "",
                                                Mixed(style, style.Leaves, underCursor), cursorLine));
        writer.Add(" = ", Mixed(style, style.Leaves, underCursor));
        writer.Add(m_values.front().ToText(), Mixed(style, style.Values, underCursor));
        writer.Add(" ", style.Leaves);
        writer.Skip(DrawDetails(batch, style, float(writer.X()), float(y), Mixed(style, style.Details, underCursor),
                                showDetails && underCursor));
        writer.Background(layout.Scaled());
        return;
    }

    if (layout.IsShown(line)) {
        bool underCursor = m_cursor && m_cursorValue == -1;
        CLineWriter writer(batch, style, x, y);
        writer.Skip(TuningControl::DrawNodeLine(batch, style, line, indentation, name, m_expanded ? "- " : "+ ",
                                                Mixed(style, style.Leaves, underCursor), cursorLine));
        writer.Add(" ", style.Leaves);
        writer.Skip(DrawDetails(batch, style, float(writer.X()), float(y), Mixed(style, style.Details, underCursor),
                                showDetails && underCursor));
        writer.Background(layout.Scaled());
    }
    if (!m_expanded)
        return;
    int valueY = y;
    for (size_t i = 0; i < m_values.size(); ++i) {
        int valueLine = line + 1 + int(i);
        valueY = int(float(valueY) + layout.Scaled());
        if (!layout.IsShown(valueLine))
            continue;
        bool underCursor = m_cursor && m_cursorValue == int(i);
        CColor leaves = Mixed(style, style.Leaves, underCursor);
        char index[16];
        std::snprintf(index, sizeof(index), "%i", int(i));
        CLineWriter writer(batch, style, x + style.TabShift, valueY);
        writer.Add("[", leaves);
        writer.Add(index, leaves);
        writer.Add("] = ", leaves);
        writer.Add(m_values[i].ToText(), Mixed(style, style.Values, underCursor));
        writer.Background(layout.Scaled());
    }
}

int CLeaf::DrawDetails(CachedText &batch, const COverlayStyle &style, float x, float y, const CColor &color,
                       bool detailed) const {
    if (m_description.type == VALUE_BOOL)
        return 0;
    CLineWriter writer(batch, style, int(x), int(y));
    writer.Add("(", color);
    if (detailed) {
        writer.Add(CValue(StepOf(m_description.stepExponent), &m_description, false).ToText(), color);
        if (m_description.hasMin || m_description.hasMax) {
            writer.Add(" [", color);
            writer.Add(m_description.hasMin ? CValue(m_description.min, &m_description, false).ToText() : "..",
                       color);
            writer.Add(" - ", color);
            writer.Add(m_description.hasMax ? CValue(m_description.max, &m_description, false).ToText() : "..",
                       color);
            writer.Add("]", color);
        }
    } else {
        writer.Add("..", color);
    }
    writer.Add(")", color);
    return writer.Width();
}

} // namespace Tuning
