#pragma once

#include <cstdio>
#include <string>

// Every file the program touches is named by a UTF-8 path. On Windows the narrow C and C++
// calls read a path in the ANSI code page, so a folder such as "Área de Trabalho" would not be
// found: these go through the wide-char calls there.

#ifdef _WIN32
std::wstring widen(const std::string &utf8);
std::string narrow(const std::wstring &wide);
#endif

// std::fopen by UTF-8 path.
std::FILE *open_file(const std::string &path, const char *mode);
