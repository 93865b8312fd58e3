#include "core/stream.h"

#include <string.h>
#include <zlib.h>

namespace gameswf
{

swf_reader::swf_reader(const uint8_t* data, int size)
	: m_data(data), m_size(size < 0 ? 0 : size), m_pos(0), m_bit_buffer(0), m_bits_left(0), m_failed(false)
{
	if (data == NULL)
	{
		m_size = 0;
	}
}

swf_reader swf_reader::sub_reader(int size)
{
	align();
	if (m_failed || size < 0 || size > m_size - m_pos)
	{
		m_failed = true;
		swf_reader empty(NULL, 0);
		empty.m_failed = true;
		return empty;
	}
	swf_reader sub(m_data + m_pos, size);
	m_pos += size;
	return sub;
}

uint8_t swf_reader::read_u8()
{
	align();
	if (m_failed || m_pos >= m_size)
	{
		m_failed = true;
		return 0;
	}
	return m_data[m_pos++];
}

uint16_t swf_reader::read_u16()
{
	align();
	if (m_failed || m_size - m_pos < 2)
	{
		m_failed = true;
		return 0;
	}
	uint16_t v = (uint16_t)(m_data[m_pos] | (m_data[m_pos + 1] << 8));
	m_pos += 2;
	return v;
}

uint32_t swf_reader::read_u32()
{
	align();
	if (m_failed || m_size - m_pos < 4)
	{
		m_failed = true;
		return 0;
	}
	uint32_t v = (uint32_t)m_data[m_pos] | ((uint32_t)m_data[m_pos + 1] << 8) |
				 ((uint32_t)m_data[m_pos + 2] << 16) | ((uint32_t)m_data[m_pos + 3] << 24);
	m_pos += 4;
	return v;
}

uint32_t swf_reader::read_ubits(int bits)
{
	if (bits <= 0) return 0;
	if (bits > 32)
	{
		m_failed = true;
		return 0;
	}
	uint64_t value = 0;
	while (bits > 0)
	{
		if (m_bits_left == 0)
		{
			if (m_failed || m_pos >= m_size)
			{
				m_failed = true;
				return 0;
			}
			m_bit_buffer = m_data[m_pos++];
			m_bits_left = 8;
		}
		int take = bits < m_bits_left ? bits : m_bits_left;
		int shift = m_bits_left - take;
		uint32_t chunk = (m_bit_buffer >> shift) & ((1u << take) - 1);
		value = (value << take) | chunk;
		m_bits_left -= take;
		bits -= take;
	}
	return (uint32_t)value;
}

int32_t swf_reader::read_sbits(int bits)
{
	if (bits <= 0) return 0;
	uint32_t v = read_ubits(bits);
	if (bits < 32 && (v & (1u << (bits - 1))))
	{
		v |= ~0u << bits;
	}
	return (int32_t)v;
}

float swf_reader::read_fixed8()
{
	return (float)read_s16() / 256.0f;
}

float swf_reader::read_fixed()
{
	return (float)((double)(int32_t)read_u32() / 65536.0);
}

void swf_reader::skip(int bytes)
{
	align();
	if (m_failed || bytes < 0 || bytes > m_size - m_pos)
	{
		m_failed = true;
		return;
	}
	m_pos += bytes;
}

bool swf_reader::read_bytes(void* dst, int bytes)
{
	align();
	if (m_failed || bytes < 0 || bytes > m_size - m_pos)
	{
		m_failed = true;
		return false;
	}
	memcpy(dst, m_data + m_pos, (size_t)bytes);
	m_pos += bytes;
	return true;
}

bool swf_reader::read_string(std::vector<char>* text)
{
	align();
	if (m_failed) return false;
	const void* end = memchr(m_data + m_pos, 0, (size_t)(m_size - m_pos));
	if (end == NULL)
	{
		m_failed = true;
		return false;
	}
	int length = (int)((const uint8_t*)end - (m_data + m_pos));
	if (text != NULL) text->assign((const char*)m_data + m_pos, (const char*)m_data + m_pos + length + 1);
	m_pos += length + 1;
	return true;
}

rect swf_reader::read_rect()
{
	align();
	rect r;
	int bits = (int)read_ubits(5);
	r.x_min = (float)read_sbits(bits);
	r.x_max = (float)read_sbits(bits);
	r.y_min = (float)read_sbits(bits);
	r.y_max = (float)read_sbits(bits);
	align();
	return r;
}

matrix swf_reader::read_matrix()
{
	align();
	matrix m;
	if (read_flag())
	{
		int bits = (int)read_ubits(5);
		m.a = (float)read_sbits(bits) / 65536.0f;
		m.d = (float)read_sbits(bits) / 65536.0f;
	}
	if (read_flag())
	{
		int bits = (int)read_ubits(5);
		m.b = (float)read_sbits(bits) / 65536.0f;
		m.c = (float)read_sbits(bits) / 65536.0f;
	}
	int bits = (int)read_ubits(5);
	m.tx = (float)read_sbits(bits);
	m.ty = (float)read_sbits(bits);
	align();
	return m;
}

rgba swf_reader::read_rgb()
{
	uint8_t r = read_u8();
	uint8_t g = read_u8();
	uint8_t b = read_u8();
	return rgba(r, g, b, 255);
}

rgba swf_reader::read_rgba()
{
	uint8_t r = read_u8();
	uint8_t g = read_u8();
	uint8_t b = read_u8();
	uint8_t a = read_u8();
	return rgba(r, g, b, a);
}

cxform swf_reader::read_cxform(bool with_alpha)
{
	align();
	cxform cx;
	bool has_add = read_flag();
	bool has_mult = read_flag();
	int bits = (int)read_ubits(4);
	int channels = with_alpha ? 4 : 3;
	if (has_mult)
	{
		for (int i = 0; i < channels; ++i) cx.mult[i] = (float)read_sbits(bits) / 256.0f;
	}
	if (has_add)
	{
		for (int i = 0; i < channels; ++i) cx.add[i] = (float)read_sbits(bits);
	}
	align();
	return cx;
}

namespace
{

bool inflate_into(const uint8_t* src, int src_size, int limit, bool exact, std::vector<uint8_t>* out)
{
	out->clear();
	if (src == NULL || src_size <= 0 || limit < 0) return false;
	z_stream zs;
	memset(&zs, 0, sizeof(zs));
	if (inflateInit(&zs) != Z_OK) return false;
	zs.next_in = const_cast<Bytef*>(src);
	zs.avail_in = (uInt)src_size;

	// Grow as the data really arrives, so a header that promises a huge size
	// costs nothing until the bytes exist.
	const int step = 1 << 20;
	int produced = 0;
	int status = Z_OK;
	while (status == Z_OK)
	{
		if (produced == limit)
		{
			// The stream may end exactly here; anything more is too much.
			uint8_t probe;
			zs.next_out = &probe;
			zs.avail_out = 1;
			status = inflate(&zs, Z_NO_FLUSH);
			if (zs.avail_out == 0) status = Z_DATA_ERROR;
			break;
		}
		int room = limit - produced;
		if (room > step) room = step;
		out->resize((size_t)produced + (size_t)room);
		zs.next_out = out->data() + produced;
		zs.avail_out = (uInt)room;
		status = inflate(&zs, Z_NO_FLUSH);
		produced += room - (int)zs.avail_out;
		if (status == Z_BUF_ERROR && zs.avail_in == 0) break;	// input ended early
	}
	inflateEnd(&zs);
	out->resize((size_t)produced);
	if (status != Z_STREAM_END) return false;
	return !exact || produced == limit;
}

}	// namespace

bool inflate_exact(const uint8_t* src, int src_size, int expected, std::vector<uint8_t>* out)
{
	return inflate_into(src, src_size, expected, true, out);
}

bool inflate_bounded(const uint8_t* src, int src_size, int limit, std::vector<uint8_t>* out)
{
	return inflate_into(src, src_size, limit, false, out);
}

}	// namespace gameswf
