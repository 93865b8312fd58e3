// Real drawing on a Direct3D 9 device: the back buffer is read back and its
// pixels checked.
#include <gtest/gtest.h>

#include <d3dx9.h>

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

// The stage is scaled into the viewport by the vertex transform, also when the
// viewport starts left of the target and is larger than it.
struct ViewportCase
{
	int x, y, w, h;
};

class ViewportTest : public RenderTest, public ::testing::WithParamInterface<ViewportCase>
{
};

TEST_P(ViewportTest, StageIsScaledIntoTheViewport)
{
	const ViewportCase& v = GetParam();
	Matrix m = Matrix::Translate(2000, 1000);	// the rectangle covers stage pixels 150..250 x 100..150
	gameswf::gc_ptr<gameswf::root> movie = LoadMovie(Stage({ RedRectangle(1), PlaceObject2(1, 1, &m) }));
	ASSERT_TRUE(movie);
	Draw(movie.get(), v.x, v.y, v.w, v.h);
	float sx = (float)v.w / STAGE_W, sy = (float)v.h / STAGE_H;
	auto Expected = [&](int px, int py)
	{
		// Where the target pixel's centre falls on the stage.
		float stageX = (px + 0.5f - v.x) / sx, stageY = (py + 0.5f - v.y) / sy;
		if (stageX < 0 || stageY < 0 || stageX >= STAGE_W || stageY >= STAGE_H) return Pixel{ 0, 0, 0 };
		if (stageX >= 150 && stageX < 250 && stageY >= 100 && stageY < 150) return Pixel{ 255, 0, 0 };
		return Pixel{ 20, 40, 60 };
	};
	int checked = 0;
	for (int py = 1; py < STAGE_H; py += 7)
	{
		for (int px = 1; px < STAGE_W; px += 7)
		{
			Pixel want = Expected(px, py);
			// Pixels within two of an edge may be blended by the soft edge.
			bool nearEdge = false;
			for (int dy = -2; dy <= 2 && !nearEdge; ++dy)
			{
				for (int dx = -2; dx <= 2 && !nearEdge; ++dx)
				{
					Pixel other = Expected(px + dx, py + dy);
					nearEdge = other.r != want.r || other.g != want.g || other.b != want.b;
				}
			}
			if (nearEdge) continue;
			Pixel got = m_device.At(px, py);
			EXPECT_TRUE(Near(got, want.r, want.g, want.b)) << "(" << px << ", " << py << ") " << Describe(got)
														   << " wanted " << Describe(want);
			++checked;
		}
	}
	EXPECT_GT(checked, 1000);
}

INSTANTIATE_TEST_SUITE_P(Viewports, ViewportTest, ::testing::Values(
	ViewportCase{ 0, 0, STAGE_W, STAGE_H },
	ViewportCase{ -200, 0, 800, 600 },		// twice the size, cut on the left
	ViewportCase{ -300, -150, 1000, 750 },
	ViewportCase{ 50, 30, 200, 150 },		// letterboxed: the rest stays as cleared
	ViewportCase{ 0, -60, 400, 420 },
	ViewportCase{ 100, 0, 600, 300 }));	// running off the right edge

TEST_F(RenderTest, LinearGradientRunsLeftToRight)
{
	ShapeBuilder shape;
	int fill = shape.AddFill(FillStyle::MakeLinear(0, 8000, { { 0, RED }, { 255, BLUE } }));
	shape.Rectangle(0, 0, 8000, 6000, fill);
	gameswf::gc_ptr<gameswf::root> movie = LoadMovie(Stage({ shape.Tag(1, 0, 8000, 0, 6000), PlaceObject2(1, 1, nullptr) }));
	ASSERT_TRUE(movie);
	Draw(movie.get(), 0, 0, STAGE_W, STAGE_H);
	int previousRed = 256;
	for (int x = 5; x < STAGE_W; x += 30)
	{
		Pixel p = m_device.At(x, 150);
		EXPECT_LE(p.r, previousRed) << "x " << x;	// red falls
		EXPECT_NEAR(p.r + p.b, 255, 6) << "x " << x;	// as blue rises
		previousRed = p.r;
	}
	EXPECT_TRUE(Near(m_device.At(2, 150), 255, 0, 0, 6)) << Describe(m_device.At(2, 150));
	EXPECT_TRUE(Near(m_device.At(STAGE_W - 3, 150), 0, 0, 255, 6)) << Describe(m_device.At(STAGE_W - 3, 150));
	EXPECT_TRUE(Near(m_device.At(200, 20), 128, 0, 127, 6)) << Describe(m_device.At(200, 20));
}

