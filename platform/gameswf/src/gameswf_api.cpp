// The public operations of libgameswf.dll, over the library's own movie and
// renderer.
#include "gameswf/gameswf.h"

#include "core/movie.h"
#include "core/renderer.h"
#include "core/log.h"

namespace gameswf
{

namespace
{

render_handler* g_render_handler = NULL;

class render_handler_d3d : public render_handler
{
public:
	explicit render_handler_d3d(renderer* target) : m_renderer(target) {}
	~render_handler_d3d() override
	{
		if (g_render_handler == this)
		{
			g_render_handler = NULL;
			set_current_renderer(NULL);
		}
		delete m_renderer;
	}

	renderer* m_renderer;
};

}	// namespace

ref_counted::ref_counted() : m_ref_count(0) {}
ref_counted::~ref_counted() {}

root::root(movie_instance* movie) : m_movie(movie) {}
root::~root() { delete m_movie; }

void root::set_display_viewport(int x0, int y0, int width, int height)
{
	m_movie->set_viewport(x0, y0, width, height);
}

void root::advance(float delta_seconds) { m_movie->advance(delta_seconds); }
void root::display() { m_movie->display(get_current_renderer()); }
int root::get_movie_version() const { return m_movie->get_version(); }
float root::get_movie_width() const { return m_movie->get_width_pixels(); }
float root::get_movie_height() const { return m_movie->get_height_pixels(); }
float root::get_movie_fps() const { return m_movie->get_frame_rate(); }
int root::get_frame_count() const { return m_movie->get_frame_count(); }
int root::get_current_frame() const { return m_movie->get_current_frame(); }
unsigned int root::get_background_color() const { return m_movie->get_background_color(); }

void root::get_display_viewport(int* x0, int* y0, int* width, int* height) const
{
	m_movie->get_viewport(x0, y0, width, height);
}

int root::get_display_items(display_item* items, int max_items) const
{
	return m_movie->get_display_items(items, max_items);
}

player::player() {}
player::~player() {}

gc_ptr<root> player::load_file(const char* filename)
{
	tu_file* file = open_file(filename);
	if (file == NULL)
	{
		log_error("gameswf: can't open \"%s\"\n", filename != NULL ? filename : "");
		return gc_ptr<root>();
	}
	tu_string reason;
	movie_instance* movie = movie_instance::load(file, &reason);
	delete file;
	if (movie == NULL)
	{
		log_error("gameswf: can't play \"%s\": %s\n", filename, reason.c_str());
		return gc_ptr<root>();
	}
	return gc_ptr<root>(new root(movie));
}

render_handler::~render_handler() {}

void register_file_opener_callback(file_opener_callback opener) { set_file_opener(opener); }
void register_fscommand_callback(fscommand_callback handler) { set_fscommand(handler); }
void register_log_callback(log_callback handler) { set_log_callback(handler); }

render_handler* create_render_handler_d3d(IDirect3DDevice9* device)
{
	renderer* target = create_renderer_d3d(device);
	return target != NULL ? new render_handler_d3d(target) : NULL;
}

void set_render_handler(render_handler* handler)
{
	g_render_handler = handler;
	set_current_renderer(handler != NULL ? static_cast<render_handler_d3d*>(handler)->m_renderer : NULL);
}

render_handler* get_render_handler()
{
	return g_render_handler;
}

}	// namespace gameswf
