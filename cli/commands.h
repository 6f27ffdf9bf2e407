#pragma once

#include "cli/common.h"
#include "device/settings.h"

int run_ports(Context &c);
int run_find(Context &c);
int run_read(Context &c);
int run_write(Context &c);
int run_watch(Context &c);
int run_batch(Context &c);
int run_doctor(Context &c);

// Shared by the commands of one transmitter and batch: where a link goes, and the registers
// that do not hold what was written, as JSON.
Json target_json(const Target &t);
Json mismatches_json(const std::vector<Mismatch> &mismatches);

// Shared by read and batch: the values as the window shows them, for people and for scripts.
std::vector<std::string> settings_lines(const Shown &s, const ReadPlan &plan,
                                        const std::string &lang);
Json settings_json(const Words &w, const Shown &s);

// What a save leaves in the range registers, as a read shows it (range_from_word of the
// words written), with the scales that show them.
// Shared by write and batch: the values written, and the values asked where the registers hold
// others (rounded to their scale); absent when the registers hold what was asked.
Json written_json(const std::string &type, const SavePlan &p, const WrittenRange &w);
std::optional<Json> asked_json(const WrittenRange &w, double min, double max);
std::vector<std::string> written_lines(const std::string &type, const WrittenRange &w, double min,
                                       double max, const std::string &lang);

// A register that does not hold what was written, as the window says it: the field's name in
// `lang`, and the values as the field shows them (the sensor type by its name where the
// configuration has one).
std::string mismatch_text(const Mismatch &m, const SavePlan &plan, const TransmitterMap &config,
                          const std::string &lang);

// The session of --port, --baud, --id, opened, unless the operation was refused first; on
// failure the exit status is in `exit`.
std::shared_ptr<Session> open_target(Context &c, const Target &t,
                                     const std::optional<Refusal> &refused, int &exit);

// After an interruption: the exchange under way has ended; once no late answer to it can
// still come, the port is let go, so that whatever opens it next starts on a quiet line.
int stop_interrupted(Output &out, Session &link);

// The port could not be opened: `why` is the link's reason.
int report_open_failure(Output &out, const std::string &port, const std::optional<LinkError> &why);
