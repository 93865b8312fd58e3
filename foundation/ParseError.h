#pragma once
// The program-wide message of a parse error: the text that the tuning control's
// line parser reports for a line that holds more than it could read. A
// constant, so it exists before any code runs and never changes.

const char TUNING_PARSE_ERROR_TEXT[] = "Error: Expected command or object tag";
