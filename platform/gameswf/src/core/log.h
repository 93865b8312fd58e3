// Messages to the host's log callback.
#pragma once

namespace gameswf
{

void log_msg(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void log_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}	// namespace gameswf
