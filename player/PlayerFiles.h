#pragma once
// File names and file forms the player writes.

#include <functional>
#include <string>

const int MAX_SCREENSHOT_NUMBER = 999;

// "<folder><title> Screenshot NN.bmp" with the first number from 1 to 999 whose
// file does not exist; with all of them taken, number 999 is used again. Only the
// number is formatted: the folder and the title go in as they are.
std::string FindScreenshotFileName(const std::string &folder, const std::string &title,
                                   const std::function<bool(const std::string &)> &fileExists);

// A bottom-up 24-bit Windows bitmap of `pixels` (rows of width * 3 bytes, blue,
// green, red, bottom row first). Rows are padded to four bytes as the format
// requires. Returns false when the file cannot be written whole.
bool WriteBitmapFile(const unsigned char *pixels, const char *path, unsigned width, unsigned height);
