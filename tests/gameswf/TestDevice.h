// A real Direct3D 9 device on the test display whose back buffer can be read
// back, and images made with it.
#pragma once

#include <windows.h>
#include <d3d9.h>
#include <string>
#include <vector>
#include <wrl/client.h>

#include "SwfWriter.h"

namespace gameswftest
{

struct Pixel
{
	int r, g, b;
};

// A windowed HAL device with a back buffer of the given size.
class TestDevice
{
public:
	TestDevice() = default;
	~TestDevice();
	bool Create(int width, int height);
	IDirect3DDevice9* Device() const { return m_device.Get(); }
	void Clear(D3DCOLOR color);
	// Reads the whole back buffer; Pixel(x, y) then answers from that copy.
	bool ReadBack();
	Pixel At(int x, int y) const;
	bool Save(const char* path) const;
	int Width() const { return m_width; }
	int Height() const { return m_height; }

private:
	HWND m_window = nullptr;
	Microsoft::WRL::ComPtr<IDirect3D9> m_d3d;
	Microsoft::WRL::ComPtr<IDirect3DDevice9> m_device;
	std::vector<uint32_t> m_pixels;
	int m_width = 0;
	int m_height = 0;
};

// Colours closer than the tolerance in every channel.
bool Near(const Pixel& p, int r, int g, int b, int tolerance = 3);
std::string Describe(const Pixel& p);

// A JPEG of one colour, size x size pixels, encoded by D3DX; empty on failure.
swftest::Bytes SolidJpeg(IDirect3DDevice9* device, D3DCOLOR colour, int size);

}	// namespace gameswftest
