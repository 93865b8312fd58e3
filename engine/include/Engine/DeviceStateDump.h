#pragma once
// Dumps of the device state behind one draw, as readable text files and pictures in
// a folder, and the tables that turn Direct3D 9 state numbers and values into the
// names of their enumerations.
//
// DumpDeviceState(folder) creates the folder and writes, each as folder\name:
//   RenderStates.txt        69 render states the device holds, "Name = Value"
//   TextureStageStates.txt  17 texture-stage states of stages 0 to 7
//   Matrices.txt            the RenderStateManager's cached world, view, projection
//                           and texture matrices
//   Texture_<stage>_<level>.bmp, Texture_<stage>_<face>_<level>.bmp
//                           the bound textures, from stage 0 up to the first empty one
//   Material.txt, Shaders.txt
// Files are text mode (CRLF). A file that cannot be written is skipped; nothing is
// logged. The device is the RenderStateManager's.

#include <d3d9.h>

#include <cstdio>
#include <string>

void DumpDeviceState(const char *folder);
void DumpRenderStates(const char *path);
void DumpTextureStageStates(const char *path);
void DumpMatrices(const char *path);
void DumpMaterial(const char *path);
void DumpShaders(const char *path);
void DumpTextures(const char *folder);

// "Undefined: <number>" for a state or type the tables do not name. A value its
// state's table does not list gives an empty text.
std::string RenderStateName(DWORD state);
std::string RenderStateValueText(DWORD state, DWORD value);
std::string TextureStageStateName(DWORD type);
std::string TextureStageStateValueText(DWORD type, DWORD value);
std::string SamplerStateName(DWORD type);
std::string SamplerStateValueText(DWORD type, DWORD value);
// "Undefined" for a kind it does not name.
std::string TransformStateName(DWORD kind);

// What the device holds now, as a value and as its text.
DWORD GetDeviceRenderState(IDirect3DDevice9 *device, D3DRENDERSTATETYPE state);
DWORD GetDeviceTextureStageState(IDirect3DDevice9 *device, DWORD stage, D3DTEXTURESTAGESTATETYPE type);
std::string DeviceRenderStateText(IDirect3DDevice9 *device, D3DRENDERSTATETYPE state);
std::string DeviceTextureStageStateText(IDirect3DDevice9 *device, DWORD stage, D3DTEXTURESTAGESTATETYPE type);

// Four lines, one per row, each value "%f " and a line feed.
void WriteMatrix(FILE *file, const D3DMATRIX &matrix);
// The sixteen values, ", " between the first three of a row and a line feed after
// the fourth.
std::string MatrixToText(const D3DMATRIX &matrix);
// D3DXSaveSurfaceToFileA as BMP, whole surface, no palette.
void SaveSurfaceAsBmp(const char *fileName, IDirect3DSurface9 *surface);

// The 69 render states of RenderStates.txt, in their order.
int DumpedRenderStateCount();
D3DRENDERSTATETYPE DumpedRenderState(int index);
