#include "Engine/FileNames.h"

#include <algorithm>
#include <cctype>

bool IsDeviceFileName(const std::string &name) {
    std::string base = name.substr(0, name.find('.'));
    std::transform(base.begin(), base.end(), base.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    static const char *const devices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char *device : devices) {
        if (base == device)
            return true;
    }
    return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
           base[3] >= '0' && base[3] <= '9';
}

std::string MakeFileNamePart(const std::string &text) {
    std::string name;
    for (unsigned char c : text.substr(0, 200)) {
        const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                          c == '-' || c == '.' || c == ' ' || c == '(' || c == ')';
        name += safe ? char(c) : '_';
    }
    // Windows drops trailing dots and blanks, and a name of dots names a folder.
    for (size_t end = name.size(); end > 0 && (name[end - 1] == '.' || name[end - 1] == ' '); --end)
        name[end - 1] = '_';
    if (name.empty() || IsDeviceFileName(name))
        name.insert(name.begin(), '_');
    return name;
}
