#include "core/shape.h"

#include <math.h>

#include "core/bitmap.h"

namespace gameswf
{

namespace
{

// Curves are flattened this close (twips) to their true course: a quarter of
// a pixel at the stage's own scale.
const float CURVE_TOLERANCE = 5.0f;
// Strokes thinner than a pixel are drawn one pixel wide.
const float MIN_LINE_WIDTH = 20.0f;
const float GRADIENT_SQUARE = 16384.0f;

struct path
{
	int fill0 = 0;
	int fill1 = 0;
	int line = 0;
	std::vector<point> points;
};

bool read_gradient(swf_reader* in, int shape_version, bool focal, gradient_def* gradient)
{
	in->align();
	gradient->spread_mode = (int)in->read_ubits(2);
	in->read_ubits(2);	// interpolation mode: drawn in plain RGB
	int count = (int)in->read_ubits(4);
	if (gradient->spread_mode > 2) gradient->spread_mode = gradient_def::PAD;
	if (count == 0) return false;
	for (int i = 0; i < count; ++i)
	{
		gradient_stop stop;
		stop.ratio = in->read_u8();
		stop.color = shape_version >= 3 ? in->read_rgba() : in->read_rgb();
		gradient->stops.push_back(stop);
	}
	if (focal)
	{
		gradient->focal = in->read_fixed8();
		if (gradient->focal < -1) gradient->focal = -1;
		if (gradient->focal > 1) gradient->focal = 1;
	}
	return !in->failed();
}

bool read_fill_style(swf_reader* in, int shape_version, fill_style* style)
{
	int type = in->read_u8();
	switch (type)
	{
	case 0x00:
		style->type = fill_style::SOLID;
		style->color = shape_version >= 3 ? in->read_rgba() : in->read_rgb();
		break;
	case 0x10:
	case 0x12:
	case 0x13:
		style->type = type == 0x10 ? fill_style::LINEAR_GRADIENT : fill_style::RADIAL_GRADIENT;
		style->fill_matrix = in->read_matrix();
		style->gradient = std::make_shared<gradient_def>();
		style->gradient->type = type == 0x10 ? gradient_def::LINEAR : gradient_def::RADIAL;
		if (!read_gradient(in, shape_version, type == 0x13, style->gradient.get())) return false;
		style->color = style->gradient->stops[0].color;
		break;
	case 0x40:
	case 0x41:
	case 0x42:
	case 0x43:
		style->type = fill_style::BITMAP;
		style->bitmap_id = in->read_u16();
		style->fill_matrix = in->read_matrix();
		style->bitmap_repeat = type == 0x40 || type == 0x42;
		style->bitmap_smooth = type == 0x40 || type == 0x41;
		break;
	default:
		return false;
	}
	return !in->failed();
}

bool read_fill_styles(swf_reader* in, int shape_version, std::vector<fill_style>* styles)
{
	int count = in->read_u8();
	if (count == 0xFF && shape_version >= 2) count = in->read_u16();
	for (int i = 0; i < count && !in->failed(); ++i)
	{
		fill_style style;
		if (!read_fill_style(in, shape_version, &style)) return false;
		styles->push_back(style);
	}
	return !in->failed();
}

bool read_line_styles(swf_reader* in, int shape_version, std::vector<line_style>* styles)
{
	int count = in->read_u8();
	if (count == 0xFF && shape_version >= 2) count = in->read_u16();
	for (int i = 0; i < count && !in->failed(); ++i)
	{
		line_style style;
		style.width = in->read_u16();
		if (shape_version >= 4)
		{
			in->read_ubits(2);	// start cap
			int join = (int)in->read_ubits(2);
			bool has_fill = in->read_flag();
			in->read_ubits(3);	// no h scale, no v scale, pixel hinting
			in->read_ubits(5);	// reserved
			in->read_ubits(1);	// no close
			in->read_ubits(2);	// end cap
			if (join == 2) in->read_u16();	// miter limit
			if (has_fill)
			{
				// Strokes are drawn in one colour: the fill's own, or its first stop.
				fill_style fill;
				if (!read_fill_style(in, shape_version, &fill)) return false;
				style.color = fill.color;
			}
			else
			{
				style.color = in->read_rgba();
			}
		}
		else
		{
			style.color = shape_version >= 3 ? in->read_rgba() : in->read_rgb();
		}
		styles->push_back(style);
	}
	return !in->failed();
}

// Builds the triangles of one style group into the mesh.
class mesh_builder
{
public:
	mesh_builder(mesh* out, const bitmap_lookup& bitmaps, load_budget* budget)
		: m_mesh(out), m_bitmaps(bitmaps), m_budget(budget)
	{
	}

