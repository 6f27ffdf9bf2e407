#pragma once

#include "cli/args.h"

#include <optional>
#include <string>

// The files a command is named, and the rules that keep them whole.

// Whether two paths lead to one file, whatever the spelling: through a symlink, another
// relative path or (where the system has them) a hard link. A file that does not exist yet is
// known by its resolved folder and its name, and a symlink that leads nowhere yet by the file a
// write through it would create.
bool same_file(const std::string &a, const std::string &b);

// Before anything is written: the files the command writes (--trace-file, watch's --csv, the
// batch's --report, history's --csv, certificate's --pdf) are refused when one is the same file
// as another file the command was named (--config, --port-list, the plan, the history's file,
// or another of them); the trace file, the --csv file and the --pdf file are refused when they
// are not regular files, and when they hold anything already unless --append was given (never
// for a PDF). The first refusal, or none. Nothing is opened for writing.
std::optional<Message> check_outputs(const Args &args);
