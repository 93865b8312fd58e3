// The real player with movies of our own making as "Veloran.swf" in its current
// folder: hostile ones that once kept it loading for minutes or ended it, and
// one with the older JPEG form. Watched from outside: its window, its log, its
// memory, the screen and its exit code.
#include "DriverSupport.h"
#include "HostileMovies.h"
#include "TestDevice.h"

#include <windows.h>
#include <psapi.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

using namespace swftest;

namespace
{

const char kWindowClass[] = "Direct3D Window";
const char kProductKey[] = "Software\\Merrowgate\\Veloran Screensaver";
const char kScreensaverMutex[] = "Merrowgate Screensaver mutex";
const char kFailedLine[] = "FAILED to load movie: Veloran.swf\n";
const char kLoopLine[] = "Register power setting notifications SUCCESSFUL\n";
// Wine and a software-rendered device start slowly on a busy machine.
const DWORD kStartTimeout = 120000;
// From the window to the end of the load: the budget ends a hostile load in a
// few seconds; before it, these movies took minutes or ended the player.
const DWORD kLoadTimeout = 60000;
const DWORD kExitTimeout = 30000;
// What the player may hold at its peak: the movie's budget (256 MB) and the
// player itself under Wine with a software device.
const SIZE_T kPeakMemory = 768u * 1024 * 1024;

std::string PlayerExe() { return driver::ToWindowsPath(VELORAN_PLAYER_EXE); }

const char* const kSettings[] = { "DisableOnMouseActivate", "Stopped", "CurMonitor", "ModeFormat", "UseDesktopRes",
								  "ShowBlackScreens" };

class PlayerWithMovie : public testing::Test
{
protected:
	void SetUp() override
	{
		ASSERT_FALSE(driver::NamedMutexExists(kScreensaverMutex)) << "a player from an earlier test still runs";
		char temp[MAX_PATH], name[MAX_PATH];
		GetTempPathA(MAX_PATH, temp);
		GetTempFileNameA(temp, "vel", 0, name);
		DeleteFileA(name);
		CreateDirectoryA(name, nullptr);
		m_folder = name;
		DeleteFileA(driver::PlayerLogPath().c_str());
		for (const char* setting : kSettings) driver::DeleteRegistryValue(HKEY_LOCAL_MACHINE, kProductKey, setting);
	}

	void TearDown() override
	{
		m_player.Kill();
		DeleteFileA(MoviePath().c_str());
		RemoveDirectoryA(m_folder.c_str());
	}

	std::string MoviePath() const { return m_folder + "\\Veloran.swf"; }

	bool WriteMovie(const Bytes& movie) const
	{
		FILE* file = fopen(MoviePath().c_str(), "wb");
		if (file == nullptr) return false;
		bool ok = fwrite(movie.data(), 1, movie.size(), file) == movie.size();
		return fclose(file) == 0 && ok;
	}

	HWND Start()
	{
		if (!m_player.Start(PlayerExe(), std::string(), m_folder))
		{
			ADD_FAILURE() << "cannot start " << PlayerExe();
			return nullptr;
		}
		HWND window = driver::WaitForTopWindow(kWindowClass, kStartTimeout, m_player.Id());
		EXPECT_NE(nullptr, window) << "no player window";
		return window;
	}

	// The most memory the player has held so far; 0 when it cannot be read.
	SIZE_T PeakMemory() const
	{
		PROCESS_MEMORY_COUNTERS counters = {};
		counters.cb = sizeof(counters);
		if (!GetProcessMemoryInfo(m_player.Handle(), &counters, sizeof(counters))) return 0;
		return counters.PeakWorkingSetSize;
	}

	DWORD EndWithAKey(HWND window)
	{
		driver::PostKey(window, VK_SPACE);
		DWORD code = 0xFFFFFFFF;
		m_player.WaitForExit(kExitTimeout, code);
		return code;
	}

