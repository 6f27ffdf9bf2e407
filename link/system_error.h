#pragma once

#include <string>

// An error of the operating system: its number and its own text (UTF-8).
struct SystemError {
    long long code = 0;
    std::string text;
};

// The text of an errno value, thread-safe.
std::string errno_text(int err);

// Windows: GetLastError and its text; elsewhere errno. Code 0 when nothing was recorded.
SystemError last_system_error();
void clear_last_system_error();
