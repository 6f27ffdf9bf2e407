#pragma once

#include "link/frame.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

// The last frames of one or more links, kept in a bounded buffer: a shift of polling costs a
// flat amount of memory. Links add from their exchange threads; a reader takes what is new.
class FrameLog {
  public:
    static constexpr size_t DEFAULT_CAPACITY = 10000;
    explicit FrameLog(size_t capacity = DEFAULT_CAPACITY);

    void add(FrameRecord record);
    // The records added after `seen` (a sequence number this call moves on), oldest first;
    // those already pushed out of the buffer are skipped, and counted in `dropped` when given.
    std::vector<FrameRecord> since(uint64_t &seen, uint64_t *dropped = nullptr) const;
    // Of the records added after `seen`: how many the buffer still holds (what `since` would
    // give), and how many it has already pushed out to keep its bound. Records cleared are
    // neither.
    struct Waiting {
        uint64_t held = 0;
        uint64_t dropped = 0;
    };
    Waiting waiting(uint64_t seen) const;
    void clear();
    size_t capacity() const { return capacity_; }
    // How many were ever added: a reader's `seen` falls behind it by what is new.
    uint64_t added() const;

  private:
    Waiting waiting_locked(uint64_t seen) const;

    const size_t capacity_;
    mutable std::mutex lock_;         // guards the three below
    std::deque<FrameRecord> records_; // at most capacity_, oldest first
    uint64_t added_ = 0;              // how many were ever added: the last one's number
    uint64_t cleared_ = 0;            // the number of the last record a clear() took away
};

// A tap that adds every record to `log`, which it keeps alive.
FrameTap tap_into(const std::shared_ptr<FrameLog> &log);