	std::string m_folder;
	driver::Process m_player;
};

struct HostileCase
{
	const char* name;
	std::function<Bytes()> make;
};

void PrintTo(const HostileCase& c, std::ostream* os)
{
	*os << c.name;
}

class HostileMovie : public PlayerWithMovie, public testing::WithParamInterface<HostileCase>
{
};

// The movie fails to load within its budget: one log line, the logo stays up,
// the frame loop runs and a key ends the player.
TEST_P(HostileMovie, FailsToLoadAndAKeyEndsThePlayer)
{
	ASSERT_TRUE(WriteMovie(GetParam().make()));
	HWND window = Start();
	ASSERT_NE(nullptr, window);
	const DWORD windowUp = GetTickCount();
	EXPECT_TRUE(driver::WaitForPlayerLog(kFailedLine, kLoadTimeout)) << driver::ReadPlayerLog();
	EXPECT_TRUE(driver::WaitForPlayerLog(kLoopLine, kLoadTimeout)) << driver::ReadPlayerLog();
	const DWORD loadMs = GetTickCount() - windowUp;
	const SIZE_T peak = PeakMemory();
	ASSERT_GT(peak, 0u) << "the player's memory cannot be read";
	EXPECT_LT(peak, kPeakMemory) << "peak working set " << (peak >> 20) << " MB";
	std::printf("%s: load ended %lu ms after the window came up, peak working set %lu MB\n", GetParam().name,
				(unsigned long)loadMs, (unsigned long)(peak >> 20));

	const std::string log = driver::ReadPlayerLog();
	EXPECT_EQ(log.find(kFailedLine), log.rfind(kFailedLine)) << "one line:\n" << log;
	EXPECT_TRUE(m_player.IsRunning());
	const DWORD keyAt = GetTickCount();
	EXPECT_EQ(0u, EndWithAKey(window));
	EXPECT_LT(GetTickCount() - keyAt, 10000u) << "the key is answered promptly";
}

INSTANTIATE_TEST_SUITE_P(Movies, HostileMovie, testing::Values(
	HostileCase{ "many edges in one shape", ManyEdgesMovie },
	HostileCase{ "many wide-stroke shapes", WideStrokesMovie },
	HostileCase{ "many large bitmaps", LargeBitmapsMovie }),
	[](const testing::TestParamInfo<HostileCase>& info)
	{
		std::string name;
		for (const char* c = info.param.name; *c; ++c) name += isalnum((unsigned char)*c) ? *c : '_';
		return name;
	});

// A stage-filling bitmap from a DefineBitsJPEG3 record with the end-of-image
// and start-of-image markers that older encoders put before the image.
TEST_F(PlayerWithMovie, JpegWithTheOlderPrefixLoadsAndDraws)
{
	gameswftest::TestDevice device;
	ASSERT_TRUE(device.Create(64, 64));
	Bytes jpeg = gameswftest::SolidJpeg(device.Device(), D3DCOLOR_XRGB(200, 80, 40), 16);
	ASSERT_GT(jpeg.size(), 100u);
	const int stageWidth = 1680 * 20, stageHeight = 1050 * 20;
	ShapeBuilder shape;
	// 16 pixels of bitmap stretched over the whole stage.
	shape.Rectangle(0, 0, stageWidth, stageHeight,
					shape.AddFill(FillStyle::MakeBitmap(1, Matrix::Scale(stageWidth / 16.0f, stageHeight / 16.0f), 0x41)));
	Bytes movie = Movie({ SetBackgroundColor(0, 0, 255),
						  DefineBitsJpeg3(1, Concat({ Bytes{ 0xFF, 0xD9, 0xFF, 0xD8 }, jpeg }), Bytes(16 * 16, 255)),
						  shape.Tag(2, 0, stageWidth, 0, stageHeight), PlaceObject2(1, 2, nullptr), ShowFrame() },
						true, 9, stageWidth, stageHeight);
	ASSERT_TRUE(WriteMovie(movie));

	HWND window = Start();
	ASSERT_NE(nullptr, window);
	ASSERT_TRUE(driver::WaitForPlayerLog(kLoopLine, kLoadTimeout)) << driver::ReadPlayerLog();
	EXPECT_EQ(std::string::npos, driver::ReadPlayerLog().find(kFailedLine)) << driver::ReadPlayerLog();
	// The picture fills the height of the 1280 x 1024 screen; the movie draws
	// in software, so its first frames may take a while.
	auto isPicture = [](uint32_t p)
	{
		return abs((int)((p >> 16) & 0xFF) - 200) <= 16 && abs((int)((p >> 8) & 0xFF) - 80) <= 16 &&
			   abs((int)(p & 0xFF) - 40) <= 16;
	};
	driver::ScreenImage screen;
	uint32_t centre = 0;
	const DWORD start = GetTickCount();
	do
	{
		Sleep(250);
		if (driver::CaptureScreen(screen)) centre = screen.At(screen.width / 2, screen.height / 2);
	} while (!isPicture(centre) && GetTickCount() - start < 10000);
	EXPECT_TRUE(isPicture(centre)) << "the screen's centre shows " << std::hex << centre;
	EXPECT_EQ(0u, EndWithAKey(window));
}

}	// namespace
