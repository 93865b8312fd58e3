// Cached-text benchmark, run by hand (not a test):
//
//   wine build/win64/tests/engine_draw/engine_draw_bench.exe   (from that folder, for the fonts)
//
// 2,000 characters a frame (40 lines of 50) drawn through CachedText, against the
// same quads drawn by a hand-written loop: one dynamic vertex buffer refilled with
// the finished quads, one static index buffer, the same states set on the device
// and one indexed draw. Two cases: text that changes every frame (CachedText's
// Clear, AddText, Draw against the hand-written loop refilling its buffer) and
// text that stays (built once, drawn every frame, against the loop drawing its
// filled buffer). Prints the CPU time per frame of each and the ratios; the goal
// is at most 1.3.
// The back buffer is 64 x 64 so that the rasteriser's cost does not hide the CPU
// cost of the calls.

#include "EngineTestHost.h"
#include "Engine/CachedText.h"
#include "Engine/RenderStateManager.h"
#include "Engine/TextureFont.h"

#include <windows.h>
#include <wrl/client.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using Microsoft::WRL::ComPtr;

namespace {

const int LINES = 40;
const int LINE_LENGTH = 50;
const int CHARACTERS = LINES * LINE_LENGTH;
const int ROUNDS = 21;
const int FRAMES_PER_ROUND = 50;

double Now() {
    LARGE_INTEGER counter, frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    return double(counter.QuadPart) / double(frequency.QuadPart);
}

std::vector<std::string> MakeLines() {
    const std::string alphabet = "The quick brown fox jumps over the lazy dog, AV To 0123456789 !";
    std::vector<std::string> lines;
    for (int i = 0; i < LINES; ++i) {
        std::string line;
        for (int k = 0; k < LINE_LENGTH; ++k)
            line += alphabet[(i * 7 + k) % alphabet.size()];
        lines.push_back(line);
    }
    return lines;
}

// The hand-written path: the finished quads copied into one dynamic buffer and
// drawn with one indexed draw under the same states, set on the device.
class HandDrawnText {
public:
    HandDrawnText(IDirect3DDevice9 *device, const TextureFont &font, const CachedText::Vertex *quads, int count)
        : m_device(device), m_font(font), m_quads(quads, quads + 4 * count), m_count(count) {
        device->CreateVertexBuffer(UINT(m_quads.size() * sizeof(CachedText::Vertex)),
                                   D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, CachedText::Vertex::FVF, D3DPOOL_DEFAULT,
                                   &m_vertices, nullptr);
        device->CreateIndexBuffer(UINT(6 * count * sizeof(WORD)), D3DUSAGE_WRITEONLY, D3DFMT_INDEX16,
                                  D3DPOOL_DEFAULT, &m_indices, nullptr);
        WORD *indices = nullptr;
        if (SUCCEEDED(m_indices->Lock(0, 0, reinterpret_cast<void **>(&indices), 0))) {
            for (int k = 0; k < count; ++k) {
                const WORD first = WORD(4 * k);
                const WORD quad[6] = {first, WORD(first + 1), WORD(first + 2), WORD(first + 2), WORD(first + 3),
                                      first};
                memcpy(indices + 6 * k, quad, sizeof(quad));
            }
            m_indices->Unlock();
        }
    }

    // `refill`: copy the quads in again first (text that changes every frame).
    void Draw(bool refill) {
        void *bytes = nullptr;
        if ((refill || !m_filled) && SUCCEEDED(m_vertices->Lock(0, 0, &bytes, D3DLOCK_DISCARD))) {
            m_filled = true;
            memcpy(bytes, m_quads.data(), m_quads.size() * sizeof(CachedText::Vertex));
            m_vertices->Unlock();
        }
        IDirect3DDevice9 *d = m_device;
        d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
        d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TEXTURE);
        d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        d->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
        d->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
        d->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
        d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
        d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
        d->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
        for (DWORD stage = 1; stage <= 2; ++stage) {
            d->SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_DISABLE);
            d->SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
        }
        d->SetRenderState(D3DRS_LIGHTING, FALSE);
        d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        d->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
        d->SetRenderState(D3DRS_FOGENABLE, FALSE);
        d->SetRenderState(D3DRS_COLORVERTEX, TRUE);
        d->SetTexture(0, m_font.GetTexture());
        d->SetTexture(1, nullptr);
        d->SetTexture(2, nullptr);
        d->SetStreamSource(0, m_vertices.Get(), 0, sizeof(CachedText::Vertex));
        d->SetIndices(m_indices.Get());
        d->SetFVF(CachedText::Vertex::FVF);
        d->SetVertexShader(nullptr);
        d->SetPixelShader(nullptr);
        d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, UINT(4 * m_count), 0, UINT(2 * m_count));
    }

