#include "Engine/DXUtil.h"

#include "Engine/TuningControl.h"
#include "foundation/Log.h"

#include <algorithm>
#include <string>
#include <wrl/client.h>

using Microsoft::WRL::ComPtr;

namespace {

// A tuned float as a pixel count, truncated toward zero; NaN and values beyond
// any screen are held within reach of an int.
int TunedInt(float value) {
    if (!(value == value))
        return 0;
    return int(std::min(1e9f, std::max(-1e9f, value)));
}

} // namespace

void DrawTunedTextureOverlay(TuningControl &tuning, IDirect3DBaseTexture9 *texture, const char *prefix) {
    if (!prefix || !*prefix) {
        LogPrintf(GlobalLog, "FAILED to draw tuned texture overlay: no parameter prefix\n");
        return;
    }
    std::string path(prefix);
    if (path.back() != '.')
        path += '.';
    if (*tuning.GetFloat(path + "Enable", 0.0f) == 0.0f)
        return;
    if (!texture) {
        LogPrintf(GlobalLog, "FAILED to draw tuned texture overlay %s: no texture\n", prefix);
        return;
    }
    ComPtr<IDirect3DDevice9> device;
    if (FAILED(texture->GetDevice(&device)) || !device) {
        LogPrintf(GlobalLog, "FAILED to draw tuned texture overlay %s: the texture has no device\n", prefix);
        return;
    }
    const int x = TunedInt(*tuning.GetFloat(path + "X", 200.0f));
    const int y = TunedInt(*tuning.GetFloat(path + "Y", 10.0f));
    const int width = TunedInt(*tuning.GetFloat(path + "Width", 300.0f));
    const int height = TunedInt(*tuning.GetFloat(path + "Height", 300.0f));
    const int alpha = std::min(255, std::max(0, TunedInt(*tuning.GetFloat(path + "Alpha", 255.0f))));
    const RECT rect = {x, y, x + width, y + height};
    DXUtil::DrawTexturedRect(device.Get(), rect, texture, BYTE(alpha), D3DBLEND_INVSRCALPHA, true, 0xFFFFFFFF);
}
