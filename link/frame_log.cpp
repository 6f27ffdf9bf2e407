/*
 * Keeps frame records in a bounded queue under one mutex and numbers them by a running total. Each
 * reader holds its own position, so several can follow the log independently.
 */
#include "link/frame_log.h"

FrameLog::FrameLog(size_t capacity) : capacity_(capacity < 1 ? 1 : capacity) {}

void FrameLog::add(FrameRecord record) {
    const std::lock_guard<std::mutex> guard(lock_);
    if (records_.size() == capacity_)
        records_.pop_front();
    records_.push_back(std::move(record));
    ++added_;
}

std::vector<FrameRecord> FrameLog::since(uint64_t &seen) const {
    const std::lock_guard<std::mutex> guard(lock_);
    // With 12 added and 10 kept, the front is number 3; a reader at 1 starts there, not at 2.
    const uint64_t first = added_ - records_.size() + 1; // number of records_.front()
    std::vector<FrameRecord> out;
    if (seen < added_) {
        const uint64_t from = seen + 1 < first ? first : seen + 1;
        out.assign(records_.begin() + static_cast<std::ptrdiff_t>(from - first), records_.end());
    }
    seen = added_;
    return out;
}

uint64_t FrameLog::added() const {
    const std::lock_guard<std::mutex> guard(lock_);
    return added_;
}

void FrameLog::clear() {
    const std::lock_guard<std::mutex> guard(lock_);
    // `added_` keeps counting, so readers' positions stay valid.
    records_.clear();
}

FrameTap tap_into(const std::shared_ptr<FrameLog> &log) {
    return [log](const FrameRecord &r) { log->add(r); };
}
