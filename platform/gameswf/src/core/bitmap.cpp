#include "core/bitmap.h"

#include <string.h>

namespace gameswf
{

namespace
{

uint8_t unpremultiply(uint8_t c, uint8_t a)
{
	if (a == 0) return 0;
	if (a == 255) return c;
	int v = (c * 255 + a / 2) / a;
	return (uint8_t)(v > 255 ? 255 : v);
}

bool valid_size(int width, int height)
{
	return width > 0 && height > 0 && (long long)width * height <= bitmap_def::MAX_PIXELS;
}

}	// namespace

bool bitmap_def::read_lossless(swf_reader* in, int tag_type, load_budget* budget)
{
	bool with_alpha = tag_type == 36;
	m_id = in->read_u16();
	int format = in->read_u8();
	m_width = in->read_u16();
	m_height = in->read_u16();
	if (in->failed() || !valid_size(m_width, m_height)) return false;
	long long pixels = (long long)m_width * m_height;

	int table_size = 0;
	if (format == 3)
	{
		table_size = in->read_u8() + 1;
	}
	else if (!(format == 5 || (format == 4 && !with_alpha)))
	{
		return false;
	}
	if (in->failed()) return false;

	int entry_bytes = with_alpha ? 4 : 3;
	long long row_bytes;
	if (format == 3) row_bytes = (m_width + 3) & ~3;
	else if (format == 4) row_bytes = ((long long)m_width * 2 + 3) & ~3LL;
	else row_bytes = (long long)m_width * 4;
	long long expected = (long long)table_size * entry_bytes + row_bytes * m_height;
	if (expected > 0x7fffffffLL || !budget->spend_bytes(expected + pixels * 4)) return false;

	std::vector<uint8_t> data;
	if (!inflate_exact(in->current(), in->remaining(), (int)expected, &data)) return false;

	m_rgba.resize((size_t)pixels * 4);
	uint8_t* out = m_rgba.data();
	const uint8_t* table = data.data();
	const uint8_t* rows = data.data() + (size_t)table_size * entry_bytes;
	for (int y = 0; y < m_height; ++y)
	{
		const uint8_t* row = rows + (size_t)y * (size_t)row_bytes;
		for (int x = 0; x < m_width; ++x, out += 4)
		{
			uint8_t r, g, b, a = 255;
			if (format == 3)
			{
				int index = row[x];
				if (index >= table_size)
				{
					r = g = b = 0;
					a = 0;
				}
				else
				{
					const uint8_t* e = table + (size_t)index * entry_bytes;
					r = e[0];
					g = e[1];
					b = e[2];
					if (with_alpha) a = e[3];
				}
			}
			else if (format == 4)
			{
				int v = (row[x * 2] << 8) | row[x * 2 + 1];
				r = (uint8_t)(((v >> 10) & 31) * 255 / 31);
				g = (uint8_t)(((v >> 5) & 31) * 255 / 31);
				b = (uint8_t)((v & 31) * 255 / 31);
			}
			else
			{
				const uint8_t* p = row + (size_t)x * 4;
				if (with_alpha) a = p[0];
				r = p[1];
				g = p[2];
				b = p[3];
			}
			if (with_alpha)
			{
				// Stored premultiplied; drawn with straight alpha.
				r = unpremultiply(r, a);
				g = unpremultiply(g, a);
				b = unpremultiply(b, a);
			}
			out[0] = r;
			out[1] = g;
			out[2] = b;
			out[3] = a;
		}
	}
	return true;
}

bool bitmap_def::read_jpeg(swf_reader* in, int tag_type, load_budget* budget)
{
	m_id = in->read_u16();
	int image_size = in->remaining();
	if (tag_type == 35)
	{
		uint32_t alpha_offset = in->read_u32();
		if (in->failed() || alpha_offset > (uint32_t)in->remaining()) return false;
		image_size = (int)alpha_offset;
	}
	if (in->failed() || image_size <= 0) return false;
	const uint8_t* image = in->current();
	// Old encoders put an end-of-image marker before the start-of-image marker.
	if (image_size >= 4 && image[0] == 0xFF && image[1] == 0xD9 && image[2] == 0xFF && image[3] == 0xD8)
	{
		image += 4;
		image_size -= 4;
	}
	if (!read_image_size(image, image_size, &m_width, &m_height) || !valid_size(m_width, m_height)) return false;
	long long pixels = (long long)m_width * m_height;
	if (!budget->spend_bytes(image_size + pixels * 4)) return false;
	m_encoded.assign(image, image + image_size);
	in->skip((int)(image - in->current()) + image_size);
	if (in->failed()) return false;

	if (tag_type == 35 && in->remaining() > 0)
	{
		if (!budget->spend_bytes(pixels)) return false;
		if (!inflate_exact(in->current(), in->remaining(), m_width * m_height, &m_alpha)) return false;
	}
	return true;
}

bool read_image_size(const uint8_t* bytes, int size, int* width, int* height)
{
	if (bytes == NULL || size < 10) return false;
	if (bytes[0] == 0x89 && size >= 24 && memcmp(bytes + 1, "PNG", 3) == 0)
	{
		*width = (bytes[16] << 24) | (bytes[17] << 16) | (bytes[18] << 8) | bytes[19];
		*height = (bytes[20] << 24) | (bytes[21] << 16) | (bytes[22] << 8) | bytes[23];
		return *width > 0 && *height > 0;
	}
	if (memcmp(bytes, "GIF8", 4) == 0)
	{
		*width = bytes[6] | (bytes[7] << 8);
		*height = bytes[8] | (bytes[9] << 8);
		return *width > 0 && *height > 0;
	}
	if (bytes[0] != 0xFF || bytes[1] != 0xD8) return false;
	int pos = 2;
	while (pos + 4 <= size)
	{
		if (bytes[pos] != 0xFF) return false;
		int marker = bytes[pos + 1];
		if (marker == 0xFF)
		{
			++pos;	// fill byte
			continue;
		}
		if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
		{
			pos += 2;
			continue;
		}
		if (marker == 0xD9)
		{
			pos += 2;	// the end of a tables block that another image follows
			continue;
		}
		if (marker == 0xDA) return false;	// image data before any frame header
		int length = (bytes[pos + 2] << 8) | bytes[pos + 3];
		if (length < 2) return false;
		bool frame_header = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
		if (frame_header)
		{
			if (pos + 9 > size || length < 7) return false;
			*height = (bytes[pos + 5] << 8) | bytes[pos + 6];
			*width = (bytes[pos + 7] << 8) | bytes[pos + 8];
			return *width > 0 && *height > 0;
		}
		pos += 2 + length;
	}
	return false;
}

}	// namespace gameswf
