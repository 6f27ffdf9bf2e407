#pragma once

#include <chrono>
#include <string>

// The one name of a serial port, whatever name reached it: on Linux the resolved path (a
// symlink and its target are one port), on Windows the upper-cased COM name without the device
// namespace ("com3" and "\\.\COM3" are COM3); a gateway's as endpoint_name gives it. A name
// that cannot be resolved stays as it is.
std::string canonical_port(const std::string &name);

// When the line of each port is quiet again after a request that went unanswered, shared by
// every link of this process: a late answer is waited out by the next link on that port too.
std::chrono::steady_clock::time_point port_quiet_until(const std::string &canonical);
// Moves the port's quiet time to `until`, unless it is later already.
void note_port_quiet_until(const std::string &canonical,
                           std::chrono::steady_clock::time_point until);
// When every port this process has used is quiet again.
std::chrono::steady_clock::time_point all_ports_quiet_at();
