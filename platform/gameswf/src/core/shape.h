// Shapes: the DefineShape records, read and turned into triangle meshes once,
// when the movie loads.
#pragma once

#include <functional>
#include <memory>
#include <stdint.h>
#include <vector>

#include "core/character.h"
#include "core/load_budget.h"
#include "core/renderer.h"
#include "core/stream.h"
#include "core/tesselator.h"
#include "core/types.h"

namespace gameswf
{

class bitmap_def;

// One vertex of a shape mesh. Fill vertices have extrude 0. The outer vertices of
// the soft edge (extrude 1) are pushed one pixel outwards, to the left of the
// edge's direction (tx, ty), by the renderer, and fade to nothing there.
struct mesh_vertex
{
	float x, y;			// twips of the shape
	float tx, ty;		// edge direction, for the soft edge
	float extrude;		// 0 or 1
	uint32_t color;		// ARGB, not premultiplied
	float u, v;
};

struct gradient_stop
{
	uint8_t ratio;
	rgba color;
};

struct gradient_def
{
	enum kind { LINEAR, RADIAL };
	enum spread { PAD = 0, REFLECT = 1, REPEAT = 2 };

	kind type = LINEAR;
	int spread_mode = PAD;
	float focal = 0;			// -1 .. 1, radial only
	std::vector<gradient_stop> stops;
	mutable std::unique_ptr<render_cache> cache;

	// The colour at ratio 0..255.
	rgba sample(float ratio) const;
	bool same_colours(const gradient_def& other) const;
};

struct mesh_batch
{
	enum kind { SOLID, GRADIENT, BITMAP };

	kind type = SOLID;
	std::shared_ptr<gradient_def> gradient;
	int bitmap_id = 0;
	bool bitmap_repeat = false;
	bool bitmap_smooth = true;
	bool opaque = false;		// every pixel fully covered and of full alpha: no blending needed
	int first_vertex = 0;
	int vertex_count = 0;		// a triangle list
};

struct mesh
{
	std::vector<mesh_vertex> vertices;
	std::vector<mesh_batch> batches;
	mutable std::unique_ptr<render_cache> cache;
};

struct fill_style
{
	enum kind { SOLID, LINEAR_GRADIENT, RADIAL_GRADIENT, BITMAP };

	kind type = SOLID;
	rgba color;
	matrix fill_matrix;
	std::shared_ptr<gradient_def> gradient;
	int bitmap_id = 0;
	bool bitmap_repeat = false;
	bool bitmap_smooth = true;
};

struct line_style
{
	float width = 0;	// twips
	rgba color;
};

typedef std::function<const bitmap_def*(int id)> bitmap_lookup;

class shape_def : public character_def
{
public:
	kind get_kind() const override { return KIND_SHAPE; }

	// Reads DefineShape (tag 2), DefineShape2 (22), DefineShape3 (32) or
	// DefineShape4 (83) after the tag header, and builds the mesh, spending the
	// movie's budget on its points, triangles and vertices. False when the
	// record is damaged or too complex, or the budget runs out.
	bool read(swf_reader* in, int tag_type, const bitmap_lookup& bitmaps, load_budget* budget);

	rect m_bounds;
	mesh m_mesh;

	// Limits that keep a hostile shape from exhausting memory or time.
	static const int MAX_PATH_POINTS = 200000;
	static const int MAX_VERTICES = 1500000;
};

}	// namespace gameswf
