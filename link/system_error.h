#pragma once

#include "base/system_text.h" // errno_text

#include <string>

// An error of the operating system: its number and its own text (UTF-8).
struct SystemError {
    long long code = 0;
    std::string text;
};

// Windows: GetLastError and its text; elsewhere errno. Code 0 when nothing was recorded.
SystemError last_system_error();
void clear_last_system_error();
