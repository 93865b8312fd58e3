// Definitions in a movie's dictionary, shared by every object that shows them.
#pragma once

#include <memory>

namespace gameswf
{

class character_def
{
public:
	enum kind
	{
		KIND_SHAPE,
		KIND_BITMAP,
		KIND_SPRITE
	};

	virtual ~character_def() {}
	virtual kind get_kind() const = 0;

	int m_id = 0;
};

typedef std::shared_ptr<character_def> character_def_ptr;

}	// namespace gameswf
