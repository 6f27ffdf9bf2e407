#pragma once

#include "app/transmitter_map.h"
#include "record/of_save.h"

#include <QMetaType>
#include <QString>

#include <functional>
#include <mutex>
#include <optional>
#include <string>

// The window's side of the record of saves: where the history is, and the record of one save
// written on the save's own thread. Built without the record (a Qt without its SQL module),
// the window keeps none, and says nothing of it.

// The words of a read and the plan they were read by: what a save's record holds as found.
struct FoundRead {
    Words words;
    ReadPlan plan;
};

// Whether this build of the window keeps a record of its saves.
bool window_keeps_history();

// The history the window uses, as given at start-up (--history URL); without one, the default
// (KORVEL_HISTORY, else the file in the program's data folder), asked each time.
void use_history_url(const std::string &url);
std::string history_url();

// Why the window cannot start with `url` as its history, in `lang` (a location that names no
// history); empty when it can.
QString history_url_refusal(const std::string &url, const QString &lang);

// How the record of one save went, worded only when shown (in the language of that moment).
struct SaveRecorded {
    enum class How {
        none,    // no record: the save reached nothing, or the window keeps none
        written, // the record is where the history is
        waiting, // the record waits in the local file for a server that was not reached
        failed,  // the record could not be written: the transmitter changed unrecorded
    };
    How how = How::none;
    std::function<QString(const QString &lang)> words; // empty for `none` and `written`
};
Q_DECLARE_METATYPE(SaveRecorded)

// Opens a History of this thread's own at `url` and appends the record of the save `facts`
// tell. Blocks (the store's lock, a server's connection): never on the GUI thread. A save
// that never reached the line (its link closed before it began) is not recorded.
SaveRecorded record_save(const std::string &url, const SaveFacts &facts,
                         const TransmitterMap &config);

// A save's outcome, passed from the save's thread to the GUI's as soon as the save ends, before
// its record is written: the operator reads how the save went without waiting for the record.
// Through a lock of its own, as SerialWorker passes its outcome: a hand-over every tool sees.
class OutcomeHandover {
  public:
    void put(const SaveOutcome &outcome) {
        const std::lock_guard<std::mutex> guard(lock_);
        outcome_ = outcome;
        given_ = true;
    }
    // The outcome, once: absent before it was put, and after it was taken.
    std::optional<SaveOutcome> take() {
        const std::lock_guard<std::mutex> guard(lock_);
        std::optional<SaveOutcome> out;
        out.swap(outcome_);
        return out;
    }
    // Whether the save ended and its outcome was put.
    bool given() const {
        const std::lock_guard<std::mutex> guard(lock_);
        return given_;
    }

  private:
    mutable std::mutex lock_; // guards `outcome_` and `given_`
    std::optional<SaveOutcome> outcome_;
    bool given_ = false;
};
