// The library's inside: a loaded movie playing its time lines, and the renderer
// that draws it. The public classes in gameswf.h are thin handles over these.
#pragma once

#include "gameswf/gameswf.h"

namespace gameswf
{

class renderer;
class movie_definition;
class sprite_instance;
struct instance_budget;

class movie_instance
{
public:
	// Reads a whole SWF file; null when it is not a movie this library can play,
	// with the reason.
	static movie_instance* load(tu_file* file, tu_string* reason);
	~movie_instance();

	void set_viewport(int x0, int y0, int width, int height);
	void get_viewport(int* x0, int* y0, int* width, int* height) const;
	void advance(float delta_seconds);
	void display(renderer* target);

	int get_version() const;
	float get_width_pixels() const;
	float get_height_pixels() const;
	float get_frame_rate() const;
	int get_frame_count() const;
	int get_current_frame() const;
	unsigned int get_background_color() const;
	int get_display_items(display_item* items, int max_items) const;

private:
	movie_instance(movie_definition* definition);

	movie_definition* m_definition;
	instance_budget* m_budget;
	sprite_instance* m_root;
	int m_viewport[4];
	double m_time_pending;	// seconds not yet turned into frames
	int m_tick;

public:
	// At most this many frames are run by one advance; a longer gap (a paused
	// player) is skipped rather than played through.
	static const int MAX_FRAMES_PER_ADVANCE = 300;
};

// The render handler the movies draw through; null when none is set.
renderer* get_current_renderer();
void set_current_renderer(renderer* target);

// The registered callbacks.
void set_log_callback(log_callback handler);
void set_file_opener(file_opener_callback opener);
void set_fscommand(fscommand_callback handler);
tu_file* open_file(const char* filename);

}	// namespace gameswf
