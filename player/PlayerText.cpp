#include "player/PlayerText.h"

#include <cstdarg>
#include <cstdio>

const char SUPPORT_ADDRESS[] = "support@merrowgate.com";

std::string FormatText(const char *format, ...) {
    char buffer[FORMAT_TEXT_BUFFER_SIZE];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    if (n < 0)
        return std::string();
    return std::string(buffer);
}

std::string GetProductName() {
    return "Veloran";
}

std::string GetVersionText() {
    return FormatText("%i.%i.%i", 1, 2, 9);
}

