// The product's own movie, resources/Veloran.swf, as the player gets it.
#include <gtest/gtest.h>

#include <set>
#include <stdio.h>

#include "TestSupport.h"

using namespace swftest;
using namespace gameswftest;

namespace
{

Bytes ReadProductMovie()
{
	Bytes bytes;
	FILE* file = fopen("Z:" VELORAN_SOURCE_DIR "/resources/Veloran.swf", "rb");
	if (!file) return bytes;
	uint8_t chunk[65536];
	size_t count;
	while ((count = fread(chunk, 1, sizeof(chunk), file)) > 0) bytes.insert(bytes.end(), chunk, chunk + count);
	fclose(file);
	return bytes;
}

class ProductMovieTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		ResetHost();
		m_bytes = ReadProductMovie();
		ASSERT_GT(m_bytes.size(), 1000u);
		m_movie = LoadMovie(m_bytes);
		ASSERT_TRUE(m_movie) << LogText();
	}

	Bytes m_bytes;
	gameswf::gc_ptr<gameswf::root> m_movie;
};

TEST_F(ProductMovieTest, IsACompressedVersion9MovieOfOneFrame)
{
	EXPECT_EQ(std::string(m_bytes.begin(), m_bytes.begin() + 3), "CWS");
	EXPECT_EQ(m_bytes[3], 9);
	EXPECT_EQ(m_movie->get_movie_version(), 9);
	EXPECT_FLOAT_EQ(m_movie->get_movie_width(), 1680);
	EXPECT_FLOAT_EQ(m_movie->get_movie_height(), 1050);
	EXPECT_FLOAT_EQ(m_movie->get_movie_fps(), 30);
	EXPECT_EQ(m_movie->get_frame_count(), 1);
	EXPECT_TRUE(Log().empty()) << LogText();	// nothing skipped
}

TEST_F(ProductMovieTest, AnimationLivesInSpritesOfDifferentLengths)
{
	std::vector<gameswf::display_item> items = Items(m_movie.get());
	std::set<int> lengths;
	int sprites = 0;
	for (const gameswf::display_item& item : items)
	{
		if (item.level == 0 && item.frame_count > 1)
		{
			++sprites;
			lengths.insert(item.frame_count);
		}
	}
	EXPECT_GE(sprites, 8);
	EXPECT_GE(lengths.size(), 6u);

	// One second later every sprite has moved on by 30 frames, looping at its length.
	std::vector<int> before;
	for (const gameswf::display_item& item : items)
	{
		if (item.level == 0) before.push_back(item.current_frame);
	}
	for (int i = 0; i < 25; ++i) m_movie->advance(0.04f);
	size_t k = 0;
	bool translucent = false;
	for (const gameswf::display_item& item : Items(m_movie.get()))
	{
		translucent = translucent || item.cx_mult[3] < 1.0f;
		if (item.level != 0) continue;
		if (item.frame_count > 1)
		{
			EXPECT_EQ(item.current_frame, (before[k] + 30) % item.frame_count) << "depth " << item.depth;
		}
		++k;
	}
	EXPECT_TRUE(translucent);
}

TEST_F(ProductMovieTest, DrawsAMovingNightScene)
{
	const int width = 640, height = 400;
	TestDevice device;
	ASSERT_TRUE(device.Create(width, height));
	gameswf::render_handler* handler = gameswf::create_render_handler_d3d(device.Device());
	ASSERT_NE(handler, nullptr);
	gameswf::set_render_handler(handler);
	m_movie->set_display_viewport(0, 0, width, height);

	auto Frame = [&](std::vector<Pixel>* pixels)
	{
		device.Clear(0);
		m_movie->display();
		ASSERT_TRUE(device.ReadBack());
		pixels->clear();
		for (int y = 0; y < height; y += 2)
		{
			for (int x = 0; x < width; x += 2) pixels->push_back(device.At(x, y));
		}
	};
	std::vector<Pixel> first, second;
	Frame(&first);
	for (int i = 0; i < 25; ++i) m_movie->advance(0.04f);
	Frame(&second);

	int changed = 0, lit = 0;
	double brightness = 0;
	for (size_t i = 0; i < first.size(); ++i)
	{
		const Pixel& a = first[i];
		const Pixel& b = second[i];
		changed += abs(a.r - b.r) + abs(a.g - b.g) + abs(a.b - b.b) > 6 ? 1 : 0;
		brightness += (a.r + a.g + a.b) / 3.0;
		lit += (a.r + a.g + a.b) / 3 > 8 ? 1 : 0;
	}
	brightness /= first.size();
	// A night: dark on the whole, but no black hole; and it moves.
	EXPECT_GT(brightness, 12);
	EXPECT_LT(brightness, 90);
	EXPECT_GT(lit, (int)first.size() * 6 / 10);
	EXPECT_GT(changed, 50);
	// The moon high on the right is the brightest thing.
	Pixel moon = device.At(1250 * width / 1680, 230 * height / 1050);
	EXPECT_GT(moon.r, 200) << Describe(moon);
	EXPECT_GT(moon.g, 200) << Describe(moon);
	// The sky above the left hills, stars and all, is a deep blue.
	double r = 0, g = 0, b = 0;
	int count = 0;
	for (int y = 0; y < height / 4; ++y)
	{
		for (int x = 0; x < width / 4; ++x, ++count)
		{
			Pixel p = device.At(x, y);
			r += p.r;
			g += p.g;
			b += p.b;
		}
	}
	r /= count;
	g /= count;
	b /= count;
	EXPECT_LT(r + g + b, 120) << r << " " << g << " " << b;
	EXPECT_GT(b, r + 10) << r << " " << g << " " << b;

	gameswf::set_render_handler(nullptr);
	delete handler;
}

}	// namespace
