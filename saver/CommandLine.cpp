#include "saver/CommandLine.h"

#include <cstdint>
#include <cstring>

namespace {

const char *SkipProgramName(const char *text) {
    if (*text == '"') {
        const char *closing = std::strchr(text + 1, '"');
        return closing != nullptr ? closing + 1 : text + std::strlen(text);
    }
    const char *blank = std::strchr(text, ' ');
    return blank != nullptr ? blank + 1 : text + std::strlen(text);
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The first decimal number after the switch letter. Windows passes window handles
// in decimal; longer numbers wrap to 32 bits, so a handle printed as unsigned
// reads back as the same handle.
int ReadParentWindow(const char *text) {
    while (*text != '\0' && !IsDigit(*text)) {
        text++;
    }
    uint32_t value = 0;
    while (IsDigit(*text)) {
        value = value * 10u + static_cast<uint32_t>(*text - '0');
        text++;
    }
    return static_cast<int32_t>(value);
}

} // namespace

commandLine_t ParseCommandLine(const char *commandLine) {
    commandLine_t result = { ScreensaverMode::Settings, 0 };
    if (commandLine == nullptr) {
        return result;
    }
    const char *rest = SkipProgramName(commandLine);
    const char *slash = std::strpbrk(rest, "/-");
    if (slash == nullptr) {
        return result;
    }

    const char letter = slash[1];
    switch (letter) {
    case 'c':
    case 'C':
        result.mode = ScreensaverMode::Settings;
        break;
    case 'p':
    case 'P':
        result.mode = ScreensaverMode::Preview;
        break;
    case 'a':
    case 'A':
        result.mode = ScreensaverMode::ChangePassword;
        break;
    case 't':
    case 'T':
        result.mode = ScreensaverMode::Nothing;
        return result;
    default:
        result.mode = ScreensaverMode::RunPlayer;
        return result;
    }
    result.parentWindow = ReadParentWindow(slash + 2);
    return result;
}
