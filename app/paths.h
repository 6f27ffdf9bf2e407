#pragma once

#include <string>

// Where the program finds its files. The resource directory holds the shipped data files
// (default config.json, style.qss, logo.png); the executable's directory holds the working
// config.json. Unpackaged, both are the executable's own directory. Installed by the system's
// package (in /usr/bin), config.json is the package's configuration file in /etc/<name>.

std::string exe_dir();
std::string app_dir();

// Joins with the platform's separator.
std::string join_path(const std::string &dir, const std::string &name);

extern const std::string APP_DIR;
// The shipped default config.json, which the first start copies to CONFIG_PATH.
extern const std::string SHIPPED_CONFIG_PATH;
extern const std::string CONFIG_PATH;
extern const std::string STYLE_PATH;
extern const std::string LOGO_PATH;
extern const std::string LOGO_SOURCE;

bool path_exists(const std::string &path);

// Renames `from` to `to` unless something is at `to`, in one step: a file that appeared there
// meanwhile is kept, never replaced. Returns whether `to` now is what `from` was.
bool move_into_place(const std::string &from, const std::string &to);

// Copies source to target through a temporary file beside the target that is moved into
// place, so a failed copy (full disk, unreadable source) leaves no partial target behind, and
// a target that appeared during the copy is kept. Returns whether the target now holds the
// copy.
bool copy_file_atomically(const std::string &source, const std::string &target);

// Places a copy of `source` at `target` unless something is already there or there is nothing
// to copy. Errors are silent.
void provision_file(const std::string &target, const std::string &source);

// The folder whose config.json an executable in `exe_dir` ships: the resource directory
// `app_dir`, except in the system's folder of programs (/usr/bin), where the package installs
// it as its configuration file /etc/<name>/config.json, which the administrator edits and an
// upgrade keeps.
std::string shipped_config_dir(const std::string &exe_dir, const std::string &app_dir);

// Where the working config.json of an executable in `exe_dir` lies: beside it, except in the
// system's folder of programs (/usr/bin), whose files belong to the package manager; there the
// shipped copy in `app_dir` (shipped_config_dir's) is the one read, in place, and nothing is
// copied.
std::string working_config_path(const std::string &exe_dir, const std::string &app_dir);

// The file given on the command line (--config FILE) in place of the working copy: after this,
// ensure_config copies nothing and active_config_path is `path`. Called once at start, before
// any window or thread exists; nothing changes it afterwards.
void use_config_file(const std::string &path);

// First-run provisioning of the working config.json from the shipped default.
void ensure_config();

// The configuration file to read, after ensure_config: the file given with use_config_file;
// else the working copy beside the executable, or the shipped default (read only) when there
// is no working copy and none could be made, as in a folder the operator may not write
// (C:\Program Files).
std::string active_config_path();

// The same choice between two paths: `working` whenever anything is there, even a file that
// cannot be used (the operator is told about it and can mend it); else `shipped` when it exists;
// else `working`, which is then reported missing.
std::string choose_config_path(const std::string &working, const std::string &shipped);