TEST_F(RenderTest, RadialGradientRunsFromTheCentreOut)
{
	ShapeBuilder shape;
	FillStyle radial;
	radial.kind = FillStyle::Radial;
	radial.stops = { { 0, RED }, { 255, BLUE } };
	float scale = 2000.0f / 16384;	// radius 100 pixels
	radial.matrix = Matrix::Scale(scale, scale, 4000, 3000);
	int fill = shape.AddFill(radial);
	shape.Rectangle(0, 0, 8000, 6000, fill);
	gameswf::gc_ptr<gameswf::root> movie = LoadMovie(Stage({ shape.Tag(1, 0, 8000, 0, 6000), PlaceObject2(1, 1, nullptr) }));
	ASSERT_TRUE(movie);
	Draw(movie.get(), 0, 0, STAGE_W, STAGE_H);
	EXPECT_TRUE(Near(m_device.At(200, 150), 255, 0, 0, 8)) << Describe(m_device.At(200, 150));
	EXPECT_TRUE(Near(m_device.At(250, 150), 128, 0, 127, 12)) << Describe(m_device.At(250, 150));
	EXPECT_TRUE(Near(m_device.At(200, 200), 128, 0, 127, 12)) << Describe(m_device.At(200, 200));
	EXPECT_TRUE(Near(m_device.At(320, 150), 0, 0, 255, 8)) << Describe(m_device.At(320, 150));
	EXPECT_TRUE(Near(m_device.At(10, 10), 0, 0, 255, 8)) << Describe(m_device.At(10, 10));
}

// Even-odd per fill style: a square inside a square of the same fill is a hole;
// a curved outline is filled inside and not outside.
TEST_F(RenderTest, HolesAndCurvesFollowTheFillRule)
{
	ShapeBuilder shape;
	int fill = shape.AddFill(FillStyle::MakeSolid(RED));
	shape.Rectangle(1000, 1000, 5000, 5000, fill);
	shape.Rectangle(2000, 2000, 4000, 4000, fill);
	shape.MoveTo(7000, 1000, 0, fill, 0);	// a circle of radius 40 pixels around (310, 50)
	shape.CurveTo(7000, 1800, 6200, 1800);
	shape.CurveTo(5400, 1800, 5400, 1000);
	shape.CurveTo(5400, 200, 6200, 200);
	shape.CurveTo(7000, 200, 7000, 1000);
	gameswf::gc_ptr<gameswf::root> movie = LoadMovie(Stage({ shape.Tag(1, 1000, 7000, 200, 5000), PlaceObject2(1, 1, nullptr) }));
	ASSERT_TRUE(movie);
	Draw(movie.get(), 0, 0, STAGE_W, STAGE_H);
	EXPECT_TRUE(Near(m_device.At(75, 150), 255, 0, 0)) << Describe(m_device.At(75, 150));
	EXPECT_TRUE(Near(m_device.At(150, 150), 20, 40, 60)) << "hole " << Describe(m_device.At(150, 150));
	EXPECT_TRUE(Near(m_device.At(150, 225), 255, 0, 0)) << Describe(m_device.At(150, 225));
	EXPECT_TRUE(Near(m_device.At(310, 50), 255, 0, 0)) << Describe(m_device.At(310, 50));
	EXPECT_TRUE(Near(m_device.At(310, 14), 255, 0, 0)) << Describe(m_device.At(310, 14));
	EXPECT_TRUE(Near(m_device.At(340, 78), 255, 0, 0)) << Describe(m_device.At(340, 78));
	EXPECT_TRUE(Near(m_device.At(273, 13), 20, 40, 60)) << "corner of the circle's box " << Describe(m_device.At(273, 13));
	EXPECT_TRUE(Near(m_device.At(346, 86), 20, 40, 60)) << Describe(m_device.At(346, 86));
}

