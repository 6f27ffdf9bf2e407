#pragma once

#include <string>

// The operating system's texts as the programs hold them: UTF-8.

// The text of an errno value, thread-safe.
std::string errno_text(int err);

#ifdef _WIN32
// Windows' UTF-16 and back.
std::string utf8_of(const std::wstring &wide);
std::wstring wide_of(const std::string &utf8);
#endif
