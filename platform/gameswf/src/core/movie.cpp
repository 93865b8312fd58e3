#include "core/movie.h"
#include "core/log.h"
#include "core/renderer.h"

namespace gameswf
{

class movie_definition {};
class sprite_instance {};

movie_instance* movie_instance::load(tu_file*)
{
	log_error("gameswf: movies are not read yet\n");
	return NULL;
}

movie_instance::movie_instance(movie_definition* definition)
	: m_definition(definition), m_root(NULL), m_time_pending(0.0)
{
	m_viewport[0] = m_viewport[1] = m_viewport[2] = m_viewport[3] = 0;
}

movie_instance::~movie_instance() { delete m_root; delete m_definition; }
void movie_instance::set_viewport(int x0, int y0, int width, int height)
{
	m_viewport[0] = x0; m_viewport[1] = y0; m_viewport[2] = width; m_viewport[3] = height;
}
void movie_instance::get_viewport(int* x0, int* y0, int* width, int* height) const
{
	if (x0) *x0 = m_viewport[0];
	if (y0) *y0 = m_viewport[1];
	if (width) *width = m_viewport[2];
	if (height) *height = m_viewport[3];
}
void movie_instance::advance(float) {}
void movie_instance::display(renderer*) {}
int movie_instance::get_version() const { return 0; }
float movie_instance::get_width_pixels() const { return 0; }
float movie_instance::get_height_pixels() const { return 0; }
float movie_instance::get_frame_rate() const { return 0; }
int movie_instance::get_frame_count() const { return 0; }
int movie_instance::get_current_frame() const { return 0; }
unsigned int movie_instance::get_background_color() const { return 0; }
int movie_instance::get_display_items(display_item*, int) const { return 0; }

renderer* create_renderer_d3d(IDirect3DDevice9*) { return NULL; }

}	// namespace gameswf
