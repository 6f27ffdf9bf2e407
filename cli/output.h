#pragma once

#include "app/config.h"

#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

// Where the tool speaks: results on standard output (text for people, or one JSON object a
// line), failures and progress on standard error. Progress only when standard error is a
// terminal, so logs and pipes get none.
class Output {
  public:
    Output(std::string lang, bool json);

    const std::string &lang() const { return lang_; }
    bool json() const { return json_; }

    void line(const std::string &text);
    void object(const Json &j);
    // Text as it is, on standard output (the help).
    void text(const std::string &text);
    void error(const std::string &text);
    // Replaces the progress line shown before; empty clears it.
    void progress(const std::string &text);

    // The error of the first write to standard output that failed (a full disk, a closed
    // stream): the results did not all reach their reader, and the command fails.
    std::optional<int> output_failure() const;

  private:
    void clear_progress();
    void put_out(const std::string &text);

    const std::string lang_;
    const bool json_;
    const bool terminal_;
    // Guards both streams and `shown_`: a batch finishes rows on several threads.
    mutable std::mutex lock_;
    size_t shown_ = 0;                  // length of the progress line on the terminal
    std::optional<int> output_failure_; // errno of the first failed write to stdout
};

// Writes `text` to `to` and flushes it: whether it all reached the stream's file (a buffered
// write fails only there).
bool write_flushed(std::FILE *to, const std::string &text);

// Seconds since the epoch as local time with its offset, e.g. 2025-03-01T14:05:09.120-03:00.
std::string time_stamp();
