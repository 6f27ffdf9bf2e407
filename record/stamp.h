#pragma once

#include <string>

#include "record/save_record.h"

// A record with what the program knows of the moment and the place filled in: the time now
// (UTC and the local offset), the program and its version, the host name and the system user.
// The save's own fields are left for the caller.
SaveRecord stamped_record();

// The program a record names as the one that made the save: the window's name unless main()
// says otherwise before any thread starts (korvel-cli says its own), since both programs share
// APP_NAME as their application name, and so one default history.
void set_program_name(const std::string &name);
const std::string &program_name();

// The name of the system user running the program (the account, not what the environment
// claims where the system can tell).
std::string system_user();