	bool add_group(const std::vector<fill_style>& fills, const std::vector<line_style>& lines,
				   const std::vector<path>& paths, fill_rule rule);

private:
	struct fill_source
	{
		bool textured = false;
		matrix to_texture;		// shape twips -> texture coordinates
		uint32_t color = 0xffffffff;
		const gradient_def* shaded = nullptr;	// colour from this gradient at x of to_ratio
		matrix to_ratio;						// shape twips -> gradient ratio 0..1 in x
		const gradient_def* gradient = nullptr;	// a gradient drawn as a texture

		// The fill's alpha at the point; 255 where it cannot tell.
		int alpha_at(const point& p) const;
	};

	void add_shaded_triangle(const point* corners, const fill_source& source);

	bool add_fill(const fill_style& style, const std::vector<fill_segment>& segments,
				  const std::vector<fill_segment>& outline, fill_rule rule);
	void add_line(const line_style& style, const path& p);
	void add_vertex(const point& p, const point& tangent, float extrude, const fill_source& source);
	void add_fringe(const point& p0, const point& p1, const fill_source& source);
	void add_disc(const point& centre, float radius, const fill_source& source);
	mesh_batch* batch_for(const fill_style* style, bool opaque);
	// Spends the memory the vertices have taken since the last call.
	bool spend_vertices();

