#include "player/MovieLayout.h"

namespace {

const float kStageAspect = 1.6f;

} // namespace

const unsigned short QUAD_INDICES[6] = {0, 1, 2, 1, 3, 2};

MovieViewport ComputeMovieViewport(unsigned width, unsigned height, bool widescreenMode) {
    const float w = float(width);
    const float h = float(height);
    MovieViewport viewport;
    if (w / h < kStageAspect && !widescreenMode) {
        viewport.width = int(h * kStageAspect);
        viewport.height = int(height);
        viewport.x = int(width) - viewport.width;
        viewport.y = 0;
    } else {
        viewport.width = int(width);
        viewport.height = int(w / kStageAspect);
        viewport.x = 0;
        viewport.y = -((viewport.height - int(height)) / 2);
    }
    return viewport;
}

LogoPlacement ComputeLogoPlacement(unsigned width, unsigned height, int viewportHeight) {
    LogoPlacement logo;
    logo.scale = float(viewportHeight) / 1200.0f;
    if (logo.scale > 1.0f)
        logo.scale = 1.0f;
    logo.width = int(logo.scale * float(LOGO_WIDTH));
    logo.height = int(logo.scale * float(LOGO_HEIGHT));
    logo.x = int(float(int(width) - logo.width) * 0.5f);
    logo.y = int(float(int(height) - logo.height) * 0.5f);
    return logo;
}

void FillQuadVertices(int x, int y, int width, int height, QuadVertex out[4]) {
    const float left = float(x) - 0.5f;
    const float top = float(y) - 0.5f;
    const float right = float(x + width) - 0.5f;
    const float bottom = float(y + height) - 0.5f;
    out[0] = {left, top, 0.0f, 1.0f, 0.0f, 0.0f};
    out[1] = {right, top, 0.0f, 1.0f, 1.0f, 0.0f};
    out[2] = {left, bottom, 0.0f, 1.0f, 0.0f, 1.0f};
    out[3] = {right, bottom, 0.0f, 1.0f, 1.0f, 1.0f};
}