private:
    IDirect3DDevice9 *m_device;
    const TextureFont &m_font;
    std::vector<CachedText::Vertex> m_quads;
    int m_count;
    bool m_filled = false;
    ComPtr<IDirect3DVertexBuffer9> m_vertices;
    ComPtr<IDirect3DIndexBuffer9> m_indices;
};

// Appends the seconds spent drawing in FRAMES_PER_ROUND frames (frames are
// presented, but only the drawing is timed).
void TimeFrames(EngineTestHost &host, const std::function<void()> &draw, std::vector<double> &rounds) {
    double spent = 0;
    host.RunFrames(FRAMES_PER_ROUND, [&](int) {
        const double start = Now();
        draw();
        spent += Now() - start;
    });
    rounds.push_back(spent);
}

// The median of the rounds, in microseconds per frame: a busy machine's bursts
// land in single rounds.
double Median(std::vector<double> rounds) {
    std::sort(rounds.begin(), rounds.end());
    return rounds[rounds.size() / 2] / FRAMES_PER_ROUND * 1e6;
}

} // namespace

int main() {
    EngineTestHost host(64, 64);
    if (!host.IsReady()) {
        fprintf(stderr, "no device: %s\n", host.Error().c_str());
        return 1;
    }
    TextureFont font;
    if (!font.LoadFromFile("NewFont.fnt")) {
        fprintf(stderr, "NewFont.fnt does not load (run from the test program's folder)\n");
        return 1;
    }
    const std::vector<std::string> lines = MakeLines();
    const D3DXCOLOR white(1, 1, 1, 1);
    auto addLines = [&](CachedText &text) {
        for (int i = 0; i < LINES; ++i)
            text.AddText(lines[size_t(i)], D3DXVECTOR2(0, float(i % 4) * 16), white, 1.0f);
    };

    CachedText rebuilt;
    rebuilt.SetFont(&font);
    rebuilt.DisableFiltering();
    CachedText kept;
    kept.SetFont(&font);
    kept.DisableFiltering();
    addLines(kept);
    kept.Update();
    const int quads = kept.GetQuadCount();
    HandDrawnText hand(host.Device(), font,
                       reinterpret_cast<const CachedText::Vertex *>(kept.GetVertexBuffer()->GetData()), quads);

    // Warm up every path once.
    host.RunFrames(5, [&](int) {
        rebuilt.Clear();
        addLines(rebuilt);
        rebuilt.Draw();
        kept.Draw();
        hand.Draw(true);
    });

    std::vector<double> handTime, handStaticTime, rebuiltTime, keptTime;
    for (int round = 0; round < ROUNDS; ++round) {
        TimeFrames(host, [&] { hand.Draw(true); }, handTime);
        TimeFrames(host, [&] { hand.Draw(false); }, handStaticTime);
        TimeFrames(host, [&] {
            rebuilt.Clear();
            addLines(rebuilt);
            rebuilt.Draw();
        }, rebuiltTime);
        TimeFrames(host, [&] { kept.Draw(); }, keptTime);
    }
    const double handUs = Median(handTime), rebuiltUs = Median(rebuiltTime);
    const double handStaticUs = Median(handStaticTime), keptUs = Median(keptTime);
    printf("characters per frame: %d (%d quads drawn); medians of %d rounds of %d frames\n", CHARACTERS, quads,
           ROUNDS, FRAMES_PER_ROUND);
    printf("text that changes every frame:\n");
    printf("  hand-written, quads refilled: %8.1f us per frame\n", handUs);
    printf("  CachedText, built again:      %8.1f us per frame, ratio %.2f\n", rebuiltUs, rebuiltUs / handUs);
    printf("text that stays:\n");
    printf("  hand-written, quads kept:     %8.1f us per frame\n", handStaticUs);
    printf("  CachedText, built once:       %8.1f us per frame, ratio %.2f\n", keptUs, keptUs / handStaticUs);
    printf("goal: at most 1.30\n");
    return 0;
}
