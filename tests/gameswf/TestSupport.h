// What the gameswf tests share: movies served from memory through the file
// opener (as the player serves its resources) and the log lines the library
// writes; the device to draw on is in TestDevice.h.
#pragma once

#include <string>
#include <vector>

#include "SwfWriter.h"
#include "TestDevice.h"
#include "gameswf/gameswf.h"

namespace gameswftest
{

struct LogLine
{
	bool error;
	std::string text;
};

// Installs the test callbacks; the files and log lines are forgotten.
void ResetHost();
// Serves these bytes under the name through the registered file opener.
void AddFile(const std::string& name, const swftest::Bytes& bytes);
// Loads bytes as a movie through the library, as the player loads its own.
gameswf::gc_ptr<gameswf::root> LoadMovie(const swftest::Bytes& bytes);
const std::vector<LogLine>& Log();
int CountLogLines(const std::string& fragment);
// Every log line, for failure messages.
std::string LogText();
// The display list of a movie.
std::vector<gameswf::display_item> Items(const gameswf::root* movie);

}	// namespace gameswftest
