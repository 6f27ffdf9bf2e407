#pragma once

#include "app/file_access.h"
#include "cli/args.h"
#include "cli/output.h"
#include "link/frame.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

// What --trace and --trace-file ask for: every frame the command's links tell, as a line on
// standard error worded as the window's monitor shows it, and as a row of a CSV file (UTF-8
// with a byte-order mark, the monitor's columns, flushed row by row).
class Trace : public std::enable_shared_from_this<Trace> {
  public:
    // Nothing is opened yet: the command opens the file once its checks have passed.
    static std::shared_ptr<Trace> make(const Args &args, Output &out);
    // Opens the file of --trace-file, if one was named: created, or with --append added to
    // (the header only when it is empty). One that cannot be opened is a usage error.
    std::optional<Message> open();
    // Empty when neither option was given: the links then tell nothing. Safe on any thread.
    FrameTap tap();

    Trace(Output &out, bool to_stderr, std::string path, bool append);

  private:
    void told(const FrameRecord &r);

    Output &out_;
    const bool to_stderr_;
    const std::string path_;
    const bool append_;
    std::mutex lock_; // guards `file_`; links tell from several threads
    FileHandle file_; // null until open(), without --trace-file, and once a write to it failed
};
