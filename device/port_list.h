#pragma once

#include <functional>
#include <string>
#include <vector>

// One entry of the port list: the name the port is opened under, and the platform's
// description of it (may be empty).
struct PortEntry {
    std::string name;
    std::string description;
};

// The machine's serial ports, in natural order of their names (COM3 before COM12).
std::vector<PortEntry> available_ports();

// Tests list pseudo-terminals in place of the machine's ports; an empty function restores the
// platform's enumeration.
void set_port_lister(std::function<std::vector<PortEntry>()> lister);
