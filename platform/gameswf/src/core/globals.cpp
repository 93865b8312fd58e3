// The host's callbacks and the current renderer: process-wide, main thread only.
#include "core/log.h"
#include "core/movie.h"

#include <stdarg.h>
#include <stdio.h>

namespace gameswf
{

namespace
{

log_callback g_log = NULL;
file_opener_callback g_file_opener = NULL;
fscommand_callback g_fscommand = NULL;
renderer* g_renderer = NULL;

void log_v(bool error, const char* fmt, va_list args)
{
	if (g_log == NULL) return;
	tu_string text;
	char buffer[1024];
	vsnprintf(buffer, sizeof(buffer), fmt, args);
	buffer[sizeof(buffer) - 1] = 0;
	text = buffer;
	g_log(error, text.c_str());
}

}	// namespace

void log_msg(const char* fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	log_v(false, fmt, args);
	va_end(args);
}

void log_error(const char* fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	log_v(true, fmt, args);
	va_end(args);
}

renderer* get_current_renderer() { return g_renderer; }
void set_current_renderer(renderer* target) { g_renderer = target; }
void set_log_callback(log_callback handler) { g_log = handler; }
void set_file_opener(file_opener_callback opener) { g_file_opener = opener; }
void set_fscommand(fscommand_callback handler) { g_fscommand = handler; }

tu_file* open_file(const char* filename)
{
	if (filename == NULL) return NULL;
	if (g_file_opener != NULL) return g_file_opener(filename);
	tu_file* file = new tu_file(filename, "rb");
	if (file->get_error() != TU_FILE_NO_ERROR)
	{
		delete file;
		return NULL;
	}
	return file;
}

}	// namespace gameswf
