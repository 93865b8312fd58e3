// Real drawing on a Direct3D 9 device: the back buffer is read back and its
// pixels checked.
#include <gtest/gtest.h>

#include "TestSupport.h"

using namespace swftest;
using namespace gameswftest;

namespace
{

const Rgba RED = { 255, 0, 0, 255 };
const Rgba BLUE = { 0, 0, 255, 255 };
const int STAGE_W = 400, STAGE_H = 300;	// pixels

class RenderTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		ResetHost();
		ASSERT_TRUE(m_device.Create(STAGE_W, STAGE_H));
		m_handler = gameswf::create_render_handler_d3d(m_device.Device());
		ASSERT_NE(m_handler, nullptr) << LogText();
		gameswf::set_render_handler(m_handler);
	}

	void TearDown() override
	{
		gameswf::set_render_handler(nullptr);
		delete m_handler;
	}

	// Clears to black, displays the movie in the viewport and reads the pixels back.
	void Draw(gameswf::root* movie, int x, int y, int w, int h)
	{
		movie->set_display_viewport(x, y, w, h);
		m_device.Clear(D3DCOLOR_XRGB(0, 0, 0));
		movie->display();
		ASSERT_TRUE(m_device.ReadBack());
	}

	Bytes Stage(const std::vector<Bytes>& tags)
	{
		std::vector<Bytes> all = { SetBackgroundColor(20, 40, 60) };
		all.insert(all.end(), tags.begin(), tags.end());
		all.push_back(ShowFrame());
		return Movie(all, false, 9, STAGE_W * 20, STAGE_H * 20);
	}

	TestDevice m_device;
	gameswf::render_handler* m_handler = nullptr;
};

// A red rectangle 100 x 50 pixels at (50, 50) in its own space.
Bytes RedRectangle(int id)
{
	ShapeBuilder shape;
	int fill = shape.AddFill(FillStyle::MakeSolid(RED));
	shape.Rectangle(1000, 1000, 3000, 2000, fill);
	return shape.Tag(id, 1000, 3000, 1000, 2000);
}

TEST_F(RenderTest, BackgroundAndRectangleWhereTheMatrixPutsIt)
{
	Matrix m = Matrix::Translate(2000, 1000);
	gameswf::gc_ptr<gameswf::root> movie = LoadMovie(Stage({ RedRectangle(1), PlaceObject2(1, 1, &m) }));
	ASSERT_TRUE(movie);
	Draw(movie.get(), 0, 0, STAGE_W, STAGE_H);
	EXPECT_TRUE(Near(m_device.At(5, 5), 20, 40, 60)) << Describe(m_device.At(5, 5));
	EXPECT_TRUE(Near(m_device.At(200, 125), 255, 0, 0)) << Describe(m_device.At(200, 125));
	EXPECT_TRUE(Near(m_device.At(152, 102), 255, 0, 0)) << Describe(m_device.At(152, 102));
	EXPECT_TRUE(Near(m_device.At(247, 147), 255, 0, 0)) << Describe(m_device.At(247, 147));
	EXPECT_TRUE(Near(m_device.At(100, 75), 20, 40, 60)) << "untransformed place " << Describe(m_device.At(100, 75));
	EXPECT_TRUE(Near(m_device.At(253, 125), 20, 40, 60)) << Describe(m_device.At(253, 125));
	EXPECT_TRUE(Near(m_device.At(200, 153), 20, 40, 60)) << Describe(m_device.At(200, 153));
}

}	// namespace
