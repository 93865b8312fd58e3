#include "TestSupport.h"

#include <map>
#include <stdio.h>

namespace gameswftest
{

namespace
{

std::map<std::string, swftest::Bytes> g_files;
std::vector<LogLine> g_log;

tu_file* OpenFile(const char* name)
{
	std::map<std::string, swftest::Bytes>::const_iterator it = g_files.find(name);
	if (it == g_files.end()) return nullptr;
	tu_file* file = new tu_file(tu_file::memory_buffer);
	file->m_write(it->second.data(), (int)it->second.size(), file->m_data);
	file->m_seek(0, file->m_data);
	return file;
}

void OnLog(bool error, const char* text)
{
	g_log.push_back({ error, text });
}

}	// namespace

void ResetHost()
{
	g_files.clear();
	g_log.clear();
	gameswf::register_file_opener_callback(OpenFile);
	gameswf::register_log_callback(OnLog);
}

void AddFile(const std::string& name, const swftest::Bytes& bytes)
{
	g_files[name] = bytes;
}

gameswf::gc_ptr<gameswf::root> LoadMovie(const swftest::Bytes& bytes)
{
	AddFile("test.swf", bytes);
	gameswf::player player;
	return player.load_file("test.swf");
}

const std::vector<LogLine>& Log()
{
	return g_log;
}

int CountLogLines(const std::string& fragment)
{
	int count = 0;
	for (const LogLine& line : g_log)
	{
		if (line.text.find(fragment) != std::string::npos) ++count;
	}
	return count;
}

std::string LogText()
{
	std::string text;
	for (const LogLine& line : g_log) text += line.text;
	return text;
}

std::vector<gameswf::display_item> Items(const gameswf::root* movie)
{
	std::vector<gameswf::display_item> items(movie->get_display_items(nullptr, 0));
	if (!items.empty()) movie->get_display_items(items.data(), (int)items.size());
	return items;
}

}	// namespace gameswftest
