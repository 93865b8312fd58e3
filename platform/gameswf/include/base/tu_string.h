// tu_string: the small owned text that gameswf uses for names and messages.
#pragma once

#include <stddef.h>
#include "base/tu_config.h"

class TU_BASE_API tu_string
{
public:
	tu_string();
	tu_string(const char* text);
	tu_string(const char* text, int length);
	tu_string(const tu_string& other);
	~tu_string();

	tu_string& operator=(const tu_string& other);
	tu_string& operator=(const char* text);
	tu_string& operator+=(const char* text);
	tu_string& operator+=(const tu_string& other);
	bool operator==(const char* text) const;
	bool operator==(const tu_string& other) const { return *this == other.c_str(); }
	bool operator!=(const char* text) const { return !(*this == text); }

	const char* c_str() const { return m_text ? m_text : ""; }
	int length() const { return m_length; }
	bool empty() const { return m_length == 0; }

	// printf-style formatting; the result is cut at 4,095 characters.
	static tu_string format(const char* fmt, ...);

private:
	void assign(const char* text, int length);
	void append(const char* text, int length);

	char* m_text;
	int m_length;
};
