#include "core/definition.h"

#include "core/bitmap.h"
#include "core/log.h"
#include "core/shape.h"

namespace gameswf
{

namespace
{

enum tag_type
{
	TAG_END = 0,
	TAG_SHOW_FRAME = 1,
	TAG_DEFINE_SHAPE = 2,
	TAG_PLACE_OBJECT = 4,
	TAG_REMOVE_OBJECT = 5,
	TAG_SET_BACKGROUND_COLOR = 9,
	TAG_DEFINE_BITS_LOSSLESS = 20,
	TAG_DEFINE_BITS_JPEG2 = 21,
	TAG_DEFINE_SHAPE2 = 22,
	TAG_PLACE_OBJECT2 = 26,
	TAG_REMOVE_OBJECT2 = 28,
	TAG_DEFINE_SHAPE3 = 32,
	TAG_DEFINE_BITS_JPEG3 = 35,
	TAG_DEFINE_BITS_LOSSLESS2 = 36,
	TAG_DEFINE_SPRITE = 39,
	TAG_FRAME_LABEL = 43,
	TAG_FILE_ATTRIBUTES = 69,
	TAG_PLACE_OBJECT3 = 70,
	TAG_METADATA = 77,
	TAG_DEFINE_SHAPE4 = 83,
	TAG_DEFINE_SCENE_AND_FRAME_LABEL_DATA = 86
};

// Skips a filter of a PlaceObject3 filter list; false for a filter of unknown size.
bool skip_filter(swf_reader* in)
{
	int id = in->read_u8();
	switch (id)
	{
	case 0: in->skip(23); break;	// drop shadow
	case 1: in->skip(9); break;		// blur
	case 2: in->skip(15); break;	// glow
	case 3: in->skip(27); break;	// bevel
	case 4:							// gradient glow
	case 7:							// gradient bevel
	{
		int colors = in->read_u8();
		in->skip(colors * 5 + 19);
		break;
	}
	case 5:							// convolution
	{
		int columns = in->read_u8();
		int rows = in->read_u8();
		in->skip(8 + columns * rows * 4 + 5);
		break;
	}
	case 6: in->skip(80); break;	// colour matrix
	default: return false;
	}
	return !in->failed();
}

std::string budget_reason(const load_budget& budget)
{
	return budget.over_bytes() ? "it decodes to more than a movie may take in memory"
							   : "its shapes take longer to build than a movie may take to load";
}

double saturating_add(double a, double b)
{
	double sum = a + b;
	return sum > 1e12 ? 1e12 : sum;
}

}	// namespace

const char* tag_name(int type)
{
	switch (type)
	{
	case 3: return "FreeCharacter";
	case 6: return "DefineBits";
	case 7: return "DefineButton";
	case 8: return "JPEGTables";
	case 10: return "DefineFont";
	case 11: return "DefineText";
	case 12: return "DoAction";
	case 13: return "DefineFontInfo";
	case 14: return "DefineSound";
	case 15: return "StartSound";
	case 18: return "SoundStreamHead";
	case 19: return "SoundStreamBlock";
	case 24: return "Protect";
	case 33: return "DefineText2";
	case 34: return "DefineButton2";
	case 37: return "DefineEditText";
	case 45: return "SoundStreamHead2";
	case 46: return "DefineMorphShape";
	case 48: return "DefineFont2";
	case 56: return "ExportAssets";
	case 57: return "ImportAssets";
	case 58: return "EnableDebugger";
	case 59: return "DoInitAction";
	case 60: return "DefineVideoStream";
	case 61: return "VideoFrame";
	case 62: return "DefineFontInfo2";
	case 64: return "EnableDebugger2";
	case 65: return "ScriptLimits";
	case 66: return "SetTabIndex";
	case 71: return "ImportAssets2";
	case 72: return "DoABC";
	case 73: return "DefineFontAlignZones";
	case 74: return "CSMTextSettings";
	case 75: return "DefineFont3";
	case 76: return "SymbolClass";
	case 78: return "DefineScalingGrid";
	case 82: return "DoABC";
	case 84: return "DefineMorphShape2";
	case 87: return "DefineBinaryData";
	case 88: return "DefineFontName";
	case 89: return "StartSound2";
	case 90: return "DefineBitsJPEG4";
	case 91: return "DefineFont4";
	default: return "unknown";
	}
}

void movie_definition::skip_tag(int type)
{
	if (m_skipped_tags.insert(type).second)
	{
		log_msg("gameswf: skipping %s tags (type %d)\n", tag_name(type), type);
	}
}

const character_def* movie_definition::get_character(int id) const
{
	std::map<int, character_def_ptr>::const_iterator it = m_dictionary.find(id);
	return it != m_dictionary.end() ? it->second.get() : NULL;
}

const bitmap_def* movie_definition::get_bitmap(int id) const
{
	const character_def* c = get_character(id);
	return c != NULL && c->get_kind() == character_def::KIND_BITMAP ? static_cast<const bitmap_def*>(c) : NULL;
}

bool movie_definition::read(const uint8_t* data, int size, std::string* reason)
{
	if (data == NULL || size < 8)
	{
		*reason = "not a movie";
		return false;
	}
	bool compressed = data[0] == 'C';
	if (!((data[0] == 'F' || data[0] == 'C') && data[1] == 'W' && data[2] == 'S'))
	{
		*reason = data[0] == 'Z' && data[1] == 'W' && data[2] == 'S' ? "LZMA-compressed movies are not supported" : "not a movie";
		return false;
	}
	m_version = data[3];
	uint32_t file_length = (uint32_t)data[4] | ((uint32_t)data[5] << 8) | ((uint32_t)data[6] << 16) | ((uint32_t)data[7] << 24);
	if (file_length < 8 + 5)
	{
		*reason = "damaged header";
		return false;
	}
	if (file_length > (uint32_t)MAX_FILE_SIZE)
	{
		*reason = "movie too large";
		return false;
	}

	const uint8_t* body;
	int body_size = (int)file_length - 8;
	if (compressed)
	{
		if (!m_budget.spend_bytes(body_size))
		{
			*reason = budget_reason(m_budget);
			return false;
		}
		if (!inflate_exact(data + 8, size - 8, body_size, &m_body))
		{
			*reason = "damaged or truncated compressed data";
			return false;
		}
		body = m_body.data();
	}
	else
	{
		if (size < (int)file_length)
		{
			*reason = "truncated file";
			return false;
		}
		body = data + 8;
	}

	swf_reader in(body, body_size);
	m_frame_size = in.read_rect();
	m_frame_rate = in.read_u16() / 256.0f;
	m_header_frame_count = in.read_u16();
	if (in.failed())
	{
		*reason = "truncated header";
		return false;
	}
	if (!(m_frame_size.x_max > m_frame_size.x_min) || !(m_frame_size.y_max > m_frame_size.y_min))
	{
		*reason = "empty stage";
		return false;
	}

	m_main = std::make_shared<sprite_def>();
	bool ok = read_tags(&in, m_main.get(), true, reason);
	m_body.clear();
	m_body.shrink_to_fit();
	if (!ok) return false;
	if (m_main->m_weight > MAX_WEIGHT)
	{
		*reason = "too many objects";
		return false;
	}
	return true;
}

bool movie_definition::read_place(swf_reader* in, int type, place_command* command, std::string* reason)
{
	int character_id = -1;
	if (type == TAG_PLACE_OBJECT)
	{
		character_id = in->read_u16();
		command->depth = in->read_u16();
		command->has_matrix = true;
		command->transform = in->read_matrix();
		if (in->remaining() > 0)
		{
			command->has_cxform = true;
			command->color_transform = in->read_cxform(false);
		}
	}
	else
	{
		int flags = in->read_u8();
		int flags2 = type == TAG_PLACE_OBJECT3 ? in->read_u8() : 0;
		command->depth = in->read_u16();
		command->move = (flags & 0x01) != 0;
		bool has_character = (flags & 0x02) != 0;
		if (type == TAG_PLACE_OBJECT3 && ((flags2 & 0x08) || ((flags2 & 0x10) && has_character)))
		{
			in->read_string(NULL);	// class name
		}
		if (has_character) character_id = in->read_u16();
		if (flags & 0x04)
		{
			command->has_matrix = true;
			command->transform = in->read_matrix();
		}
		if (flags & 0x08)
		{
			command->has_cxform = true;
			command->color_transform = in->read_cxform(true);
		}
		if (flags & 0x10)
		{
			command->has_ratio = true;
			command->ratio = in->read_u16();
		}
		if (flags & 0x20) in->read_string(NULL);	// instance name
		if (flags & 0x40)
		{
			command->clip_depth = in->read_u16();
			m_has_masks = true;
		}
		if (type == TAG_PLACE_OBJECT3 && !in->failed())
		{
			bool known = true;
			if (flags2 & 0x01)
			{
				int filters = in->read_u8();
				for (int i = 0; i < filters && known; ++i) known = skip_filter(in);
			}
			// Past a filter of unknown size the rest cannot be found; it is left out.
			if (known && (flags2 & 0x02))
			{
				command->has_blend = true;
				command->blend = in->read_u8();
			}
			if (known && (flags2 & 0x04)) in->read_u8();	// cache as bitmap
			if (known && (flags2 & 0x20))
			{
				command->has_visible = true;
				command->visible = in->read_u8() != 0;
				in->read_rgba();	// background colour
			}
		}
	}
	if (in->failed())
	{
		*reason = "damaged PlaceObject";
		return false;
	}
	if (character_id >= 0)
	{
		std::map<int, character_def_ptr>::const_iterator it = m_dictionary.find(character_id);
		// Only characters defined before the command can be placed, so no time
		// line can ever contain itself.
		if (it != m_dictionary.end()) command->character = it->second;
		else if (!command->move) return false;
	}
	return true;
}

bool movie_definition::read_tags(swf_reader* in, sprite_def* timeline, bool main, std::string* reason)
{
	std::vector<place_command> frame;
	for (;;)
	{
		uint16_t header = in->read_u16();
		int type = header >> 6;
		int length = header & 0x3F;
		if (length == 0x3F)
		{
			uint32_t long_length = in->read_u32();
			length = long_length > 0x7fffffffu ? -1 : (int)long_length;
		}
		if (in->failed())
		{
			*reason = "truncated: no End tag";
			return false;
		}
		swf_reader tag = in->sub_reader(length);
		if (in->failed())
		{
			*reason = "tag runs past the end of its data";
			return false;
		}

		if (type == TAG_END) break;
		switch (type)
		{
		case TAG_SHOW_FRAME:
			timeline->m_frames.push_back(frame);
			frame.clear();
			if ((int)timeline->m_frames.size() > 65535)
			{
				*reason = "too many frames";
				return false;
			}
			break;

		case TAG_SET_BACKGROUND_COLOR:
			m_background = tag.read_rgb();
			break;

		case TAG_DEFINE_SHAPE:
		case TAG_DEFINE_SHAPE2:
		case TAG_DEFINE_SHAPE3:
		case TAG_DEFINE_SHAPE4:
		case TAG_DEFINE_BITS_LOSSLESS:
		case TAG_DEFINE_BITS_LOSSLESS2:
		case TAG_DEFINE_BITS_JPEG2:
		case TAG_DEFINE_BITS_JPEG3:
		case TAG_DEFINE_SPRITE:
		{
			if (!main)
			{
				*reason = "a definition inside a sprite";
				return false;
			}
			character_def_ptr definition;
			bool ok;
			if (type == TAG_DEFINE_SPRITE)
			{
				std::shared_ptr<sprite_def> sprite = std::make_shared<sprite_def>();
				sprite->m_id = tag.read_u16();
				tag.read_u16();	// declared frame count; the ShowFrame tags count
				ok = !tag.failed() && read_tags(&tag, sprite.get(), false, reason);
				if (!ok) return false;
				definition = sprite;
			}
			else if (type == TAG_DEFINE_BITS_LOSSLESS || type == TAG_DEFINE_BITS_LOSSLESS2)
			{
				std::shared_ptr<bitmap_def> bitmap = std::make_shared<bitmap_def>();
				ok = bitmap->read_lossless(&tag, type, &m_budget);
				definition = bitmap;
			}
			else if (type == TAG_DEFINE_BITS_JPEG2 || type == TAG_DEFINE_BITS_JPEG3)
			{
				std::shared_ptr<bitmap_def> bitmap = std::make_shared<bitmap_def>();
				ok = bitmap->read_jpeg(&tag, type, &m_budget);
				definition = bitmap;
			}
			else
			{
				std::shared_ptr<shape_def> shape = std::make_shared<shape_def>();
				ok = shape->read(&tag, type, [this](int id) { return get_bitmap(id); }, &m_budget);
				definition = shape;
			}
			if (!ok && m_budget.exhausted())
			{
				*reason = budget_reason(m_budget);
				return false;
			}
			if (!ok || tag.failed())
			{
				*reason = std::string("damaged or too complex ") +
						  (type == TAG_DEFINE_SPRITE ? "DefineSprite" :
						   type == TAG_DEFINE_BITS_LOSSLESS || type == TAG_DEFINE_BITS_LOSSLESS2 ? "DefineBitsLossless" :
						   type == TAG_DEFINE_BITS_JPEG2 || type == TAG_DEFINE_BITS_JPEG3 ? "DefineBitsJPEG" : "DefineShape") +
						  " record of character " + std::to_string(definition->m_id);
				return false;
			}
			if (m_dictionary.count(definition->m_id))
			{
				*reason = "two characters with one id";
				return false;
			}
			m_dictionary[definition->m_id] = definition;
			break;
		}

		case TAG_PLACE_OBJECT:
		case TAG_PLACE_OBJECT2:
		case TAG_PLACE_OBJECT3:
		{
			place_command command;
			std::string why;
			if (read_place(&tag, type, &command, &why))
			{
				frame.push_back(command);
			}
			else if (!why.empty())
			{
				*reason = why;
				return false;
			}
			else
			{
				skip_tag(type);	// a character that was never defined
			}
			break;
		}

		case TAG_REMOVE_OBJECT:
		case TAG_REMOVE_OBJECT2:
		{
			place_command command;
			command.type = place_command::REMOVE;
			if (type == TAG_REMOVE_OBJECT) tag.read_u16();
			command.depth = tag.read_u16();
			if (tag.failed())
			{
				*reason = "damaged RemoveObject";
				return false;
			}
			frame.push_back(command);
			break;
		}

		case TAG_FILE_ATTRIBUTES:
		case TAG_METADATA:
		case TAG_FRAME_LABEL:
		case TAG_DEFINE_SCENE_AND_FRAME_LABEL_DATA:
			break;	// nothing here changes what is drawn

		default:
			skip_tag(type);
			break;
		}
		if (tag.failed())
		{
			*reason = std::string("damaged ") + tag_name(type) + " tag";
			return false;
		}
	}
	if (!frame.empty() || timeline->m_frames.empty()) timeline->m_frames.push_back(frame);

	for (size_t f = 0; f < timeline->m_frames.size(); ++f)
	{
		const std::vector<place_command>& commands = timeline->m_frames[f];
		for (size_t i = 0; i < commands.size(); ++i)
		{
			const character_def* c = commands[i].character.get();
			if (c == NULL) continue;
			double weight = 1;
			if (c->get_kind() == character_def::KIND_SPRITE)
			{
				const sprite_def* child = static_cast<const sprite_def*>(c);
				if (child->m_nesting + 1 > timeline->m_nesting) timeline->m_nesting = child->m_nesting + 1;
				weight = child->m_weight;
			}
			timeline->m_weight = saturating_add(timeline->m_weight, weight);
		}
	}
	if (timeline->m_nesting > MAX_NESTING)
	{
		*reason = "sprites nested too deeply";
		return false;
	}
	return true;
}

}	// namespace gameswf
