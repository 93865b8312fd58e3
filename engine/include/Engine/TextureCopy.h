#pragma once
// Pixel-by-pixel work on lockable Direct3D 9 textures and surfaces in the
// uncompressed formats of PixelCodec.h: copies between formats that carry the
// colour channels and keep the destination's alpha, fills from a generator, an
// image or one colour, and alpha from the mean of the colour channels.
//
// Every operation locks whole levels with LockRect and unlocks them before it
// returns. None adds or takes over a reference to what it is given. A format
// outside the table, a failed lock or an image smaller than the level is a
// failure with one log line.

#include "Engine/PixelCodec.h"

#include <d3d9.h>
#include <functional>
#include <vector>

// image[x][y] is the colour of column x, row y.
typedef std::vector<std::vector<PixelColor>> PixelImage;
typedef std::function<PixelColor(unsigned level, unsigned x, unsigned y)> PixelGenerator;

// Copies the colour channels of every common level. True only when both
// textures have the same number of levels and every level had equal sizes (the
// common top-left rectangle is copied all the same). A DXT source is refused.
bool CopyTextureConverted(IDirect3DTexture9 *destination, IDirect3DTexture9 *source);
bool CopySurfaceConverted(IDirect3DSurface9 *destination, IDirect3DSurface9 *source);

// Every pixel of every level from generator(level, x, y) or image[x][y], with
// alpha from colour where the format has alpha. False when the format is outside
// the table, a level could not be locked, or the image does not cover a level.
bool FillTextureFromFunction(IDirect3DTexture9 *texture, const PixelGenerator &generator);
bool FillTextureFromImage(IDirect3DTexture9 *texture, const PixelImage &image);

// The lock's result, or E_FAIL for a format outside the table or an image that
// does not cover the surface. FillSurfaceWithColor takes alpha from the colour's.
HRESULT FillSurfaceFromImage(IDirect3DSurface9 *surface, const PixelImage &image);
HRESULT FillSurfaceWithColor(IDirect3DSurface9 *surface, const D3DCOLORVALUE &color);

// Each pixel's alpha from the mean of its own colour channels; formats without
// alpha bits are left as they are.
void SetSurfaceAlphaFromColor(IDirect3DSurface9 *surface);
void SetTextureAlphaFromColor(IDirect3DTexture9 *texture);
