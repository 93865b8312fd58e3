// A movie as read from its file: header, dictionary of definitions and the
// time lines, each frame a list of display-list commands.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <stdint.h>
#include <string>
#include <vector>

#include "core/character.h"
#include "core/load_budget.h"
#include "core/stream.h"
#include "core/types.h"

namespace gameswf
{

class bitmap_def;

struct place_command
{
	enum kind { PLACE, REMOVE };

	kind type = PLACE;
	int depth = 0;
	bool move = false;
	character_def_ptr character;	// set when the command brings a character
	bool has_matrix = false;
	matrix transform;
	bool has_cxform = false;
	cxform color_transform;
	bool has_ratio = false;
	int ratio = 0;
	int clip_depth = 0;
	bool has_blend = false;
	int blend = 0;
	bool has_visible = false;
	bool visible = true;
};

class sprite_def : public character_def
{
public:
	kind get_kind() const override { return KIND_SPRITE; }
	int frame_count() const { return (int)m_frames.size(); }

	std::vector<std::vector<place_command>> m_frames;
	int m_nesting = 1;			// levels of sprites, this one included
	double m_weight = 1;		// most objects one instance can ever make, bounded above
};

class movie_definition
{
public:
	// Parses a whole SWF file (FWS or CWS). False with a reason when the file
	// is damaged, truncated, too large or beyond what this library plays, or
	// when loading it would spend more than its budget.
	bool read(const uint8_t* data, int size, std::string* reason);

	const character_def* get_character(int id) const;
	const bitmap_def* get_bitmap(int id) const;

	int m_version = 0;
	rect m_frame_size;				// twips
	float m_frame_rate = 0;
	int m_header_frame_count = 0;
	rgba m_background = rgba(255, 255, 255, 255);
	std::map<int, character_def_ptr> m_dictionary;
	std::shared_ptr<sprite_def> m_main;
	std::set<int> m_skipped_tags;	// tag types skipped (each named once in the log)
	bool m_has_masks = false;
	load_budget m_budget;			// what reading may spend; the limits can be set before

	static const int MAX_FILE_SIZE = 64 * 1024 * 1024;
	static const int MAX_NESTING = 32;
	static const int MAX_WEIGHT = 1000000;

private:
	bool read_tags(swf_reader* in, sprite_def* timeline, bool main, std::string* reason);
	bool read_place(swf_reader* in, int tag_type, place_command* command, std::string* reason);
	void skip_tag(int tag_type);
	std::vector<uint8_t> m_body;
};

const char* tag_name(int tag_type);

}	// namespace gameswf