// Edges are soft: the pixel column just outside the fill is partly covered,
// the next one not at all, and the fill inside is full.
TEST_F(RenderTest, EdgesAreSoftenedOutwards)
{
	Matrix m = Matrix::Translate(2000, 1000);
	gameswf::gc_ptr<gameswf::root> movie = LoadMovie(Stage({ RedRectangle(1), PlaceObject2(1, 1, &m) }));
	ASSERT_TRUE(movie);
	Draw(movie.get(), 0, 0, STAGE_W, STAGE_H);
	EXPECT_TRUE(Near(m_device.At(249, 125), 255, 0, 0)) << Describe(m_device.At(249, 125));
	Pixel rim = m_device.At(250, 125);
	EXPECT_GT(rim.r, 40) << Describe(rim);
	EXPECT_LT(rim.r, 220) << Describe(rim);
	EXPECT_TRUE(Near(m_device.At(252, 125), 20, 40, 60)) << Describe(m_device.At(252, 125));
}

struct BlendCase
{
	const char* name;
	float mult[4];
	int add[4];
	int blendMode;	// 0: PlaceObject2
	Pixel expected;
};

void PrintTo(const BlendCase& c, std::ostream* os)
{
	*os << c.name;
}

class ColourTest : public RenderTest, public ::testing::WithParamInterface<BlendCase>
{
};

TEST_P(ColourTest, ColourTransformAndBlendReachThePixels)
{
	const BlendCase& c = GetParam();
	ColorTransform cx;
	for (int i = 0; i < 4; ++i)
	{
		cx.mult[i] = c.mult[i];
		cx.add[i] = c.add[i];
	}
	Matrix m = Matrix::Translate(2000, 1000);
	Bytes place = c.blendMode ? PlaceObject3(1, 1, &m, c.blendMode) : PlaceObject2(1, 1, &m, &cx);
	gameswf::gc_ptr<gameswf::root> movie = LoadMovie(Stage({ RedRectangle(1), place }));
	ASSERT_TRUE(movie);
	Draw(movie.get(), 0, 0, STAGE_W, STAGE_H);
	Pixel got = m_device.At(200, 125);
	EXPECT_TRUE(Near(got, c.expected.r, c.expected.g, c.expected.b, 4)) << Describe(got);
}

INSTANTIATE_TEST_SUITE_P(Colours, ColourTest, ::testing::Values(
	BlendCase{ "plain", { 1, 1, 1, 1 }, { 0, 0, 0, 0 }, 0, { 255, 0, 0 } },
	BlendCase{ "multiplied and added", { 0.5f, 1, 1, 1 }, { 0, 100, 30, 0 }, 0, { 128, 100, 30 } },
	BlendCase{ "half transparent", { 1, 1, 1, 0.5f }, { 0, 0, 0, 0 }, 0, { 138, 20, 30 } },	// over (20, 40, 60)
	BlendCase{ "alpha added", { 1, 1, 1, 0 }, { 0, 0, 0, 64 }, 0, { 79, 30, 45 } },
	BlendCase{ "additive blend", { 1, 1, 1, 1 }, { 0, 0, 0, 0 }, 8, { 255, 40, 60 } }));

