// Bitmaps: DefineBitsLossless and DefineBitsJPEG records. Lossless pixels are
// unpacked when the movie loads; encoded images (JPEG, or PNG and GIF where the
// format allows them) are decoded by the renderer when first drawn.
#pragma once

#include <memory>
#include <stdint.h>
#include <vector>

#include "core/character.h"
#include "core/load_budget.h"
#include "core/renderer.h"
#include "core/stream.h"

namespace gameswf
{

class bitmap_def : public character_def
{
public:
	kind get_kind() const override { return KIND_BITMAP; }

	// DefineBitsLossless (tag 20) or DefineBitsLossless2 (36), after the tag
	// header. The inflated data and the pixels are spent from the movie's budget.
	bool read_lossless(swf_reader* in, int tag_type, load_budget* budget);
	// DefineBitsJPEG2 (21) or DefineBitsJPEG3 (35), after the tag header. The
	// pixels the image decodes to and its alpha plane are spent from the budget.
	bool read_jpeg(swf_reader* in, int tag_type, load_budget* budget);

	int m_width = 0;
	int m_height = 0;
	std::vector<uint8_t> m_rgba;		// unpacked pixels, rows top down, not premultiplied
	std::vector<uint8_t> m_encoded;		// or the encoded image
	std::vector<uint8_t> m_alpha;		// an encoded image's own alpha plane, width * height
	mutable std::unique_ptr<render_cache> cache;

	static const int MAX_PIXELS = 16 * 1024 * 1024;
};

// The pixel size of a JPEG, PNG or GIF image; false when the bytes are none of
// these or the size cannot be found within them.
bool read_image_size(const uint8_t* bytes, int size, int* width, int* height);

}	// namespace gameswf