	mesh* m_mesh;
	const bitmap_lookup& m_bitmaps;
	load_budget* m_budget;
	size_t m_spent_capacity = 0;
};

bool mesh_builder::spend_vertices()
{
	size_t capacity = m_mesh->vertices.capacity();
	bool ok = m_budget->spend_bytes((long long)((capacity - m_spent_capacity) * sizeof(mesh_vertex)));
	m_spent_capacity = capacity;
	return ok;
}

mesh_batch* mesh_builder::batch_for(const fill_style* style, bool opaque)
{
	mesh_batch batch;
	batch.opaque = opaque;
	if (style != NULL && style->type == fill_style::BITMAP)
	{
		batch.type = mesh_batch::BITMAP;
		batch.bitmap_id = style->bitmap_id;
		batch.bitmap_repeat = style->bitmap_repeat;
		batch.bitmap_smooth = style->bitmap_smooth;
	}
	else if (style != NULL && (style->type == fill_style::LINEAR_GRADIENT || style->type == fill_style::RADIAL_GRADIENT))
	{
		batch.type = mesh_batch::GRADIENT;
		batch.gradient = style->gradient;
	}
	std::vector<mesh_batch>& batches = m_mesh->batches;
	if (!batches.empty() && batches.back().vertex_count == 0) batches.pop_back();	// left unused
	// Fills that draw alike share one batch as long as nothing else comes
	// between them: all solid fills, and gradients of the same colours (the
	// gradient's placement is in the vertices).
	if (!batches.empty() && batches.back().type == batch.type && batches.back().opaque == opaque)
	{
		const mesh_batch& last = batches.back();
		if (batch.type == mesh_batch::SOLID) return &batches.back();
		if (batch.type == mesh_batch::GRADIENT && last.gradient && batch.gradient &&
			last.gradient->same_colours(*batch.gradient))
		{
			return &batches.back();
		}
	}
	batch.first_vertex = (int)m_mesh->vertices.size();
	batches.push_back(batch);
	return &batches.back();
}

void mesh_builder::add_vertex(const point& p, const point& tangent, float extrude, const fill_source& source)
{
	mesh_vertex v;
	v.x = p.x;
	v.y = p.y;
	v.tx = tangent.x;
	v.ty = tangent.y;
	v.extrude = extrude;
	v.color = source.color;
	if (source.shaded != nullptr)
	{
		v.color = source.shaded->sample(source.to_ratio.transform(p).x * 255.0f).to_argb();
	}
	if (source.textured)
	{
		point t = source.to_texture.transform(p);
		v.u = t.x;
		v.v = t.y;
	}
	else
	{
		v.u = 0;
		v.v = 0;
	}
	m_mesh->vertices.push_back(v);
}

int mesh_builder::fill_source::alpha_at(const point& p) const
{
	if (shaded != nullptr) return shaded->sample(to_ratio.transform(p).x * 255.0f).a;
	if (gradient == nullptr) return textured ? 255 : (int)(color >> 24);
	point t = to_texture.transform(p);
	if (gradient->type == gradient_def::LINEAR) return gradient->spread_mode == gradient_def::PAD ? gradient->sample(t.x * 255.0f).a : 255;
	if (gradient->focal != 0 || gradient->spread_mode != gradient_def::PAD) return 255;
	float dx = t.x - 0.5f, dy = t.y - 0.5f;
	return gradient->sample(sqrtf(dx * dx + dy * dy) * 2 * 255.0f).a;
}

// A one-pixel soft edge along p0 -> p1, on its left side.
void mesh_builder::add_fringe(const point& p0, const point& p1, const fill_source& source)
{
	float dx = p1.x - p0.x;
	float dy = p1.y - p0.y;
	float length = sqrtf(dx * dx + dy * dy);
	if (!(length > 1e-3f)) return;
	point tangent(dx / length, dy / length);
	add_vertex(p0, tangent, 0, source);
	add_vertex(p1, tangent, 0, source);
	add_vertex(p1, tangent, 1, source);
	add_vertex(p0, tangent, 0, source);
	add_vertex(p1, tangent, 1, source);
	add_vertex(p0, tangent, 1, source);
}

// `outline` holds the edges where the fill meets something else: they get the
// soft edge.
bool mesh_builder::add_fill(const fill_style& style, const std::vector<fill_segment>& segments,
							const std::vector<fill_segment>& outline, fill_rule rule)
{
	fill_source source;
	source.color = style.color.to_argb();
	if (style.type == fill_style::BITMAP)
	{
		const bitmap_def* bitmap = m_bitmaps ? m_bitmaps(style.bitmap_id) : NULL;
		matrix inverse;
		if (bitmap == NULL || bitmap->m_width <= 0 || bitmap->m_height <= 0 || !style.fill_matrix.invert(&inverse))
		{
			return true;	// nothing to show the fill with
		}
		source.textured = true;
		source.to_texture = matrix(1.0f / bitmap->m_width, 0, 0, 1.0f / bitmap->m_height, 0, 0) * inverse;
		source.color = 0xffffffff;
	}
	else if (style.type != fill_style::SOLID)
	{
		matrix inverse;
		if (style.fill_matrix.invert(&inverse))
		{
			float scale = 1.0f / (2 * GRADIENT_SQUARE);
			matrix to_unit = matrix(scale, 0, 0, scale, 0.5f, 0.5f) * inverse;
			if (style.type == fill_style::LINEAR_GRADIENT && style.gradient->spread_mode == gradient_def::PAD)
			{
				// Between two stops the colour changes linearly, so the vertices
				// can carry it once the triangles are cut at every stop.
				source.shaded = style.gradient.get();
				source.to_ratio = to_unit;
			}
			else
			{
				source.textured = true;
				source.to_texture = to_unit;
				source.color = 0xffffffff;
				source.gradient = style.gradient.get();
			}
		}
	}

	std::vector<point> triangles;
	if (!tesselator::fill(segments, rule, &triangles, m_budget)) return false;
	size_t fill_vertices = triangles.size();
	if (source.shaded != nullptr) fill_vertices *= 3 * (source.shaded->stops.size() + 1);
	if (m_mesh->vertices.size() + fill_vertices + outline.size() * 6 > (size_t)shape_def::MAX_VERTICES) return false;

	bool opaque = style.type != fill_style::BITMAP && style.color.a == 255;
	if (style.gradient)
	{
		for (size_t i = 0; i < style.gradient->stops.size(); ++i) opaque = opaque && style.gradient->stops[i].color.a == 255;
	}
	mesh_batch* batch = batch_for(source.textured ? &style : NULL, opaque);
	size_t before = m_mesh->vertices.size();
	const point none(0, 0);
	if (source.shaded != nullptr)
	{
		for (size_t i = 0; i + 2 < triangles.size(); i += 3) add_shaded_triangle(&triangles[i], source);
	}
	else
	{
		for (size_t i = 0; i < triangles.size(); ++i) add_vertex(triangles[i], none, 0, source);
	}
	batch->vertex_count += (int)(m_mesh->vertices.size() - before);

	// Each fill lies to the right of its edges, so the soft edge goes to the left.
	// It fades out, so it is always blended.
	if (!outline.empty())
	{
		batch = batch_for(source.textured ? &style : NULL, false);
		before = m_mesh->vertices.size();
		for (size_t i = 0; i < outline.size(); ++i)
		{
			// Where the fill has faded out entirely (a soft glow) there is no edge to soften.
			if (source.alpha_at(outline[i].p0) == 0 && source.alpha_at(outline[i].p1) == 0) continue;
			add_fringe(outline[i].p0, outline[i].p1, source);
		}
		batch->vertex_count += (int)(m_mesh->vertices.size() - before);
	}
	return true;
}

// Cuts the triangle at every stop of the gradient and adds the pieces, each
// a convex polygon over which the colour is linear.
void mesh_builder::add_shaded_triangle(const point* corners, const fill_source& source)
{
	std::vector<point> rest(corners, corners + 3);
	std::vector<point> below, above;
	const point none(0, 0);
	const std::vector<gradient_stop>& stops = source.shaded->stops;
	for (size_t k = 0; k <= stops.size() && rest.size() >= 3; ++k)
	{
		below.clear();
		above.clear();
		if (k < stops.size())
		{
			float cut = stops[k].ratio / 255.0f;
			for (size_t i = 0; i < rest.size(); ++i)
			{
				const point& a = rest[i];
				const point& b = rest[(i + 1) % rest.size()];
				float ua = source.to_ratio.transform(a).x - cut;
				float ub = source.to_ratio.transform(b).x - cut;
				if (ua <= 0) below.push_back(a);
				if (ua >= 0) above.push_back(a);
				if ((ua < 0 && ub > 0) || (ua > 0 && ub < 0))
				{
					float t = ua / (ua - ub);
					point c(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t);
					below.push_back(c);
					above.push_back(c);
				}
			}
		}
		else
		{
			below = rest;
		}
		for (size_t i = 1; below.size() >= 3 && i + 1 < below.size(); ++i)
		{
			add_vertex(below[0], none, 0, source);
			add_vertex(below[i], none, 0, source);
			add_vertex(below[i + 1], none, 0, source);
		}
		rest.swap(above);
	}
}

void mesh_builder::add_disc(const point& centre, float radius, const fill_source& source)
{
	const int steps = 12;
	const float two_pi = 6.2831853f;
	point previous(centre.x + radius, centre.y);
	const point none(0, 0);
	for (int i = 1; i <= steps; ++i)
	{
		float angle = two_pi * i / steps;
		point next(centre.x + radius * cosf(angle), centre.y + radius * sinf(angle));
		add_vertex(centre, none, 0, source);
		add_vertex(previous, none, 0, source);
		add_vertex(next, none, 0, source);
		previous = next;
	}
}

void mesh_builder::add_line(const line_style& style, const path& p)
{
	fill_source source;
	source.color = style.color.to_argb();
	float half = (style.width < MIN_LINE_WIDTH ? MIN_LINE_WIDTH : style.width) * 0.5f;
	mesh_batch* batch = batch_for(NULL, false);
	size_t before = m_mesh->vertices.size();
	const point none(0, 0);
	for (size_t i = 0; i + 1 < p.points.size(); ++i)
	{
		const point& a = p.points[i];
		const point& b = p.points[i + 1];
		float dx = b.x - a.x;
		float dy = b.y - a.y;
		float length = sqrtf(dx * dx + dy * dy);
		if (!(length > 1e-3f)) continue;
		// The left normal in y-down coordinates.
		point n(dy / length * half, -dx / length * half);
		point a_left(a.x + n.x, a.y + n.y), b_left(b.x + n.x, b.y + n.y);
		point a_right(a.x - n.x, a.y - n.y), b_right(b.x - n.x, b.y - n.y);
		add_vertex(a_left, none, 0, source);
		add_vertex(b_left, none, 0, source);
		add_vertex(b_right, none, 0, source);
		add_vertex(a_left, none, 0, source);
		add_vertex(b_right, none, 0, source);
		add_vertex(a_right, none, 0, source);
		add_fringe(a_left, b_left, source);
		add_fringe(b_right, a_right, source);
	}
	// Round joins and caps, where the stroke is wide enough for them to show.
	if (half >= MIN_LINE_WIDTH)
	{
		for (size_t i = 0; i < p.points.size(); ++i) add_disc(p.points[i], half, source);
	}
	batch->vertex_count += (int)(m_mesh->vertices.size() - before);
}

bool mesh_builder::add_group(const std::vector<fill_style>& fills, const std::vector<line_style>& lines,
							 const std::vector<path>& paths, fill_rule rule)
{
	// Every edge bounds the fills on both its sides. Oriented so that each fill
	// lies to the right of its edges, an edge with the same fill on both sides
	// cancels out under either rule.
	std::vector<std::vector<fill_segment>> segments(fills.size() + 1);
	std::vector<std::vector<fill_segment>> outlines(fills.size() + 1);
	for (size_t i = 0; i < paths.size(); ++i)
	{
		const path& p = paths[i];
		bool outline = p.fill0 != p.fill1;
		for (size_t k = 0; k + 1 < p.points.size(); ++k)
		{
			fill_segment s;
			if (p.fill1 > 0)
			{
				s.p0 = p.points[k];
				s.p1 = p.points[k + 1];
				segments[p.fill1].push_back(s);
				if (outline) outlines[p.fill1].push_back(s);
			}
			if (p.fill0 > 0)
			{
				s.p0 = p.points[k + 1];
				s.p1 = p.points[k];
				segments[p.fill0].push_back(s);
				if (outline) outlines[p.fill0].push_back(s);
			}
		}
	}
	for (size_t f = 1; f <= fills.size(); ++f)
	{
		if (segments[f].empty()) continue;
		if ((int)segments[f].size() > tesselator::MAX_SEGMENTS) return false;
		if (!add_fill(fills[f - 1], segments[f], outlines[f], rule) || !spend_vertices()) return false;
	}
	for (size_t i = 0; i < paths.size(); ++i)
	{
		if (paths[i].line > 0 && paths[i].points.size() >= 2)
		{
			if (m_mesh->vertices.size() + paths[i].points.size() * 48 > (size_t)shape_def::MAX_VERTICES) return false;
			add_line(lines[paths[i].line - 1], paths[i]);
			if (!spend_vertices()) return false;
		}
	}
	return true;
}

}	// namespace

bool gradient_def::same_colours(const gradient_def& other) const
{
	if (type != other.type || spread_mode != other.spread_mode || focal != other.focal ||
		stops.size() != other.stops.size())
	{
		return false;
	}
	for (size_t i = 0; i < stops.size(); ++i)
	{
		if (stops[i].ratio != other.stops[i].ratio || !(stops[i].color == other.stops[i].color)) return false;
	}
	return true;
}

rgba gradient_def::sample(float ratio) const
{
	if (stops.empty()) return rgba();
	if (ratio <= stops.front().ratio) return stops.front().color;
	for (size_t i = 1; i < stops.size(); ++i)
	{
		const gradient_stop& a = stops[i - 1];
		const gradient_stop& b = stops[i];
		if (ratio <= b.ratio)
		{
			float t = b.ratio > a.ratio ? (ratio - a.ratio) / (float)(b.ratio - a.ratio) : 1.0f;
			return rgba((uint8_t)(a.color.r + (b.color.r - a.color.r) * t + 0.5f),
						(uint8_t)(a.color.g + (b.color.g - a.color.g) * t + 0.5f),
						(uint8_t)(a.color.b + (b.color.b - a.color.b) * t + 0.5f),
						(uint8_t)(a.color.a + (b.color.a - a.color.a) * t + 0.5f));
		}
	}
	return stops.back().color;
}

bool shape_def::read(swf_reader* in, int tag_type, const bitmap_lookup& bitmaps, load_budget* budget)
{
	int version = tag_type == 2 ? 1 : tag_type == 22 ? 2 : tag_type == 32 ? 3 : 4;
	m_id = in->read_u16();
	m_bounds = in->read_rect();
	fill_rule rule = FILL_EVEN_ODD;
	if (version == 4)
	{
		in->read_rect();	// edge bounds
		in->read_ubits(5);
		if (in->read_flag()) rule = FILL_NON_ZERO;
		in->read_ubits(2);
	}

	std::vector<fill_style> fills;
	std::vector<line_style> lines;
	if (!read_fill_styles(in, version, &fills) || !read_line_styles(in, version, &lines)) return false;
	in->align();
	int fill_bits = (int)in->read_ubits(4);
	int line_bits = (int)in->read_ubits(4);

	mesh_builder builder(&m_mesh, bitmaps, budget);
	std::vector<path> paths;
	path current;
	double x = 0, y = 0;
	int total_points = 0;

	auto finish_path = [&]()
	{
		if (current.points.size() >= 2 && (current.fill0 || current.fill1 || current.line)) paths.push_back(current);
		current.points.clear();
		current.points.push_back(point((float)x, (float)y));
	};
	current.points.push_back(point(0, 0));

	for (;;)
	{
		if (in->failed()) return false;
		if (in->read_flag())
		{
			point anchor;
			if (in->read_flag())
			{
				int bits = (int)in->read_ubits(4) + 2;
				if (in->read_flag())
				{
					x += in->read_sbits(bits);
					y += in->read_sbits(bits);
				}
				else if (in->read_flag())
				{
					y += in->read_sbits(bits);
				}
				else
				{
					x += in->read_sbits(bits);
				}
				current.points.push_back(point((float)x, (float)y));
				++total_points;
			}
			else
			{
				int bits = (int)in->read_ubits(4) + 2;
				double cx = x + in->read_sbits(bits);
				double cy = y + in->read_sbits(bits);
				double ax = cx + in->read_sbits(bits);
				double ay = cy + in->read_sbits(bits);
				size_t before = current.points.size();
				flatten_curve(point((float)x, (float)y), point((float)cx, (float)cy), point((float)ax, (float)ay),
							  CURVE_TOLERANCE, &current.points);
				total_points += (int)(current.points.size() - before);
				x = ax;
				y = ay;
			}
			if (total_points > MAX_PATH_POINTS || !budget->spend_work(1)) return false;
			continue;
		}

		bool new_styles = in->read_flag();
		bool change_line = in->read_flag();
		bool change_fill1 = in->read_flag();
		bool change_fill0 = in->read_flag();
		bool move_to = in->read_flag();
		if (!new_styles && !change_line && !change_fill1 && !change_fill0 && !move_to) break;	// end of shape

		path next_styles = current;
		if (move_to)
		{
			int bits = (int)in->read_ubits(5);
			x = in->read_sbits(bits);
			y = in->read_sbits(bits);
		}
		if (change_fill0) next_styles.fill0 = (int)in->read_ubits(fill_bits);
		if (change_fill1) next_styles.fill1 = (int)in->read_ubits(fill_bits);
		if (change_line) next_styles.line = (int)in->read_ubits(line_bits);
		if (in->failed()) return false;
		finish_path();

		if (new_styles)
		{
			if (version < 2) return false;
			if (!builder.add_group(fills, lines, paths, rule)) return false;
			paths.clear();
			fills.clear();
			lines.clear();
			if (!read_fill_styles(in, version, &fills) || !read_line_styles(in, version, &lines)) return false;
			in->align();
			fill_bits = (int)in->read_ubits(4);
			line_bits = (int)in->read_ubits(4);
			// New styles start with no fill and no line unless this record sets them.
			if (!change_fill0) next_styles.fill0 = 0;
			if (!change_fill1) next_styles.fill1 = 0;
			if (!change_line) next_styles.line = 0;
		}
		if (next_styles.fill0 > (int)fills.size() || next_styles.fill1 > (int)fills.size() ||
			next_styles.line > (int)lines.size())
		{
			return false;	// a style the shape does not define
		}
		current.fill0 = next_styles.fill0;
		current.fill1 = next_styles.fill1;
		current.line = next_styles.line;
	}
	finish_path();
	if (in->failed() || !builder.add_group(fills, lines, paths, rule)) return false;
	if (!m_mesh.batches.empty() && m_mesh.batches.back().vertex_count == 0) m_mesh.batches.pop_back();
	return true;
}

}	// namespace gameswf
