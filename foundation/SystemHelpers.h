#pragma once
// Small helpers of the foundation library.

#include <string>
#include <vector>

// Reads a text file found through the main storage and cuts it at every
// carriage return and at every line feed, each a separator of its own (so a
// CR LF pair leaves an empty piece between them, and a final line end a final
// empty piece). The pieces replace the content of `lines`. `lineNumbers`, when
// given, receives the line each piece stands on, counting from 1, a CR LF pair
// ending one line. A file that cannot be opened or is empty is logged and
// leaves both lists untouched.
void LoadStringsFile(const char *name, std::vector<std::string> &lines, std::vector<int> *lineNumbers = nullptr);