TEST_F(RenderTest, HiddenObjectsAndInvisibleTransformsDrawNothing)
{
	Matrix m = Matrix::Translate(2000, 1000);
	ColorTransform gone;
	gone.mult[3] = 0;
	gameswf::gc_ptr<gameswf::root> movie = LoadMovie(Stage({ RedRectangle(1), PlaceObject3(1, 1, &m, 0, false),
															 PlaceObject2(2, 1, nullptr, &gone) }));
	ASSERT_TRUE(movie);
	Draw(movie.get(), 0, 0, STAGE_W, STAGE_H);
	EXPECT_TRUE(Near(m_device.At(200, 125), 20, 40, 60)) << Describe(m_device.At(200, 125));
	EXPECT_TRUE(Near(m_device.At(100, 75), 20, 40, 60)) << Describe(m_device.At(100, 75));
}

// A 2 x 2 bitmap stretched over 200 x 200 pixels without smoothing.
Bytes BitmapMovieTags(std::vector<Bytes>* tags, const Bytes& bitmap, int bitmapSize)
{
	ShapeBuilder shape;
	float scale = 4000.0f / bitmapSize;
	int fill = shape.AddFill(FillStyle::MakeBitmap(1, Matrix::Scale(scale, scale, 1000, 1000), 0x43));
	shape.Rectangle(1000, 1000, 5000, 5000, fill);
	tags->push_back(bitmap);
	tags->push_back(shape.Tag(2, 1000, 5000, 1000, 5000));
	tags->push_back(PlaceObject2(1, 2, nullptr));
	return Bytes();
}

TEST_F(RenderTest, LosslessBitmapFill)
{
	std::vector<Rgba> pixels = { { 255, 0, 0, 255 }, { 0, 255, 0, 255 }, { 0, 0, 255, 255 }, { 255, 255, 255, 128 } };
	std::vector<Bytes> tags;
	BitmapMovieTags(&tags, DefineBitsLossless2(1, 2, 2, pixels), 2);
	gameswf::gc_ptr<gameswf::root> movie = LoadMovie(Stage(tags));
	ASSERT_TRUE(movie) << LogText();
	Draw(movie.get(), 0, 0, STAGE_W, STAGE_H);
	EXPECT_TRUE(Near(m_device.At(100, 100), 255, 0, 0)) << Describe(m_device.At(100, 100));
	EXPECT_TRUE(Near(m_device.At(200, 100), 0, 255, 0)) << Describe(m_device.At(200, 100));
	EXPECT_TRUE(Near(m_device.At(100, 200), 0, 0, 255)) << Describe(m_device.At(100, 200));
	EXPECT_TRUE(Near(m_device.At(200, 200), 138, 148, 158)) << "half-transparent white " << Describe(m_device.At(200, 200));
}

TEST_F(RenderTest, JpegBitmapFill)
{
	Bytes jpeg = SolidJpeg(m_device.Device(), D3DCOLOR_XRGB(200, 80, 40), 16);
	ASSERT_GT(jpeg.size(), 100u);
	ASSERT_EQ(jpeg[0], 0xFF);
	ASSERT_EQ(jpeg[1], 0xD8);
	std::vector<Bytes> tags;
	BitmapMovieTags(&tags, DefineBitsJpeg2(1, jpeg), 16);
	gameswf::gc_ptr<gameswf::root> movie = LoadMovie(Stage(tags));
	ASSERT_TRUE(movie) << LogText();
	Draw(movie.get(), 0, 0, STAGE_W, STAGE_H);
	EXPECT_TRUE(Near(m_device.At(150, 150), 200, 80, 40, 10)) << Describe(m_device.At(150, 150));
	EXPECT_TRUE(Near(m_device.At(20, 20), 20, 40, 60)) << Describe(m_device.At(20, 20));
}

