#pragma once
// Names of files and folders that the engine makes from names out of scene and
// effect files (object and effect names), so that what it writes stays in the
// folder it means.

#include <string>

// Whether Windows opens the name as a device in any folder ("CON", "nul.txt").
bool IsDeviceFileName(const std::string &name);

// The text as one plain file-name part: at most 200 characters, every character
// but letters, digits and _ - . ( ) and blanks replaced by '_', trailing dots and
// blanks too (Windows drops them), and '_' in front of an empty or device name.
std::string MakeFileNamePart(const std::string &text);
