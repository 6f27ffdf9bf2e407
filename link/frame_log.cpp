/*
 * Numbers records from 1 as they are added, and works out from those numbers what a reader has yet
 * to see, so each reader keeps only its own `seen`. waiting_locked expects lock_ to be held, which
 * lets since() count and copy in one step.
 */
#include "link/frame_log.h"

#include <algorithm>

// At least 1, or add() would pop from an empty deque.
FrameLog::FrameLog(size_t capacity) : capacity_(capacity < 1 ? 1 : capacity) {}

void FrameLog::add(FrameRecord record) {
    const std::lock_guard<std::mutex> guard(lock_);
    if (records_.size() == capacity_)
        records_.pop_front();
    records_.push_back(std::move(record));
    ++added_;
}

FrameLog::Waiting FrameLog::waiting_locked(uint64_t seen) const {
    const uint64_t first = added_ - records_.size() + 1; // number of records_.front()
    Waiting w;
    if (seen >= added_)
        return w;
    w.held = added_ - std::max(seen + 1, first) + 1;
    // Records go oldest first, all at once on a clear: those after the last cleared and
    // before the first held were pushed out by the bound.
    const uint64_t gone_from = std::max(seen, cleared_) + 1;
    // With records 8 to 10 held, nothing cleared and `seen` at 5, `held` is 3 and `dropped` is 2
    // (6 and 7).
    w.dropped = first > gone_from ? first - gone_from : 0;
    return w;
}

FrameLog::Waiting FrameLog::waiting(uint64_t seen) const {
    const std::lock_guard<std::mutex> guard(lock_);
    return waiting_locked(seen);
}

std::vector<FrameRecord> FrameLog::since(uint64_t &seen, uint64_t *dropped) const {
    const std::lock_guard<std::mutex> guard(lock_);
    const Waiting w = waiting_locked(seen);
    std::vector<FrameRecord> out(records_.end() - static_cast<std::ptrdiff_t>(w.held),
                                 records_.end());
    if (dropped)
        *dropped = w.dropped;
    seen = added_;
    return out;
}

uint64_t FrameLog::added() const {
    const std::lock_guard<std::mutex> guard(lock_);
    return added_;
}

void FrameLog::clear() {
    const std::lock_guard<std::mutex> guard(lock_);
    records_.clear();
    // added_ is not reset, so readers' numbers stay valid.
    cleared_ = added_;
}

FrameTap tap_into(const std::shared_ptr<FrameLog> &log) {
    return [log](const FrameRecord &r) { log->add(r); };
}
