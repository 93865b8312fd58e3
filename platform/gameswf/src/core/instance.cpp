#include "core/instance.h"

#include "core/renderer.h"
#include "core/shape.h"

namespace gameswf
{

sprite_instance::sprite_instance(const sprite_def* definition, instance_budget* budget, int tick)
	: m_definition(definition), m_budget(budget), m_current_frame(0)
{
	execute_frame(0, tick);
}

sprite_instance::~sprite_instance()
{
	m_budget->alive -= (int)m_display_list.size();
}

void sprite_instance::restart(int tick)
{
	// Back to the first frame. Objects that the first frame places again, with
	// the same character at the same depth, stay and keep playing; the first
	// frame's commands then set their properties afresh.
	const std::vector<place_command>& first = m_definition->m_frames[0];
	std::map<int, const character_def*> placed;
	for (size_t i = 0; i < first.size(); ++i)
	{
		if (first[i].type == place_command::PLACE && !first[i].move && first[i].character)
		{
			placed[first[i].depth] = first[i].character.get();
		}
	}
	for (std::map<int, display_object>::iterator it = m_display_list.begin(); it != m_display_list.end();)
	{
		std::map<int, const character_def*>::const_iterator again = placed.find(it->first);
		if (again != placed.end() && again->second == it->second.definition.get())
		{
			display_object& kept = it->second;
			kept.transform = matrix();
			kept.color_transform = cxform();
			kept.ratio = 0;
			kept.clip_depth = 0;
			kept.blend = 0;
			kept.visible = true;
			++it;
		}
		else
		{
			it = m_display_list.erase(it);
			--m_budget->alive;
		}
	}
	m_current_frame = 0;
	execute_frame(0, tick);
}

void sprite_instance::execute_frame(int frame, int tick)
{
	const std::vector<place_command>& commands = m_definition->m_frames[frame];
	for (size_t i = 0; i < commands.size(); ++i)
	{
		if (commands[i].type == place_command::REMOVE) remove(commands[i].depth);
		else place(commands[i], tick);
	}
}

void sprite_instance::remove(int depth)
{
	if (m_display_list.erase(depth) > 0) --m_budget->alive;
}

void sprite_instance::place(const place_command& command, int tick)
{
	std::map<int, display_object>::iterator existing = m_display_list.find(command.depth);
	display_object* target;
	if (command.move && existing != m_display_list.end())
	{
		target = &existing->second;
		if (command.character && command.character != target->definition)
		{
			// The same place, another character.
			target->definition = command.character;
			target->sprite.reset();
			target->born_tick = tick;
			if (command.character->get_kind() == character_def::KIND_SPRITE)
			{
				target->sprite.reset(new sprite_instance(static_cast<const sprite_def*>(command.character.get()), m_budget, tick));
			}
		}
	}
	else if (existing != m_display_list.end())
	{
		// A depth holds one object: placing the character it already shows only
		// sets its properties (so after a loop), anything else is ignored.
		if (!command.character || command.character != existing->second.definition) return;
		target = &existing->second;
	}
	else
	{
		if (!command.character) return;
		if (m_budget->alive >= instance_budget::MAX_ALIVE) return;
		display_object& object = m_display_list[command.depth];
		++m_budget->alive;
		object.depth = command.depth;
		object.definition = command.character;
		object.born_tick = tick;
		if (command.character->get_kind() == character_def::KIND_SPRITE)
		{
			object.sprite.reset(new sprite_instance(static_cast<const sprite_def*>(command.character.get()), m_budget, tick));
		}
		target = &object;
	}
	if (command.has_matrix) target->transform = command.transform;
	if (command.has_cxform) target->color_transform = command.color_transform;
	if (command.has_ratio) target->ratio = command.ratio;
	if (command.clip_depth) target->clip_depth = command.clip_depth;
	if (command.has_blend) target->blend = command.blend;
	if (command.has_visible) target->visible = command.visible;
}

void sprite_instance::tick(int tick)
{
	int frames = m_definition->frame_count();
	if (frames > 1)
	{
		if (m_current_frame + 1 < frames)
		{
			++m_current_frame;
			execute_frame(m_current_frame, tick);
		}
		else
		{
			restart(tick);
		}
	}
	for (std::map<int, display_object>::iterator it = m_display_list.begin(); it != m_display_list.end(); ++it)
	{
		if (it->second.sprite && it->second.born_tick != tick) it->second.sprite->tick(tick);
	}
}

void sprite_instance::display(renderer* target, const matrix& parent, const cxform& parent_cx, int parent_blend,
							  const movie_definition& movie) const
{
	for (std::map<int, display_object>::const_iterator it = m_display_list.begin(); it != m_display_list.end(); ++it)
	{
		const display_object& object = it->second;
		// Masks are not drawn; what they would cut is drawn whole.
		if (!object.visible || object.clip_depth > 0) continue;
		cxform cx = parent_cx * object.color_transform;
		if (cx.is_invisible()) continue;
		matrix world = parent * object.transform;
		int blend = object.blend > 1 ? object.blend : parent_blend;
		if (object.sprite)
		{
			object.sprite->display(target, world, cx, blend, movie);
		}
		else if (object.definition->get_kind() == character_def::KIND_SHAPE)
		{
			target->draw_shape(*static_cast<const shape_def*>(object.definition.get()), world, cx, blend, movie);
		}
	}
}

void sprite_instance::collect(int level, std::vector<display_item>* items) const
{
	for (std::map<int, display_object>::const_iterator it = m_display_list.begin(); it != m_display_list.end(); ++it)
	{
		const display_object& object = it->second;
		display_item item;
		item.level = level;
		item.depth = object.depth;
		item.character_id = object.definition->m_id;
		item.current_frame = object.sprite ? object.sprite->get_current_frame() : -1;
		item.frame_count = object.sprite ? object.sprite->get_frame_count() : 0;
		const matrix& m = object.transform;
		item.matrix[0] = m.a;
		item.matrix[1] = m.b;
		item.matrix[2] = m.c;
		item.matrix[3] = m.d;
		item.matrix[4] = m.tx;
		item.matrix[5] = m.ty;
		for (int i = 0; i < 4; ++i)
		{
			item.cx_mult[i] = object.color_transform.mult[i];
			item.cx_add[i] = object.color_transform.add[i];
		}
		items->push_back(item);
		if (object.sprite) object.sprite->collect(level + 1, items);
	}
}

}	// namespace gameswf
