#include "HostileMovies.h"

namespace swftest
{

namespace
{

const int kStage = 32000;	// twips: a 1600 x 1600 pixel stage

}	// namespace

Bytes ManyEdgesMovie()
{
	// Two families of long edges leaning opposite ways: every edge of one crosses
	// every edge of the other, at tens of thousands of heights, so a fill of
	// them splits into that many bands, each holding every edge. Each edge is
	// drawn there and back, so the spans between the pairs are empty and the
	// shape draws nothing: all its cost is in the work, and twenty fills over
	// the same edges take it twenty times.
	ShapeBuilder shape(3);
	const int fills = 20;
	const int perFamily = 315;		// 99,225 crossings
	const int height = kStage - 1000;
	for (int fill = 1; fill <= fills; ++fill) shape.AddFill(FillStyle::MakeSolid(Rgba{ 200, 30, (uint8_t)(fill * 10), 255 }));
	for (int fill = 1; fill <= fills; ++fill)
	{
		for (int family = 0; family < 2; ++family)
		{
			for (int i = 0; i < perFamily; ++i)
			{
				// Scattered a little, and leaning a little differently, so that the
				// crossings seldom share a height; never enough for two edges of
				// one family to cross.
				uint32_t scatter = (uint32_t)(i * 2 + family) * 2654435761u;
				int x = 500 + i * 100 + (int)((scatter >> 11) % 60);
				int lean = 40000 + (int)((scatter >> 20) % 40);
				int top = family == 0 ? x : x + lean;
				int bottom = family == 0 ? x + lean : x;
				shape.MoveTo(top, 500, 0, fill, 0);
				shape.LineTo(bottom, 500 + height);
				shape.LineTo(top, 500);
			}
		}
	}
	return Movie({ shape.Tag(1, 0, kStage, 0, kStage), PlaceObject2(1, 1, nullptr), ShowFrame() }, true, 9, kStage,
				 kStage);
}

Bytes WideStrokesMovie()
{
	std::vector<Bytes> tags;
	for (int id = 1; id <= 40; ++id)
	{
		ShapeBuilder shape(3);
		int line = shape.AddLine(65000, Rgba{ 30, 200, 60, 255 });
		shape.MoveTo(0, 0, 0, 0, line);
		// Each curve bends enough to be cut into the most pieces a curve gives
		// (64): 30,080 points, each drawn with 48 vertices.
		for (int i = 0; i < 235; ++i)
		{
			int side = i % 2 == 0 ? 1 : -1;
			shape.CurveTo(8000, side * 45000, 16000, 0);
			shape.CurveTo(-8000, side * 45000, 0, 0);
		}
		tags.push_back(shape.Tag(id, -70000, 70000, -70000, 70000));
		tags.push_back(PlaceObject2(id, id, nullptr));
	}
	tags.push_back(ShowFrame());
	return Movie(tags, true, 9, kStage, kStage);
}

Bytes LargeBitmapsMovie()
{
	const int size = 4096;
	// One tag serves all: only the id at its start differs.
	Bytes tag = DefineBitsLossless2(1, size, size, std::vector<Rgba>((size_t)size * size, Rgba{ 40, 80, 160, 255 }));
	std::vector<Bytes> tags;
	const size_t headerLength = 6;	// the long form of the tag header, then the id
	for (int id = 1; id <= 40; ++id)
	{
		tag[headerLength] = (uint8_t)id;
		tag[headerLength + 1] = 0;
		tags.push_back(tag);
	}
	tags.push_back(ShowFrame());
	return Movie(tags, true, 9, kStage, kStage);
}

}	// namespace swftest
