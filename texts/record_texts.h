#pragma once

#include "record/history.h"

#include <QString>

#include <string>

// The record of saves in the operator's words, the same in the window, in korvel-cli and on the
// certificate.

// Why the history could not do what was asked, plainly, then what the database itself said.
QString history_error_text(const HistoryError &e, const QString &lang);

// "The transmitter was changed but the change was not recorded: WHY", told after a save whose
// record could not be written; `where` names the history (its location's name) when known.
QString not_recorded_text(const HistoryError &e, const std::string &where, const QString &lang);

// Where an appended record is: "record 12 written to the local file PATH", "... to the server
// HOST", or kept in the local file for the server, with why the server was not used.
// `local_path`: where a server's records wait (empty: default_local_path()).
QString recorded_text(const Appended &a, const HistoryLocation &location,
                      const std::string &local_path, const QString &lang);

// "Verified", "Mismatch", "Failed".
QString verdict_text(Verdict verdict, const QString &lang);

// A field that differs: "Minimum: wrote 0.0, the transmitter holds 5.0".
QString difference_text(const Difference &d, const QString &lang);

// What the verdict says beyond its word: empty for verified, each difference joined by "; ",
// or why the save failed.
QString verdict_detail(const SaveRecord &r, const QString &lang);

// The verdict and its detail in one line: "Mismatch: Minimum: wrote 0.0, ...".
QString verdict_line(const SaveRecord &r, const QString &lang);

// A sensor type as the record holds it: its name, else its code ("code 7").
QString sensor_type_text(const SensorSetting &s, const QString &lang);

// A range value in its shortest exact form, with one decimal at least: "0.0", "-20.5", "12.345".
QString record_number(double value);

// "PT100, 0.0 to 100.0".
QString setting_text(const SensorSetting &s, const QString &lang);

// The moment of the save on the local clock of the computer that made it, with that clock's
// offset ("2024-05-03 11:22:05 -03:00"), and in UTC ("2024-05-03 14:22:05 UTC").
QString local_time_text(const SaveRecord &r);
QString utc_time_text(const SaveRecord &r);

// "/dev/ttyUSB0, 9600 baud, ID 1"; a gateway's "tcp://10.0.0.5:502, ID 1".
QString connection_text(const SaveRecord &r, const QString &lang);

// What history verify found: the whole chain with its count, or the first record that does not
// follow and why.
QString chain_check_text(const ChainCheck &c, const QString &lang);