// With or without the end-of-image and start-of-image markers that older
// encoders put before the image.
class JpegAlphaTest : public RenderTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(JpegAlphaTest, JpegWithItsOwnAlphaPlane)
{
	Bytes jpeg = SolidJpeg(m_device.Device(), D3DCOLOR_XRGB(240, 240, 240), 16);
	ASSERT_GT(jpeg.size(), 100u);
	if (GetParam()) jpeg = Concat({ Bytes{ 0xFF, 0xD9, 0xFF, 0xD8 }, jpeg });
	Bytes alpha(16 * 16, 128);
	for (int i = 0; i < 16 * 8; ++i) alpha[i] = 255;	// the upper half opaque
	std::vector<Bytes> tags;
	BitmapMovieTags(&tags, DefineBitsJpeg3(1, jpeg, alpha), 16);
	gameswf::gc_ptr<gameswf::root> movie = LoadMovie(Stage(tags));
	ASSERT_TRUE(movie) << LogText();
	Draw(movie.get(), 0, 0, STAGE_W, STAGE_H);
	EXPECT_TRUE(Near(m_device.At(150, 80), 240, 240, 240, 10)) << Describe(m_device.At(150, 80));
	EXPECT_TRUE(Near(m_device.At(150, 220), 130, 140, 150, 10)) << "half over the background " << Describe(m_device.At(150, 220));
}

INSTANTIATE_TEST_SUITE_P(Prefixes, JpegAlphaTest, ::testing::Bool(),
						 [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "OlderPrefix" : "Plain"; });

// Every version of DefineShape draws the same rectangle; a thick line of each
// version of line style draws across it.
class ShapeVersionTest : public RenderTest, public ::testing::WithParamInterface<int>
{
};

TEST_P(ShapeVersionTest, FillAndLineOfEachVersion)
{
	int version = GetParam();
	ShapeBuilder shape(version);
	int fill = shape.AddFill(FillStyle::MakeSolid({ 250, 200, 0, 255 }));
	int line = shape.AddLine(200, { 0, 120, 250, 255 });	// 10 pixels wide
	shape.Rectangle(1000, 1000, 5000, 4000, fill);
	shape.MoveTo(1000, 5000, 0, 0, line);
	shape.LineTo(7000, 5000);
	gameswf::gc_ptr<gameswf::root> movie = LoadMovie(Stage({ shape.Tag(1, 900, 7100, 900, 5100), PlaceObject2(1, 1, nullptr) }));
	ASSERT_TRUE(movie) << LogText();
	Draw(movie.get(), 0, 0, STAGE_W, STAGE_H);
	EXPECT_TRUE(Near(m_device.At(150, 120), 250, 200, 0)) << Describe(m_device.At(150, 120));
	EXPECT_TRUE(Near(m_device.At(200, 250), 0, 120, 250)) << Describe(m_device.At(200, 250));
	EXPECT_TRUE(Near(m_device.At(200, 253), 0, 120, 250)) << Describe(m_device.At(200, 253));
	EXPECT_TRUE(Near(m_device.At(200, 258), 20, 40, 60)) << Describe(m_device.At(200, 258));
	EXPECT_TRUE(Near(m_device.At(200, 242), 20, 40, 60)) << Describe(m_device.At(200, 242));
	EXPECT_TRUE(Near(m_device.At(300, 150), 20, 40, 60)) << Describe(m_device.At(300, 150));
}

INSTANTIATE_TEST_SUITE_P(Versions, ShapeVersionTest, ::testing::Values(1, 2, 3, 4));

