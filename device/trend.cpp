/*
 * Keeps live samples in one deque in steady-clock order and works out statistics, runs and gaps
 * from it on each call. Adding a sample upholds that order and trims the old end, so readers can
 * scan without sorting. Runs and gaps split the span by the same two tests, a missing word or a
 * silence over max_gap, and the statistics count their gaps through the latter.
 */
#include "device/trend.h"

#include "base/text.h"
#include "device/units.h"
#include "link/encoding.h"

#include <algorithm>

void Trend::add(Sample s) {
    if (!samples_.empty() && s.time < samples_.back().time)
        return;
    samples_.push_back(std::move(s));
    const auto oldest = samples_.back().time - KEEP;
    // The newest sample is never older than the cutoff, so the loop stops before the deque empties
    // and front() stays valid.
    while (samples_.front().time < oldest)
        samples_.pop_front();
}

// The pointer leads into the deque and dangles once add() trims that sample or clear() runs.
const Sample *Trend::last_good() const {
    for (auto it = samples_.rbegin(); it != samples_.rend(); ++it)
        if (it->word)
            return &*it;
    return nullptr;
}

Trend::Stats Trend::stats(std::chrono::seconds span, std::chrono::steady_clock::time_point now,
                          std::chrono::milliseconds max_gap) const {
    Stats st;
    if (samples_.empty())
        return st;
    st.gaps = int(gaps(span, now, max_gap).size());
    // Set even when the newest sample lies before the span, unlike the figures below.
    st.current = samples_.back().celsius();
    double sum = 0;
    int good = 0;
    for (auto it = samples_.rbegin(); it != samples_.rend() && it->time >= now - span; ++it) {
        ++st.taken;
        const auto v = it->celsius();
        if (!v) {
            ++st.failed;
            continue;
        }
        st.min = st.min ? std::min(*st.min, *v) : *v;
        st.max = st.max ? std::max(*st.max, *v) : *v;
        sum += *v;
        ++good;
    }
    if (good > 0)
        st.mean = sum / good;
    return st;
}

std::vector<std::vector<Sample>> Trend::runs(std::chrono::seconds span,
                                             std::chrono::steady_clock::time_point now,
                                             std::chrono::milliseconds max_gap) const {
    std::vector<std::vector<Sample>> out;
    bool open = false;
    const Sample *previous = nullptr;
    for (const Sample &s : samples_) {
        if (s.time < now - span)
            continue;
        // Silence is measured from the previous sample, good or failed. With max_gap at 1600 ms,
        // good samples at 0, 1 and 3 s give two runs: 0 and 1, then 3.
        if (previous && s.time - previous->time > max_gap)
            open = false;
        previous = &s;
        if (!s.word) {
            open = false;
            continue;
        }
        if (!open)
            out.emplace_back();
        out.back().push_back(s);
        open = true;
    }
    return out;
}

std::vector<Trend::Gap> Trend::gaps(std::chrono::seconds span,
                                    std::chrono::steady_clock::time_point now,
                                    std::chrono::milliseconds max_gap) const {
    std::vector<Gap> out;
    bool open = false; // the last of `out` has not yet met a good sample
    const Sample *previous = nullptr;
    for (const Sample &s : samples_) {
        if (s.time < now - span)
            continue;
        if (previous && s.time - previous->time > max_gap) {
            // With no gap open the previous sample was good, so the new gap starts there; the code
            // below sets its end.
            if (!open)
                out.push_back({previous->time, previous->time, 0, {}});
            open = true;
            out.back().silences.emplace_back(previous->time, s.time);
        }
        if (!s.word) {
            // Good samples at 0 and 3 s around failures at 1 and 2 s make one gap from 0 to 3 with
            // failed at 2.
            if (!open)
                out.push_back(
                    {previous && previous->word ? previous->time : s.time, s.time, 0, {}});
            open = true;
            ++out.back().failed;
            out.back().to = s.time;
        } else if (open) {
            out.back().to = s.time;
            open = false;
        }
        previous = &s;
    }
    return out;
}

std::string sample_csv_row(const std::string &time, const Sample &s) {
    // The outcome is text, kept so; the time and the value go as a date and a number.
    return csv_line(
        {time, s.word ? temperature_number(*s.word) : std::string(), text_cell(s.outcome)});
}
