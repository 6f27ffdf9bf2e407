#pragma once

#include "cli/common.h"

// korvel-cli scan: every device ID of a bus that answers, with its sensor type, range and
// temperature as read shows them.
int run_scan(Context &c);
