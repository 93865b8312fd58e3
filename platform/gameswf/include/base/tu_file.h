// tu_file: the file object through which gameswf reads movies. A file is either a
// disk file or a growable memory buffer; either way all access goes through the
// public callbacks below, which receive the file's data pointer.
#pragma once

#include <stddef.h>
#include "base/tu_config.h"

enum tu_file_error
{
	TU_FILE_NO_ERROR = 0,
	TU_FILE_OPEN_ERROR,
	TU_FILE_READ_ERROR,
	TU_FILE_WRITE_ERROR,
	TU_FILE_SEEK_ERROR,
	TU_FILE_CLOSE_ERROR
};

class TU_BASE_API tu_file
{
public:
	// Each callback gets the file's m_data as its last argument.
	typedef int (*read_func)(void* dst, int bytes, void* data);			// bytes read
	typedef int (*write_func)(const void* src, int bytes, void* data);	// bytes written
	typedef int (*seek_func)(int position, void* data);					// 0 or a tu_file_error
	typedef int (*seek_to_end_func)(void* data);							// 0 or a tu_file_error
	typedef int (*tell_func)(const void* data);							// position, -1 on failure
	typedef bool (*get_eof_func)(void* data);
	typedef int (*close_func)(void* data);								// 0 or a tu_file_error

	enum memory_buffer_enum { memory_buffer };

	// Opens a disk file with fopen's mode ("rb", "wb", ...). m_error is
	// TU_FILE_OPEN_ERROR when the file could not be opened.
	tu_file(const char* name, const char* mode);
	// An empty, growable memory file open for reading and writing at position 0.
	explicit tu_file(memory_buffer_enum);
	~tu_file();

	// Files are allocated and freed by the host on both sides of the library.
	static void* operator new(size_t bytes);
	static void operator delete(void* block);

	// Conveniences over the callbacks; they refuse to work on a file with an error.
	int read_bytes(void* dst, int bytes);
	int write_bytes(const void* src, int bytes);
	int set_position(int position);
	int get_position() const;
	int get_size();
	bool get_eof();
	int get_error() const { return m_error; }

	void* m_data;
	read_func m_read;
	write_func m_write;
	seek_func m_seek;
	seek_to_end_func m_seek_to_end;
	tell_func m_tell;
	get_eof_func m_get_eof;
	close_func m_close;
	int m_error;

private:
	tu_file(const tu_file&);
	tu_file& operator=(const tu_file&);
};
