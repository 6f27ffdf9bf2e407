#pragma once

#include "app/file_access.h"

#include <string>

// A CSV file written a row at a time (the trace, watch's log), each row flushed as it is
// written and on the disk whole or not at all: a row that did not go through whole (a full
// disk, a file size limit) is cut off again, and nothing more is written to the file.
class RowFile {
  public:
    // Creates the file, or with `append` adds to it; `header` only at the top of an empty file.
    // False when it cannot be opened or the header cannot be written: error() says why.
    bool open(const std::string &path, bool append, const std::string &header);
    // False when the row could not be written whole, and for every row after that one.
    bool put(const std::string &row);
    // The errno of the failure, 0 while there was none.
    int error() const { return error_; }
    bool is_open() const { return file_ != nullptr; }

  private:
    bool write(const std::string &text);

    FileHandle file_;
    long long whole_ = 0; // the size of the file up to its last whole row
    int error_ = 0;
};
