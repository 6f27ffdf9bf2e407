#pragma once

#include <cstdio>
#include <memory>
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

struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

enum class OpenFailure {
    none,
    missing,     // nothing at all at that path
    unreadable,  // something is there but cannot be opened (no permission, a dangling link...)
    not_regular, // a folder, a FIFO, a device...
};

struct OpenedFile {
    FileHandle file; // open for reading, binary; null on failure
    OpenFailure failure = OpenFailure::none;
    unsigned long long size = 0; // when opened
};

// Opens a regular file for reading and never blocks: anything else is refused before a byte is
// read (opening a FIFO waits for a writer; opening a serial port raises its control lines).
OpenedFile open_regular_file(const std::string &path);
