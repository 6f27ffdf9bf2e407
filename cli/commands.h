#pragma once

#include "cli/common.h"
#include "device/settings.h"

int run_ports(Context &c);
int run_find(Context &c);
int run_read(Context &c);
int run_write(Context &c);
int run_watch(Context &c);
int run_batch(Context &c);

// Shared by read and batch: the values as the window shows them, for people and for scripts.
std::vector<std::string> settings_lines(const Shown &s, const ReadPlan &plan,
                                        const std::string &lang);
Json settings_json(const Words &w, const Shown &s);

// The port could not be opened: `why` is the link's reason.
int report_open_failure(Output &out, const std::string &port, const std::optional<LinkError> &why);
