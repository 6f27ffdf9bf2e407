#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The live temperature: one sample a tick, as the transmitter gave it or as it failed. A
// failed sample is a gap, never a value made up from its neighbours.
struct Sample {
    // When it was taken by a clock that only goes forward: samples are ordered, kept and placed
    // on the trend by it, so that a wall clock set back or forward moves nothing.
    std::chrono::steady_clock::time_point time;
    std::optional<uint16_t> word; // the temperature register's word; absent when it failed
    std::string outcome;          // "ok", or the failure in English (link/link_error.h)
    // The same moment by the wall clock, as the operator is told it (the export, the last
    // reading).
    std::chrono::system_clock::time_point wall{};

    std::optional<double> celsius() const {
        return word ? std::optional<double>(*word / 100.0) : std::nullopt;
    }
};

// The samples of the last hour at most, the longest span a trend shows: a live session of any
// length keeps a flat amount of memory.
class Trend {
  public:
    static constexpr std::chrono::minutes KEEP{60};
    // A silence between two samples longer than this is a gap: a second of one sample a second
    // that had none (a read or save on the line, a retried sample the link waited out).
    static constexpr std::chrono::milliseconds MAX_GAP{1600};

    // Samples come in time order; one older than the newest is dropped.
    void add(Sample s);
    void clear() { samples_.clear(); }
    const std::deque<Sample> &samples() const { return samples_; }
    // The newest sample that holds a value, or null.
    const Sample *last_good() const;
    // When the next live sample may start: `period` after the newest one started (a sample's
    // time is its start), so that the line never carries more than one sample a period.
    std::chrono::steady_clock::time_point next_start(std::chrono::milliseconds period) const {
        return samples_.empty() ? std::chrono::steady_clock::time_point{}
                                : samples_.back().time + period;
    }

    struct Stats {
        std::optional<double> current; // the newest sample's value, absent when it failed
        std::optional<double> min, max, mean;
        int taken = 0;  // samples within the span
        int failed = 0; // of which failed
        int gaps = 0;   // places the line breaks: see gaps()
    };
    // Over the samples within `span` before `now`.
    Stats stats(std::chrono::seconds span, std::chrono::steady_clock::time_point now,
                std::chrono::milliseconds max_gap = MAX_GAP) const;

    // A stretch of the trend with no value drawn: failed samples, silences longer than
    // `max_gap`, or both, one after another. It runs from the last good sample before it to the
    // first good one after (at the span's edges, from or to its own first or last sample).
    struct Gap {
        using Time = std::chrono::steady_clock::time_point;
        Time from, to;
        int failed = 0; // failed samples within it
        // The silences within it, each from the sample before to the one after.
        std::vector<std::pair<Time, Time>> silences;
    };
    // The gaps within `span` before `now`, in time order. The silence after the newest sample
    // is none: the trend shows that samples stopped (the line ends short of now).
    std::vector<Gap> gaps(std::chrono::seconds span, std::chrono::steady_clock::time_point now,
                          std::chrono::milliseconds max_gap = MAX_GAP) const;

    // What is drawn within `span` before `now`: runs of good samples in time order. A failed
    // sample ends a run, and so does a silence longer than `max_gap` between two samples (ticks
    // that never happened, the link busy or the window asleep).
    std::vector<std::vector<Sample>> runs(std::chrono::seconds span,
                                          std::chrono::steady_clock::time_point now,
                                          std::chrono::milliseconds max_gap) const;

  private:
    std::deque<Sample> samples_;
};

// A CSV of samples, as korvel-cli's watch logs them and the window exports them: a header
// line, then one row a sample, the time as given (the faces word it), the value in degrees
// Celsius with two decimals (empty when it failed) and the outcome, as text a spreadsheet never
// takes for a formula.
inline constexpr const char *SAMPLES_CSV_HEADER = "time,value,outcome\n";
std::string sample_csv_row(const std::string &time, const Sample &s);
