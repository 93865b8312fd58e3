// Renders a movie through libgameswf.dll and saves frames as PNG files, to look
// at what the movie shows:
//   "Veloran Screensaver.exe" movie.swf out-folder width height seconds...
// The movie plays from its start in steps of 1/25 s, as the player plays it;
// at each given time the frame is saved as out-folder/frame-<ms>.png.
// With "bench" in place of the times it plays 250 frames and prints the time
// each step took.
#include <windows.h>
#include <d3d9.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <vector>

#include "../TestSupport.h"

namespace
{

void PrintLog(bool error, const char* text)
{
	fprintf(error ? stderr : stdout, "%s", text);
}

}	// namespace

int main(int argc, char** argv)
{
	if (argc < 6)
	{
		fprintf(stderr, "usage: %s movie.swf out-folder width height (seconds... | bench)\n", argv[0]);
		return 2;
	}
	int width = atoi(argv[3]);
	int height = atoi(argv[4]);

	gameswftest::TestDevice testDevice;
	if (!testDevice.Create(width, height))
	{
		fprintf(stderr, "no Direct3D device\n");
		return 1;
	}
	IDirect3DDevice9* device = testDevice.Device();

	gameswf::register_log_callback(PrintLog);
	gameswf::render_handler* handler = gameswf::create_render_handler_d3d(device);
	gameswf::set_render_handler(handler);
	gameswf::player player;
	gameswf::gc_ptr<gameswf::root> movie = player.load_file(argv[1]);
	if (!movie) return 1;

	// The player's rule: fill the height and cut the left, or fill the width and centre.
	float w = (float)width, h = (float)height;
	int vx, vy, vw, vh;
	if (w / h < 1.6f)
	{
		vw = (int)(h * 1.6f);
		vh = height;
		vx = width - vw;
		vy = 0;
	}
	else
	{
		vw = width;
		vh = (int)(w / 1.6f);
		vx = 0;
		vy = -((vh - height) / 2);
	}
	movie->set_display_viewport(vx, vy, vw, vh);

	LARGE_INTEGER frequency, start, end;
	QueryPerformanceFrequency(&frequency);
	if (strcmp(argv[5], "bench") == 0)
	{
		// Plays 250 frames as the player does (advance, clear, display, present)
		// and prints the wall and CPU time of each step.
		double times[4] = { 0, 0, 0, 0 };
		const int frames = 250;
		FILETIME created, exited, kernel0, user0, kernel1, user1;
		GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel0, &user0);
		for (int i = 0; i < frames; ++i)
		{
			LARGE_INTEGER t0, t1, t2, t3, t4;
			QueryPerformanceCounter(&t0);
			movie->advance(0.04f);
			QueryPerformanceCounter(&t1);
			device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
			QueryPerformanceCounter(&t2);
			movie->display();
			QueryPerformanceCounter(&t3);
			device->Present(nullptr, nullptr, nullptr, nullptr);
			QueryPerformanceCounter(&t4);
			times[0] += (double)(t1.QuadPart - t0.QuadPart) / frequency.QuadPart;
			times[1] += (double)(t2.QuadPart - t1.QuadPart) / frequency.QuadPart;
			times[2] += (double)(t3.QuadPart - t2.QuadPart) / frequency.QuadPart;
			times[3] += (double)(t4.QuadPart - t3.QuadPart) / frequency.QuadPart;
		}
		GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel1, &user1);
		auto seconds = [](const FILETIME& a, const FILETIME& b)
		{
			ULARGE_INTEGER x, y;
			x.LowPart = a.dwLowDateTime; x.HighPart = a.dwHighDateTime;
			y.LowPart = b.dwLowDateTime; y.HighPart = b.dwHighDateTime;
			return (double)(y.QuadPart - x.QuadPart) / 1e7;
		};
		printf("per frame: advance %.2f ms, clear %.2f ms, display %.2f ms, present %.2f ms; cpu %.2f ms\n",
			   times[0] * 1000 / frames, times[1] * 1000 / frames, times[2] * 1000 / frames, times[3] * 1000 / frames,
			   (seconds(user0, user1) + seconds(kernel0, kernel1)) * 1000 / frames);
		movie = nullptr;
		gameswf::set_render_handler(nullptr);
		delete handler;
		return 0;
	}

	double now = 0;
	QueryPerformanceFrequency(&frequency);
	double display_seconds = 0;
	int displays = 0;
	for (int i = 5; i < argc; ++i)
	{
		double until = atof(argv[i]);
		while (now + 0.04 <= until + 1e-9)
		{
			movie->advance(0.04f);
			now += 0.04;
		}
		device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
		QueryPerformanceCounter(&start);
		movie->display();
		QueryPerformanceCounter(&end);
		display_seconds += (double)(end.QuadPart - start.QuadPart) / frequency.QuadPart;
		++displays;
		char path[MAX_PATH];
		snprintf(path, sizeof(path), "%s\\frame-%05d.png", argv[2], (int)(until * 1000 + 0.5));
		if (!testDevice.Save(path))
		{
			fprintf(stderr, "can't save %s\n", path);
			return 1;
		}
		printf("%s\n", path);
	}
	printf("display: %.2f ms on average\n", displays ? display_seconds * 1000 / displays : 0.0);
	movie = nullptr;
	gameswf::set_render_handler(nullptr);
	delete handler;
	return 0;
}
