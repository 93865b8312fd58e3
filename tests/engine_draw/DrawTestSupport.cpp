#include "DrawTestSupport.h"

#include "Engine/RenderStateManager.h"
#include "FontFileBuilder.h"
#include "TestImages.h"
#include "foundation/Log.h"

#include <windows.h>

#include <algorithm>
#include <sstream>

std::string LogText() {
    return GlobalLog.GetText();
}

size_t LogMark() {
    return LogText().size();
}

std::string LogSince(size_t mark) {
    const std::string text = LogText();
    return mark < text.size() ? text.substr(mark) : std::string();
}

StateCacheSnapshot StateCacheSnapshot::Take() {
    const RenderStateManager *rsm = RenderStateManager::Instance();
    StateCacheSnapshot s;
    s.renderStates.assign(rsm->m_renderStates, rsm->m_renderStates + RenderStateManager::RENDER_STATES);
    s.textureStageStates.assign(rsm->m_textureStageStates,
                                rsm->m_textureStageStates + RenderStateManager::TEXTURE_STAGE_ENTRIES);
    s.samplerStates.assign(rsm->m_samplerStates, rsm->m_samplerStates + RenderStateManager::SAMPLER_ENTRIES);
    return s;
}

bool StateCacheSnapshot::operator==(const StateCacheSnapshot &other) const {
    return renderStates == other.renderStates && textureStageStates == other.textureStageStates &&
           samplerStates == other.samplerStates;
}

std::string StateCacheSnapshot::FirstDifference(const StateCacheSnapshot &other) const {
    std::ostringstream out;
    for (size_t i = 0; i < renderStates.size(); ++i)
        if (renderStates[i] != other.renderStates[i]) {
            out << "render state " << i << ": " << renderStates[i] << " then " << other.renderStates[i];
            return out.str();
        }
    for (size_t i = 0; i < textureStageStates.size(); ++i)
        if (textureStageStates[i] != other.textureStageStates[i]) {
            out << "stage " << i / 33 << " state " << i % 33 << ": " << textureStageStates[i] << " then "
                << other.textureStageStates[i];
            return out.str();
        }
    for (size_t i = 0; i < samplerStates.size(); ++i)
        if (samplerStates[i] != other.samplerStates[i]) {
            out << "sampler " << i / 14 << " state " << i % 14 << ": " << samplerStates[i] << " then "
                << other.samplerStates[i];
            return out.str();
        }
    return "none";
}

std::vector<unsigned char> MakeBlockFont(bool kerning) {
    return BlockFontBuilder(kerning).Build();
}

FontFileBuilder BlockFontBuilder(bool kerning) {
    TestImage image(32, 16, 0x00FFFFFF);
    image.FillRect(0, 0, 4, 8, 0xFFFFFFFF);
    image.FillRect(8, 0, 12, 8, 0xFFFFFFFF);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            if ((x + y) % 2 == 0)
                image.At(16 + x, y) = 0xFFFFFFFF;
    FontFileBuilder b;
    b.lineHeight = 12;
    b.textureWidth = 32;
    b.textureHeight = 16;
    b.glyphs = {{'A', 0, BLOCK_GLYPH_Y_OFFSET, 0, 0, 4, 8, BLOCK_ADVANCE},
                {'V', 0, BLOCK_GLYPH_Y_OFFSET, 8, 0, 4, 8, BLOCK_ADVANCE},
                {'C', 0, 0, 16, 0, 8, 8, 10}};
    if (kerning)
        b.pairs = {{'A', 'V', -2}};
    b.image = MakeTga(image);
    return b;
}

Ink FindInk(const EngineTestHost &host, int threshold, int x0, int y0, int x1, int y1) {
    std::vector<D3DCOLOR> pixels;
    Ink ink;
    if (!host.ReadBackBuffer(pixels))
        return ink;
    if (x1 < 0)
        x1 = host.Width();
    if (y1 < 0)
        y1 = host.Height();
    ink.left = host.Width();
    ink.top = host.Height();
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            const D3DCOLOR p = pixels[size_t(y) * host.Width() + x];
            if (std::max(PixelRed(p), std::max(PixelGreen(p), PixelBlue(p))) <= threshold)
                continue;
            ++ink.pixels;
            ink.left = std::min(ink.left, x);
            ink.right = std::max(ink.right, x);
            ink.top = std::min(ink.top, y);
            ink.bottom = std::max(ink.bottom, y);
        }
    }
    if (ink.Empty())
        ink = Ink();
    return ink;
}

ScratchFolder::ScratchFolder() {
    char base[MAX_PATH];
    GetTempPathA(MAX_PATH, base);
    for (int i = 0;; ++i) {
        m_path = std::string(base) + "veloran-draw-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(i);
        if (CreateDirectoryA(m_path.c_str(), nullptr))
            break;
    }
}

ScratchFolder::~ScratchFolder() {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((m_path + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                DeleteFileA(File(found.cFileName).c_str());
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    RemoveDirectoryA(m_path.c_str());
}
