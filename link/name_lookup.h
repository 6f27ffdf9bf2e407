#pragma once

#include "base/result.h"
#include "link/endpoint.h"
#include "link/link_error.h"

#include <string>
#include <vector>

// What a gateway's host name stands for, asked of the system's resolver as a connection to it
// asks: its addresses as text ("192.0.2.7", "2001:db8::7"), each once, in the resolver's
// order; or name_not_resolved, with the host and the resolver's error. An address given as
// the host is its own answer. Blocks for as long as the resolver takes.
Result<std::vector<std::string>, LinkError> resolve_gateway(const Endpoint &to);
