#include "TestDevice.h"

#include "foundation/ComReference.h"
#include <d3dx9.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

using Microsoft::WRL::ComPtr;

namespace gameswftest
{

TestDevice::~TestDevice()
{
	m_device.Reset();
	m_d3d.Reset();
	if (m_window) DestroyWindow(m_window);
}

bool TestDevice::Create(int width, int height)
{
	WNDCLASSA wc = {};
	wc.lpfnWndProc = DefWindowProcA;
	wc.hInstance = GetModuleHandleA(nullptr);
	wc.lpszClassName = "gameswf test window";
	RegisterClassA(&wc);
	m_window = CreateWindowA(wc.lpszClassName, "gameswf test", WS_POPUP, 0, 0, width, height, nullptr, nullptr,
							 wc.hInstance, nullptr);
	if (!m_window) return false;
	AdoptReference(m_d3d, Direct3DCreate9(D3D_SDK_VERSION));
	if (!m_d3d) return false;
	D3DPRESENT_PARAMETERS pp = {};
	pp.BackBufferWidth = width;
	pp.BackBufferHeight = height;
	pp.BackBufferFormat = D3DFMT_X8R8G8B8;
	pp.BackBufferCount = 1;
	pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
	pp.hDeviceWindow = m_window;
	pp.Windowed = TRUE;
	pp.EnableAutoDepthStencil = TRUE;
	pp.AutoDepthStencilFormat = D3DFMT_D24S8;
	pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
	// Hardware vertex processing, as the player asks for where the adapter has it.
	if (FAILED(m_d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, m_window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp,
								   m_device.GetAddressOf())) &&
		FAILED(m_d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, m_window, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp,
								   m_device.GetAddressOf())))
	{
		return false;
	}
	m_width = width;
	m_height = height;
	return true;
}

void TestDevice::Clear(D3DCOLOR color)
{
	m_device->Clear(0, nullptr, D3DCLEAR_TARGET, color, 1.0f, 0);
}

bool TestDevice::ReadBack()
{
	ComPtr<IDirect3DSurface9> target, copy;
	D3DSURFACE_DESC desc;
	if (FAILED(m_device->GetRenderTarget(0, target.GetAddressOf())) || FAILED(target->GetDesc(&desc))) return false;
	if (FAILED(m_device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM,
													 copy.GetAddressOf(), nullptr)) ||
		FAILED(m_device->GetRenderTargetData(target.Get(), copy.Get())))
	{
		return false;
	}
	D3DLOCKED_RECT locked;
	if (FAILED(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY))) return false;
	m_pixels.resize((size_t)desc.Width * desc.Height);
	for (UINT y = 0; y < desc.Height; ++y)
	{
		memcpy(&m_pixels[(size_t)y * desc.Width], (const uint8_t*)locked.pBits + (size_t)y * locked.Pitch, desc.Width * 4);
	}
	copy->UnlockRect();
	return true;
}

Pixel TestDevice::At(int x, int y) const
{
	uint32_t v = m_pixels.at((size_t)y * m_width + x);
	return Pixel{ (int)((v >> 16) & 0xFF), (int)((v >> 8) & 0xFF), (int)(v & 0xFF) };
}

bool TestDevice::Save(const char* path) const
{
	ComPtr<IDirect3DSurface9> target;
	if (FAILED(m_device->GetRenderTarget(0, target.GetAddressOf()))) return false;
	return SUCCEEDED(D3DXSaveSurfaceToFileA(path, D3DXIFF_PNG, target.Get(), nullptr, nullptr));
}

bool Near(const Pixel& p, int r, int g, int b, int tolerance)
{
	return abs(p.r - r) <= tolerance && abs(p.g - g) <= tolerance && abs(p.b - b) <= tolerance;
}

std::string Describe(const Pixel& p)
{
	char text[64];
	snprintf(text, sizeof(text), "(%d, %d, %d)", p.r, p.g, p.b);
	return text;
}

swftest::Bytes SolidJpeg(IDirect3DDevice9* device, D3DCOLOR colour, int size)
{
	ComPtr<IDirect3DSurface9> surface;
	ComPtr<ID3DXBuffer> buffer;
	if (FAILED(device->CreateOffscreenPlainSurface(size, size, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, surface.GetAddressOf(), nullptr)))
	{
		return swftest::Bytes();
	}
	D3DLOCKED_RECT locked;
	surface->LockRect(&locked, nullptr, 0);
	for (int y = 0; y < size; ++y)
	{
		for (int x = 0; x < size; ++x) ((D3DCOLOR*)((uint8_t*)locked.pBits + y * locked.Pitch))[x] = colour;
	}
	surface->UnlockRect();
	if (FAILED(D3DXSaveSurfaceToFileInMemory(buffer.GetAddressOf(), D3DXIFF_JPG, surface.Get(), nullptr, nullptr))) return swftest::Bytes();
	const uint8_t* bytes = (const uint8_t*)buffer->GetBufferPointer();
	return swftest::Bytes(bytes, bytes + buffer->GetBufferSize());
}

}	// namespace gameswftest
