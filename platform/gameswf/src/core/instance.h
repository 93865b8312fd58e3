// Playing time lines: each sprite instance keeps its own display list and frame.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "core/definition.h"
#include "core/types.h"
#include "gameswf/gameswf.h"

namespace gameswf
{

class renderer;
class sprite_instance;

// Counts the objects alive in one movie, so that no movie can grow without bound.
struct instance_budget
{
	int alive = 0;
	static const int MAX_ALIVE = 100000;
};

struct display_object
{
	int depth = 0;
	character_def_ptr definition;
	matrix transform;
	cxform color_transform;
	int ratio = 0;
	int clip_depth = 0;
	int blend = 0;
	bool visible = true;
	int born_tick = 0;
	std::unique_ptr<sprite_instance> sprite;
};

class sprite_instance
{
public:
	sprite_instance(const sprite_def* definition, instance_budget* budget, int tick);
	~sprite_instance();

	int get_current_frame() const { return m_current_frame; }
	int get_frame_count() const { return m_definition->frame_count(); }

	// One frame forward, looping at the end; children placed before this tick
	// move on one frame too.
	void tick(int tick);
	void display(renderer* target, const matrix& parent, const cxform& parent_cx, int parent_blend,
				 const movie_definition& movie) const;
	void collect(int level, std::vector<display_item>* items) const;

private:
	void restart(int tick);
	void execute_frame(int frame, int tick);
	void place(const place_command& command, int tick);
	void remove(int depth);

	const sprite_def* m_definition;
	instance_budget* m_budget;
	int m_current_frame;
	std::map<int, display_object> m_display_list;
};

}	// namespace gameswf
