#pragma once

#include "cli/common.h"
#include "record/of_save.h"

#include <memory>
#include <optional>
#include <string>

// The record of every save korvel-cli makes (write, and each row of a batch), in the history
// the window keeps too: --history URL, else KORVEL_HISTORY, else the local file both programs
// share. The commands history and certificate read it.

// --history's value, else what History::open() opens by default.
// Makes the records of this program's saves name korvel-cli, not the window (called by main()
// before any thread starts).
void name_the_program_on_record();

std::string history_url(const Args &args);

// The file of the history a command records in or reads (write, batch, history,
// certificate): sqlite:PATH's, or where a server's records wait; none for other commands.
std::optional<std::string> history_file(const Args &args);

// The history's location, checked before anything is sent: the usage exit when it names none.
std::optional<int> check_history(Context &c);

// What became of a save's record, for the command to tell.
struct RecordOutcome {
    bool recorded = true; // false: the change was not recorded, `notice` says why
    std::string notice;   // the not-recorded text, or where a record went that waits for its
                          // server; empty when it went where it was asked to
    Json json;            // {"seq", "uid", "place", "location"}, or {"error"} when not recorded
};

// Records the saves of the thread that made it (a history belongs to the thread that opened
// it): the history is opened at the first save and kept for the next.
class SaveRecorder {
  public:
    SaveRecorder(const Context &c);
    ~SaveRecorder();
    SaveRecorder(const SaveRecorder &) = delete;
    SaveRecorder &operator=(const SaveRecorder &) = delete;

    RecordOutcome record(const SaveFacts &facts);

  private:
    struct Held;
    const Context &c_;
    std::unique_ptr<Held> held_;
};

int run_history(Context &c);
int run_certificate(Context &c);
