#pragma once
// Small drawing services of the player: black windows over the other monitors,
// screenshots, a textured screen rectangle and textures from files or resources.

#include <windows.h>
#include <d3d9.h>

#include <string>

// Covers every display but the first one enumerated with a topmost black window.
void CreateBlackWindows();

// Saves the front buffer as "<My Pictures>\<title> Screenshot NN.bmp". Returns 0;
// throws std::invalid_argument without a device and std::runtime_error when a step fails.
int Screenshot(IDirect3DDevice9 *device, const std::string &title);

// Draws the texture as an upright screen rectangle with alpha blending. The
// states it sets are left set.
void DrawTexturedQuad(IDirect3DDevice9 *device, int x, int y, int width, int height,
                      IDirect3DTexture9 *texture);
// The quad's buffers live on the device: release them before the device goes.
void ReleaseQuadBuffers();

// A managed texture from the file of that name in the current folder or, when
// there is none, from the RCDATA resource of that name; null when neither decodes.
IDirect3DTexture9 *LoadTextureFromFileOrResource(IDirect3DDevice9 *device, const char *name);

// The bytes of the player's RCDATA resource of that name; false when missing.
bool FindPlayerResource(const char *name, const void *&bytes, DWORD &size);

// The text of the "BUILDHASH" resource up to its first zero byte, read once and
// kept; false (and an empty text) when the resource is missing.
bool FindBuildHash(std::string &text);
std::string GetBuildHash();
