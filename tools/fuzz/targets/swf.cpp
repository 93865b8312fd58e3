// The SWF layer's loading: the header and compressed body, every definition and
// display-list tag, lossless bitmaps unpacked and encoded images measured,
// shapes tessellated into meshes, then the time lines played and walked the way
// the renderer walks them. Drawing itself is left out: a stand-in renderer
// checks each mesh the way the Direct3D one relies on it.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "core/bitmap.h"
#include "core/definition.h"
#include "core/movie.h"
#include "core/renderer.h"
#include "core/shape.h"

namespace
{

void IgnoreLog(bool, const char*) {}

void Fail(const char* what)
{
	fprintf(stderr, "swf: %s\n", what);
	abort();
}

class CheckingRenderer : public gameswf::renderer
{
public:
	bool begin_display(const gameswf::rgba&, int, int, int, int, float, float) override { return true; }
	void end_display() override {}

	void draw_shape(const gameswf::shape_def& shape, const gameswf::matrix&, const gameswf::cxform&, int,
					const gameswf::movie_definition& movie) override
	{
		const gameswf::mesh& m = shape.m_mesh;
		for (const gameswf::mesh_batch& batch : m.batches)
		{
			if (batch.first_vertex < 0 || batch.vertex_count < 0 || batch.vertex_count % 3 != 0 ||
				(size_t)batch.first_vertex + (size_t)batch.vertex_count > m.vertices.size())
			{
				Fail("a batch outside its mesh, or not whole triangles");
			}
			if (batch.type == gameswf::mesh_batch::GRADIENT && !batch.gradient) Fail("a gradient batch without its gradient");
			if (batch.type == gameswf::mesh_batch::BITMAP)
			{
				// A fill of a bitmap the movie does not hold is drawn without it;
				// one it holds is turned into a texture from exactly these planes.
				const gameswf::bitmap_def* bitmap = movie.get_bitmap(batch.bitmap_id);
				if (bitmap == NULL) continue;
				size_t pixels = (size_t)bitmap->m_width * (size_t)bitmap->m_height;
				if (bitmap->m_width <= 0 || bitmap->m_height <= 0) Fail("a bitmap without pixels");
				if (bitmap->m_rgba.empty() == bitmap->m_encoded.empty()) Fail("a bitmap neither unpacked nor encoded");
				if (!bitmap->m_rgba.empty() && bitmap->m_rgba.size() != pixels * 4) Fail("unpacked pixels of the wrong size");
				if (!bitmap->m_alpha.empty() && bitmap->m_alpha.size() != pixels) Fail("an alpha plane of the wrong size");
			}
		}
	}
};

}	// namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	// With a callback the log lines are formatted, as in the player.
	gameswf::set_log_callback(IgnoreLog);
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	tu_file* file = new tu_file(tu_file::memory_buffer);
	file->write_bytes(data, (int)size);
	file->set_position(0);
	tu_string reason;
	gameswf::movie_instance* movie = gameswf::movie_instance::load(file, &reason);
	delete file;
	if (movie == NULL) return 0;

	CheckingRenderer renderer;
	movie->set_viewport(0, 0, 64, 48);
	for (int i = 0; i < 4; ++i)
	{
		movie->display(&renderer);
		movie->advance(0.75f);
	}
	gameswf::display_item items[64];
	movie->get_display_items(items, 64);
	delete movie;
	return 0;
}
