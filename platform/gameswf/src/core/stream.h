// Bounds-checked reading of SWF data held in memory. Every read past the end of
// the range sets a sticky failure flag and returns zeros, so a parser can read
// a whole record and check once.
#pragma once

#include <stdint.h>
#include <vector>

#include "core/types.h"

namespace gameswf
{

class swf_reader
{
public:
	swf_reader(const uint8_t* data, int size);

	// A reader over the next `size` bytes; this reader skips past them. A size
	// beyond the end fails this reader and gives an empty one that has failed.
	swf_reader sub_reader(int size);

	bool failed() const { return m_failed; }
	void fail() { m_failed = true; }
	int position() const { return m_pos; }
	int remaining() const { return m_failed ? 0 : m_size - m_pos; }
	const uint8_t* current() const { return m_data + m_pos; }

	void align() { m_bits_left = 0; }
	uint8_t read_u8();
	uint16_t read_u16();
	int16_t read_s16() { return (int16_t)read_u16(); }
	uint32_t read_u32();
	uint32_t read_ubits(int bits);	// 0 to 32 bits
	int32_t read_sbits(int bits);	// 0 to 32 bits, sign-extended
	bool read_flag() { return read_ubits(1) != 0; }
	float read_fixed8();			// signed 8.8
	float read_fixed();				// signed 16.16
	void skip(int bytes);
	bool read_bytes(void* dst, int bytes);
	// A zero-terminated text; fails when no terminator is left in range.
	bool read_string(std::vector<char>* text);

	rect read_rect();
	matrix read_matrix();
	rgba read_rgb();
	rgba read_rgba();
	cxform read_cxform(bool with_alpha);

private:
	const uint8_t* m_data;
	int m_size;
	int m_pos;
	uint32_t m_bit_buffer;
	int m_bits_left;
	bool m_failed;
};

// Inflates a zlib stream into exactly `expected` bytes. False when the stream is
// damaged, ends early or would give more than that.
bool inflate_exact(const uint8_t* src, int src_size, int expected, std::vector<uint8_t>* out);
// Inflates up to `limit` bytes, as many as the stream holds. False on damage,
// truncation or a stream longer than the limit.
bool inflate_bounded(const uint8_t* src, int src_size, int limit, std::vector<uint8_t>* out);

}	// namespace gameswf
