#pragma once

#include "app/config.h"
#include "cli/args.h"
#include "cli/csv.h"
#include "device/settings.h"

#include <optional>
#include <string>
#include <vector>

// One transmitter of a batch: where it is, and what it is to hold.
struct PlanRow {
    int line = 0; // in the plan file
    std::string tag;
    std::string technician; // who does it, for the save's record; empty when not given
    std::string port;       // a gateway's in its one name (link/endpoint.h)
    int baud = 9600;        // 0 for a gateway's port: the gateway keeps its serial side's rate
    int slave = 1;
    std::string type;
    double min = 0;
    double max = 0;
    SavePlan save; // the writes, checked as the window checks a save
};

// Why a plan is refused: a place in the file and what is wrong there, or a configuration
// that cannot serve any row.
struct PlanProblem {
    int line = 0;
    int column = 0;
    std::optional<Message> message;
    std::optional<Failure> failure;
    bool config = false; // the configuration, not the plan, is at fault
};

struct Plan {
    std::vector<PlanRow> rows;
    ReadPlan read;   // the as-found and as-left reads
    Dialect dialect; // the file's, for its report
    std::optional<PlanProblem> problem;
};

// Reads and checks the whole plan before anything is sent: valid CSV in UTF-8 or
// Windows-1252, with ',' or ';' between fields, the columns tag, port, type, min and max (baud
// and id optional, the configuration's defaults when empty; a gateway's port takes no rate;
// technician optional, for the records of the saves),
// unique tags, offered rates, addresses 1..247, one row a transmitter (its port by the port's
// one name, a gateway's as endpoint_name gives it, and its address),
// known sensor types, and values that the transmitter accepts and that fit their registers.
// Blank rows are passed over. A number takes the plan's decimal mark only ('.' with ',' between
// fields, ',' with ';'): the other mark would be a thousands separator or a decimal mark, and
// either reading could write a value the operator did not choose.
Plan load_plan(const std::string &data, const TransmitterMap &config);
