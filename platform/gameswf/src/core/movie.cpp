#include "core/movie.h"

#include <math.h>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/definition.h"
#include "core/instance.h"
#include "core/log.h"
#include "core/renderer.h"

namespace gameswf
{

namespace
{

// Reads the whole file, refusing more than a movie may hold.
bool read_all(tu_file* file, std::vector<uint8_t>* bytes)
{
	const int chunk = 1 << 16;
	for (;;)
	{
		size_t used = bytes->size();
		if (used > (size_t)movie_definition::MAX_FILE_SIZE) return false;
		bytes->resize(used + chunk);
		int count = file->read_bytes(bytes->data() + used, chunk);
		if (count < 0) count = 0;
		if (count > chunk) count = chunk;
		bytes->resize(used + count);
		if (count == 0) return true;
	}
}

}	// namespace

movie_instance* movie_instance::load(tu_file* file, tu_string* reason)
{
	if (file == NULL || file->get_error() != TU_FILE_NO_ERROR)
	{
		*reason = "can't read the file";
		return NULL;
	}
	// A movie within its budget may still find the process short of memory;
	// then it fails like any other movie that cannot be played, and whatever it
	// had taken is given back.
	try
	{
		std::vector<uint8_t> bytes;
		if (!read_all(file, &bytes))
		{
			*reason = "movie too large";
			return NULL;
		}
		std::unique_ptr<movie_definition> definition(new movie_definition);
		std::string why;
		if (!definition->read(bytes.data(), (int)bytes.size(), &why))
		{
			*reason = why.c_str();
			return NULL;
		}
		movie_instance* movie = new movie_instance(definition.get());
		definition.release();
		return movie;
	}
	catch (const std::bad_alloc&)
	{
		*reason = "not enough memory";
		return NULL;
	}
}

movie_instance::movie_instance(movie_definition* definition)
	: m_definition(definition), m_budget(new instance_budget), m_root(NULL), m_time_pending(0.0), m_tick(1)
{
	m_viewport[0] = 0;
	m_viewport[1] = 0;
	m_viewport[2] = (int)get_width_pixels();
	m_viewport[3] = (int)get_height_pixels();
	m_root = new sprite_instance(definition->m_main.get(), m_budget, m_tick);
}

movie_instance::~movie_instance()
{
	delete m_root;
	delete m_budget;
	delete m_definition;
}

void movie_instance::set_viewport(int x0, int y0, int width, int height)
{
	m_viewport[0] = x0;
	m_viewport[1] = y0;
	m_viewport[2] = width;
	m_viewport[3] = height;
}

void movie_instance::get_viewport(int* x0, int* y0, int* width, int* height) const
{
	if (x0) *x0 = m_viewport[0];
	if (y0) *y0 = m_viewport[1];
	if (width) *width = m_viewport[2];
	if (height) *height = m_viewport[3];
}

void movie_instance::advance(float delta_seconds)
{
	float rate = m_definition->m_frame_rate;
	if (!(rate > 0) || !(delta_seconds > 0) || !(delta_seconds < 1e9f)) return;
	m_time_pending += delta_seconds;
	// Steps given as floats add up a little short (25 x 0.04f is below 1 s):
	// a frame that is due but for that rounding runs now.
	double frames = floor(m_time_pending * rate + 1e-4);
	m_time_pending -= frames / rate;
	if (m_time_pending < 0) m_time_pending = 0;
	if (frames > MAX_FRAMES_PER_ADVANCE) frames = MAX_FRAMES_PER_ADVANCE;
	for (int i = 0; i < (int)frames; ++i)
	{
		++m_tick;
		m_root->tick(m_tick);
	}
}

void movie_instance::display(renderer* target)
{
	if (target == NULL) return;
	const rect& stage = m_definition->m_frame_size;
	if (!target->begin_display(m_definition->m_background, m_viewport[0], m_viewport[1], m_viewport[2], m_viewport[3],
							   stage.x_max - stage.x_min, stage.y_max - stage.y_min))
	{
		return;
	}
	// The stage's own origin may be off zero.
	matrix origin(1, 0, 0, 1, -stage.x_min, -stage.y_min);
	m_root->display(target, origin, cxform(), 0, *m_definition);
	target->end_display();
}

int movie_instance::get_version() const { return m_definition->m_version; }

float movie_instance::get_width_pixels() const
{
	return (m_definition->m_frame_size.x_max - m_definition->m_frame_size.x_min) / 20.0f;
}

float movie_instance::get_height_pixels() const
{
	return (m_definition->m_frame_size.y_max - m_definition->m_frame_size.y_min) / 20.0f;
}

float movie_instance::get_frame_rate() const { return m_definition->m_frame_rate; }
int movie_instance::get_frame_count() const { return m_root->get_frame_count(); }
int movie_instance::get_current_frame() const { return m_root->get_current_frame(); }
unsigned int movie_instance::get_background_color() const { return m_definition->m_background.to_argb(); }

int movie_instance::get_display_items(display_item* items, int max_items) const
{
	std::vector<display_item> all;
	m_root->collect(0, &all);
	for (int i = 0; i < (int)all.size() && i < max_items; ++i) items[i] = all[i];
	return (int)all.size();
}

}	// namespace gameswf
