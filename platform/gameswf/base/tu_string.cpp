#include "base/tu_string.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

tu_string::tu_string() : m_text(NULL), m_length(0) {}

tu_string::tu_string(const char* text) : m_text(NULL), m_length(0)
{
	if (text != NULL) assign(text, (int)strlen(text));
}

tu_string::tu_string(const char* text, int length) : m_text(NULL), m_length(0)
{
	if (text != NULL && length > 0) assign(text, length);
}

tu_string::tu_string(const tu_string& other) : m_text(NULL), m_length(0)
{
	assign(other.c_str(), other.m_length);
}

tu_string::~tu_string()
{
	free(m_text);
}

tu_string& tu_string::operator=(const tu_string& other)
{
	if (this != &other) assign(other.c_str(), other.m_length);
	return *this;
}

tu_string& tu_string::operator=(const char* text)
{
	if (text == NULL)
	{
		assign("", 0);
	}
	else if (text < m_text || text > m_text + m_length)
	{
		assign(text, (int)strlen(text));
	}
	else
	{
		tu_string copy(text);
		*this = copy;
	}
	return *this;
}

tu_string& tu_string::operator+=(const char* text)
{
	if (text != NULL)
	{
		tu_string copy(text);	// text may point into this string
		append(copy.c_str(), copy.m_length);
	}
	return *this;
}

tu_string& tu_string::operator+=(const tu_string& other)
{
	tu_string copy(other);
	append(copy.c_str(), copy.m_length);
	return *this;
}

bool tu_string::operator==(const char* text) const
{
	return strcmp(c_str(), text != NULL ? text : "") == 0;
}

tu_string tu_string::format(const char* fmt, ...)
{
	char buffer[4096];
	va_list args;
	va_start(args, fmt);
	int written = vsnprintf(buffer, sizeof(buffer), fmt != NULL ? fmt : "", args);
	va_end(args);
	if (written < 0) buffer[0] = 0;
	buffer[sizeof(buffer) - 1] = 0;
	return tu_string(buffer);
}

void tu_string::assign(const char* text, int length)
{
	char* copy = (char*)malloc((size_t)length + 1);
	if (copy == NULL) abort();
	memcpy(copy, text, (size_t)length);
	copy[length] = 0;
	free(m_text);
	m_text = copy;
	m_length = length;
}

void tu_string::append(const char* text, int length)
{
	if (length <= 0) return;
	if (length > 0x7ffffffe - m_length) abort();
	char* grown = (char*)realloc(m_text, (size_t)m_length + (size_t)length + 1);
	if (grown == NULL) abort();
	memcpy(grown + m_length, text, (size_t)length);
	m_length += length;
	grown[m_length] = 0;
	m_text = grown;
}
