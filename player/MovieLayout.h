#pragma once
// Where things go on the back buffer: the movie's viewport, the start-up logo and
// the corners of a textured screen rectangle. All arithmetic is single precision,
// and conversions to int truncate.

struct MovieViewport {
    int x;
    int y;
    int width;
    int height;
};

// The movie's stage is 1.6 : 1. On a narrower screen it fills the height and the
// overhang is cut on the left (the right edges meet); otherwise, or when
// `widescreenMode` asks for letterboxing, it fills the width and is centred vertically.
MovieViewport ComputeMovieViewport(unsigned width, unsigned height, bool widescreenMode);

struct LogoPlacement {
    float scale;
    int x;
    int y;
    int width;
    int height;
};

const int LOGO_WIDTH = 600;
const int LOGO_HEIGHT = 665;

// The logo is drawn 600 x 665, shrunk for viewports lower than 1,200 pixels, and
// centred in the window (not in the viewport).
LogoPlacement ComputeLogoPlacement(unsigned width, unsigned height, int viewportHeight);

// One vertex of a pre-transformed, textured screen rectangle (D3DFVF_XYZRHW | D3DFVF_TEX1).
struct QuadVertex {
    float x, y, z, rhw;
    float u, v;
};

// The four corners in the order top-left, top-right, bottom-left, bottom-right,
// moved by half a pixel so texels land on pixels one to one.
void FillQuadVertices(int x, int y, int width, int height, QuadVertex out[4]);

extern const unsigned short QUAD_INDICES[6];
