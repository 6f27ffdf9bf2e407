#pragma once

#include "cli/args.h"
#include "cli/output.h"
#include "cli/row_file.h"
#include "link/frame.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

// What --trace and --trace-file ask for: every frame the command's links tell, as a line on
// standard error worded as the window's monitor shows it, and as a row of a CSV file (UTF-8
// with a byte-order mark, the monitor's columns, flushed row by row). A file that cannot take
// a row is said once and written no more, and the command fails, as when standard output
// fails.
class Trace : public std::enable_shared_from_this<Trace> {
  public:
    // Nothing is opened yet: the command opens the file once its checks have passed.
    static std::shared_ptr<Trace> make(const Args &args, Output &out);
    // Opens the file of --trace-file, if one was named: created, or with --append added to
    // (the header only when it is empty). One that cannot be opened is a usage error.
    std::optional<Message> open();
    // Empty when neither option was given: the links then tell nothing. Safe on any thread.
    FrameTap tap();
    // Whether a row could not be written to the file.
    bool failed() const;

    Trace(Output &out, bool to_stderr, std::string path, bool append);

  private:
    void told(const FrameRecord &r);

    Output &out_;
    const bool to_stderr_;
    const std::string path_;
    const bool append_;
    mutable std::mutex lock_; // guards `file_` and `failed_`; links tell from several threads
    RowFile file_;            // not open until open(), nor without --trace-file
    bool failed_ = false;
};