// Whatever state the host left on the device, the movie draws the same.
TEST_F(RenderTest, DrawsTheSameWhateverStatesTheHostLeft)
{
	Matrix m = Matrix::Translate(2000, 1000);
	gameswf::gc_ptr<gameswf::root> movie = LoadMovie(Stage({ RedRectangle(1), PlaceObject2(1, 1, &m) }));
	ASSERT_TRUE(movie);
	IDirect3DDevice9* d = m_device.Device();
	d->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
	d->SetRenderState(D3DRS_ZFUNC, D3DCMP_NEVER);
	d->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
	d->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
	d->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_NEVER);
	d->SetRenderState(D3DRS_STENCILENABLE, TRUE);
	d->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_NEVER);
	d->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
	RECT scissor = { 0, 0, 10, 10 };
	d->SetScissorRect(&scissor);
	d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ZERO);
	d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
	d->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
	d->SetRenderState(D3DRS_FILLMODE, D3DFILL_WIREFRAME);
	d->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_BORDER);
	d->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
	D3DVIEWPORT9 small = { 0, 0, 20, 20, 0, 1 };
	d->SetViewport(&small);
	movie->set_display_viewport(0, 0, STAGE_W, STAGE_H);
	m_device.Clear(D3DCOLOR_XRGB(0, 0, 0));	// clears inside the host's small viewport only
	d->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
	d->SetRenderState(D3DRS_SCISSORTESTENABLE, FALSE);
	d->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
	d->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
	d->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
	movie->display();
	ASSERT_TRUE(m_device.ReadBack());
	EXPECT_TRUE(Near(m_device.At(200, 125), 255, 0, 0)) << Describe(m_device.At(200, 125));
	EXPECT_TRUE(Near(m_device.At(300, 250), 20, 40, 60)) << Describe(m_device.At(300, 250));
}

// display() brackets its drawing with its own BeginScene and EndScene.
TEST_F(RenderTest, DisplayLeavesNoSceneOpen)
{
	gameswf::gc_ptr<gameswf::root> movie = LoadMovie(Stage({ RedRectangle(1), PlaceObject2(1, 1, nullptr) }));
	ASSERT_TRUE(movie);
	movie->display();
	EXPECT_EQ(m_device.Device()->BeginScene(), D3D_OK);
	EXPECT_EQ(m_device.Device()->EndScene(), D3D_OK);
	movie->display();
	EXPECT_EQ(m_device.Device()->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
}

TEST_F(RenderTest, WithoutAHandlerNothingIsDrawn)
{
	gameswf::gc_ptr<gameswf::root> movie = LoadMovie(Stage({ RedRectangle(1), PlaceObject2(1, 1, nullptr) }));
	ASSERT_TRUE(movie);
	gameswf::set_render_handler(nullptr);
	EXPECT_EQ(gameswf::get_render_handler(), nullptr);
	Draw(movie.get(), 0, 0, STAGE_W, STAGE_H);
	EXPECT_TRUE(Near(m_device.At(200, 150), 0, 0, 0)) << Describe(m_device.At(200, 150));
}

TEST(RenderHandler, NoDeviceGivesNoHandler)
{
	ResetHost();
	EXPECT_EQ(gameswf::create_render_handler_d3d(nullptr), nullptr);
	EXPECT_EQ(CountLogLines("device"), 1) << LogText();
}

// Device objects made for one handler are made again for another device.
TEST(RenderHandler, SecondDeviceGetsItsOwnTextures)
{
	ResetHost();
	std::vector<Rgba> pixels(4, Rgba{ 0, 200, 100, 255 });
	std::vector<Bytes> tags = { SetBackgroundColor(20, 40, 60) };
	BitmapMovieTags(&tags, DefineBitsLossless2(1, 2, 2, pixels), 2);
	tags.push_back(ShowFrame());
	gameswf::gc_ptr<gameswf::root> movie = LoadMovie(Movie(tags, false, 9, STAGE_W * 20, STAGE_H * 20));
	ASSERT_TRUE(movie) << LogText();
	for (int round = 0; round < 2; ++round)
	{
		TestDevice device;
		ASSERT_TRUE(device.Create(STAGE_W, STAGE_H));
		gameswf::render_handler* handler = gameswf::create_render_handler_d3d(device.Device());
		ASSERT_NE(handler, nullptr);
		gameswf::set_render_handler(handler);
		EXPECT_EQ(gameswf::get_render_handler(), handler);
		device.Clear(0);
		movie->display();
		ASSERT_TRUE(device.ReadBack());
		EXPECT_TRUE(Near(device.At(150, 150), 0, 200, 100)) << "round " << round << " " << Describe(device.At(150, 150));
		delete handler;	// also unregisters it
		EXPECT_EQ(gameswf::get_render_handler(), nullptr);
	}
}

}	// namespace
