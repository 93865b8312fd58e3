#pragma once
// DirectDraw helpers of the overlay renderer. Only the overlay creation is used
// by OverlayRenderer; the rest is kept for the renderer's future use.

#include <windows.h>

#include <ddraw.h>

#include <string>

// Flags of CreateSurface.
enum SurfaceFlags {
    SURFACE_TEXTURE = 0x1,
    SURFACE_3D_DEVICE = 0x2,
    SURFACE_PALETTE8 = 0x4,         // 8-bit palette-indexed when no format is given
    SURFACE_SYSTEM_MEMORY = 0x8,
    SURFACE_PRIMARY = 0x10,
    SURFACE_OVERLAY = 0x20,         // flippable complex overlay in video memory
    SURFACE_FLIP_CHAIN = 0x40,      // with SURFACE_PRIMARY: a flippable primary chain
    SURFACE_FILL_BLACK = 0x80,
    SURFACE_MIPMAPS = 0x200         // with SURFACE_TEXTURE
};

// The description CreateSurface passes to DirectDraw.
DDSURFACEDESC2 BuildSurfaceDesc(int width, int height, DWORD flags, DWORD backBufferCount,
                                const DDPIXELFORMAT *format);
// 1 plus the number of halvings of the smaller side while it is above 2.
DWORD MipLevelCount(int width, int height);

HRESULT CreateSurface(IDirectDraw7 *directDraw, int width, int height, DWORD flags, DWORD backBufferCount,
                      const DDPIXELFORMAT *format, IDirectDrawSurface7 **surface);

// A colour-fill blit of the whole surface with colour 0.
HRESULT FillSurfaceBlack(IDirectDrawSurface7 *surface);

// The FourCC codes tried for an overlay, in order.
extern const DWORD OVERLAY_FOURCC[2];

// Tries a "UYVY" and then a "YUY2" overlay surface of the size (video memory,
// flippable, one back buffer), fills the created one black and gives the index
// of the format that worked with its pixel format; -1 (and a log line) when
// neither works.
int CreateOverlaySurface(IDirectDraw7 *directDraw, int width, int height, IDirectDrawSurface7 **surface,
                         DDPIXELFORMAT *format);

// Writes a frame of 32-bit pixels into a locked overlay surface as UYVY pairs in
// floating-point arithmetic, the frame's first row into the surface's last.
HRESULT ConvertFrameToUYVYFloat(IDirectDrawSurface7 *surface, const void *pixels, int width, int height);

HRESULT GetDirectDrawCaps(IDirectDraw7 *directDraw, DDCAPS *caps);

struct OverlayCaps {
    bool overlay;
    bool overlayStretch;
    bool alignBoundarySource;
    bool alignBoundaryDestination;
    bool alignSizeSource;
    bool alignSizeDestination;
    bool destinationColorKey;
    bool sourceColorKey;
    float minimumStretch;           // factors: DirectDraw gives them times 1,000
    float maximumStretch;
};

OverlayCaps OverlayCapsFromDDCaps(const DDCAPS &caps);
HRESULT GetOverlayCaps(IDirectDraw7 *directDraw, OverlayCaps *caps);

// Colour-control properties of AdjustColorControl.
enum ColorControlProperty {
    COLOR_BRIGHTNESS = 1,
    COLOR_CONTRAST = 2,
    COLOR_HUE = 4,
    COLOR_SATURATION = 8,
    COLOR_SHARPNESS = 16,
    COLOR_GAMMA = 32
};

// Changes one value of `controls` by `step` in that value's units, kept within
// its range.
void ApplyColorControlStep(DDCOLORCONTROL &controls, int property, int step);
// Reads the colour controls, changes one (a non-zero property and step) and
// writes them back; gives the flags that were read (0 when reading failed).
DWORD AdjustColorControl(IDirectDrawColorControl *colorControl, int property, int step);

// Locks the surface for writing and gives its memory and pitch; the surface
// stays locked. Null when it cannot be locked.
void *GetSurfacePitch(IDirectDrawSurface7 *surface, LONG *pitch);

// Writes the bitmap as a 24-bit BMP file: rows padded to four bytes, as the
// format and GetDIBits have them. False (and no file) when the pixels cannot be
// read or the file cannot be created.
bool WriteBitmapFromDC(HDC dc, const std::string &path, HBITMAP bitmap, int width, int lines);
