#include "base/tu_file.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace
{

// ---- disk files: m_data is the FILE ----

int DiskRead(void* dst, int bytes, void* data)
{
	if (bytes <= 0) return 0;
	return (int)fread(dst, 1, (size_t)bytes, (FILE*)data);
}

int DiskWrite(const void* src, int bytes, void* data)
{
	if (bytes <= 0) return 0;
	return (int)fwrite(src, 1, (size_t)bytes, (FILE*)data);
}

int DiskSeek(int position, void* data)
{
	if (position < 0) return TU_FILE_SEEK_ERROR;
	FILE* file = (FILE*)data;
	clearerr(file);
	return fseek(file, position, SEEK_SET) == 0 ? TU_FILE_NO_ERROR : TU_FILE_SEEK_ERROR;
}

int DiskSeekToEnd(void* data)
{
	return fseek((FILE*)data, 0, SEEK_END) == 0 ? TU_FILE_NO_ERROR : TU_FILE_SEEK_ERROR;
}

int DiskTell(const void* data)
{
	long position = ftell((FILE*)data);
	return position < 0 || position > 0x7fffffffL ? -1 : (int)position;
}

bool DiskGetEof(void* data)
{
	return feof((FILE*)data) != 0;
}

int DiskClose(void* data)
{
	return fclose((FILE*)data) == 0 ? TU_FILE_NO_ERROR : TU_FILE_CLOSE_ERROR;
}

// ---- memory files: m_data is a MemoryBuffer ----

struct MemoryBuffer
{
	unsigned char* bytes;
	int size;
	int capacity;
	int position;
};

const int MEMORY_FILE_LIMIT = 0x7fffffff;

int MemoryRead(void* dst, int bytes, void* data)
{
	MemoryBuffer* buffer = (MemoryBuffer*)data;
	if (bytes <= 0 || buffer->position >= buffer->size) return 0;
	int count = buffer->size - buffer->position;
	if (count > bytes) count = bytes;
	memcpy(dst, buffer->bytes + buffer->position, (size_t)count);
	buffer->position += count;
	return count;
}

int MemoryWrite(const void* src, int bytes, void* data)
{
	MemoryBuffer* buffer = (MemoryBuffer*)data;
	if (bytes <= 0 || src == NULL) return 0;
	if (bytes > MEMORY_FILE_LIMIT - buffer->position) return 0;
	int end = buffer->position + bytes;
	if (end > buffer->capacity)
	{
		long long grown = (long long)buffer->capacity * 2;
		if (grown < end) grown = end;
		if (grown < 256) grown = 256;
		if (grown > MEMORY_FILE_LIMIT) grown = MEMORY_FILE_LIMIT;
		unsigned char* bytesGrown = (unsigned char*)realloc(buffer->bytes, (size_t)grown);
		if (bytesGrown == NULL) return 0;
		buffer->bytes = bytesGrown;
		buffer->capacity = (int)grown;
	}
	if (buffer->position > buffer->size)
	{
		// A seek past the end leaves a gap that reads back as zeros.
		memset(buffer->bytes + buffer->size, 0, (size_t)(buffer->position - buffer->size));
	}
	memcpy(buffer->bytes + buffer->position, src, (size_t)bytes);
	buffer->position = end;
	if (end > buffer->size) buffer->size = end;
	return bytes;
}

int MemorySeek(int position, void* data)
{
	if (position < 0) return TU_FILE_SEEK_ERROR;
	((MemoryBuffer*)data)->position = position;
	return TU_FILE_NO_ERROR;
}

int MemorySeekToEnd(void* data)
{
	MemoryBuffer* buffer = (MemoryBuffer*)data;
	buffer->position = buffer->size;
	return TU_FILE_NO_ERROR;
}

int MemoryTell(const void* data)
{
	return ((const MemoryBuffer*)data)->position;
}

bool MemoryGetEof(void* data)
{
	const MemoryBuffer* buffer = (const MemoryBuffer*)data;
	return buffer->position >= buffer->size;
}

int MemoryClose(void* data)
{
	MemoryBuffer* buffer = (MemoryBuffer*)data;
	free(buffer->bytes);
	free(buffer);
	return TU_FILE_NO_ERROR;
}

}	// namespace

tu_file::tu_file(const char* name, const char* mode)
	: m_data(NULL), m_read(NULL), m_write(NULL), m_seek(NULL), m_seek_to_end(NULL),
	  m_tell(NULL), m_get_eof(NULL), m_close(NULL), m_error(TU_FILE_NO_ERROR)
{
	FILE* file = (name != NULL && mode != NULL) ? fopen(name, mode) : NULL;
	if (file == NULL)
	{
		m_error = TU_FILE_OPEN_ERROR;
		return;
	}
	m_data = file;
	m_read = DiskRead;
	m_write = DiskWrite;
	m_seek = DiskSeek;
	m_seek_to_end = DiskSeekToEnd;
	m_tell = DiskTell;
	m_get_eof = DiskGetEof;
	m_close = DiskClose;
}

tu_file::tu_file(memory_buffer_enum)
	: m_data(NULL), m_read(NULL), m_write(NULL), m_seek(NULL), m_seek_to_end(NULL),
	  m_tell(NULL), m_get_eof(NULL), m_close(NULL), m_error(TU_FILE_NO_ERROR)
{
	MemoryBuffer* buffer = (MemoryBuffer*)calloc(1, sizeof(MemoryBuffer));
	if (buffer == NULL)
	{
		m_error = TU_FILE_OPEN_ERROR;
		return;
	}
	m_data = buffer;
	m_read = MemoryRead;
	m_write = MemoryWrite;
	m_seek = MemorySeek;
	m_seek_to_end = MemorySeekToEnd;
	m_tell = MemoryTell;
	m_get_eof = MemoryGetEof;
	m_close = MemoryClose;
}

tu_file::~tu_file()
{
	if (m_close != NULL && m_data != NULL)
	{
		m_close(m_data);
	}
}

void* tu_file::operator new(size_t bytes)
{
	void* block = malloc(bytes);
	if (block == NULL) abort();
	return block;
}

void tu_file::operator delete(void* block)
{
	free(block);
}

int tu_file::read_bytes(void* dst, int bytes)
{
	if (m_error != TU_FILE_NO_ERROR || m_read == NULL) return 0;
	return m_read(dst, bytes, m_data);
}

int tu_file::write_bytes(const void* src, int bytes)
{
	if (m_error != TU_FILE_NO_ERROR || m_write == NULL) return 0;
	return m_write(src, bytes, m_data);
}

int tu_file::set_position(int position)
{
	if (m_error != TU_FILE_NO_ERROR || m_seek == NULL) return TU_FILE_SEEK_ERROR;
	return m_seek(position, m_data);
}

int tu_file::get_position() const
{
	if (m_error != TU_FILE_NO_ERROR || m_tell == NULL) return -1;
	return m_tell(m_data);
}

int tu_file::get_size()
{
	if (m_error != TU_FILE_NO_ERROR || m_tell == NULL || m_seek_to_end == NULL) return -1;
	int position = m_tell(m_data);
	if (position < 0 || m_seek_to_end(m_data) != TU_FILE_NO_ERROR) return -1;
	int size = m_tell(m_data);
	m_seek(position, m_data);
	return size;
}

bool tu_file::get_eof()
{
	if (m_error != TU_FILE_NO_ERROR || m_get_eof == NULL) return true;
	return m_get_eof(m_data);
}
