#pragma once

#include "app/transmitter_map.h"
#include "device/connection.h"
#include "device/settings.h"
#include "record/save_record.h"

#include <optional>
#include <string>

// What a face knows once a save has ended, as both faces have it: the record is made from
// these alone, so the window and korvel-cli record a save the same way.
struct SaveFacts {
    Target target;              // a gateway's port (tcp://, rtu+tcp://) has no rate of its own
    std::optional<Words> found; // the read just before the save; absent when it failed
    ReadPlan read_plan;         // what `found` was read with (its scales)
    Asked asked;                // as the operator asked it
    SavePlan plan;              // what the save wrote
    SaveOutcome outcome;        // the writes and their read-back
    std::string technician;     // as typed; empty when not given
    std::string tag;
};

// The record of a save: stamped_record() (now, the program, the computer, the user) with the
// save's own fields. As left is the read-back; the verdict is verified, mismatch (each field
// that differs, in engineering units as the operator's fields show them), or failed with why in
// English (the write or the read-back that failed, or a read-back never made), as the record
// keeps it for any reader.
// Only a save that reached the line is recorded: one refused before anything was sent changed
// nothing.
SaveRecord record_of_save(const SaveFacts &facts, const TransmitterMap &config);

// The same, on a record already stamped (for a face that stamps at the save's start, or a test
// that needs a fixed time).
void fill_save_record(SaveRecord &record, const SaveFacts &facts, const TransmitterMap &config);
