// What the gameswf tests share: movies served from memory through the file
// opener (as the player serves its resources), the log lines the library
// writes, and a real Direct3D 9 device whose back buffer can be read back.
#pragma once

#include <windows.h>
#include <d3d9.h>
#include <string>
#include <vector>
#include <wrl/client.h>

#include "SwfWriter.h"
#include "gameswf/gameswf.h"

namespace gameswftest
{

struct LogLine
{
	bool error;
	std::string text;
};

// Installs the test callbacks; the files and log lines are forgotten.
void ResetHost();
// Serves these bytes under the name through the registered file opener.
void AddFile(const std::string& name, const swftest::Bytes& bytes);
// Loads bytes as a movie through the library, as the player loads its own.
gameswf::gc_ptr<gameswf::root> LoadMovie(const swftest::Bytes& bytes);
const std::vector<LogLine>& Log();
int CountLogLines(const std::string& fragment);
// Every log line, for failure messages.
std::string LogText();
// The display list of a movie.
std::vector<gameswf::display_item> Items(const gameswf::root* movie);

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

}	// namespace gameswftest
