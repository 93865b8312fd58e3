#pragma once
// Small texts of the player: printf-style formatting, the product's name and version.

#include <string>

// printf-style formatting through a 2,048-byte buffer: at most 2,047 characters,
// a longer result is cut.
std::string FormatText(const char *format, ...) __attribute__((format(printf, 1, 2)));

const int FORMAT_TEXT_BUFFER_SIZE = 2048;

std::string GetProductName();
std::string GetVersionText();


// Where users write when the player cannot run; shown in its error messages.
extern const char SUPPORT_ADDRESS[];
