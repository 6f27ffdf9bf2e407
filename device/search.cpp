#include "device/search.h"

#include "link/modbus_client.h"

#include <algorithm>

namespace {

// ASCII is enough: no other letter lowers to one of the letters looked for.
std::string lowered(std::string s) {
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

} // namespace

bool is_bluetooth(const PortEntry &entry) {
    const std::string text = lowered(entry.name + ' ' + entry.description);
    return text.find("bluetooth") != std::string::npos || text.find("bth") != std::string::npos;
}

std::vector<std::string> search_candidates(const std::vector<PortEntry> &listed) {
    std::vector<std::string> names;
    for (const PortEntry &e : listed)
        if (!is_bluetooth(e))
            names.push_back(e.name);
    return names;
}

std::vector<int> search_rates(int chosen) {
    std::vector<int> rates{chosen};
    for (const int b : BAUDRATES)
        if (std::find(rates.begin(), rates.end(), b) == rates.end())
            rates.push_back(b);
    return rates;
}

int probe_address(const Json &config) {
    const auto address = register_address(config, "sensor_type");
    return address.ok() ? *address.value : 0;
}

SearchPlan plan_search(const std::vector<PortEntry> &listed, int chosen_baud, int slave,
                       const Json &config) {
    SearchPlan plan;
    plan.ports = search_candidates(listed);
    plan.rates = search_rates(chosen_baud);
    plan.slave = slave;
    plan.target = probe_address(config);
    return plan;
}

bool read_probe(ModbusRTU &link, int target) {
    if (!link.connect())
        return false;
    const RegisterResult r = link.read_register(target);
    link.close();
    return !r.error;
}

SearchResult search_transmitter(const SearchPlan &plan, const Json &config,
                                const std::atomic<bool> &stop, const SearchStep &step,
                                const Probe &probe) {
    SearchResult result;
    for (const int baud : plan.rates) {
        if (stop.load()) {
            result.stopped = true;
            return result;
        }
        if (step)
            step(baud);
        for (const std::string &port : plan.ports) {
            if (stop.load()) {
                result.stopped = true;
                return result;
            }
            // Read afresh for every probe, as at every Connect.
            const auto framing = framing_of(config);
            if (!framing.ok()) {
                result.failure = Refusal{Refused::config, {}, framing.error};
                return result;
            }
            const Framing &f = *framing.value;
            ModbusRTU link(port, baud, plan.slave, f.parity, f.stopbits, f.bytesize,
                           plan.probe.timeout, plan.probe.retries);
            if (link.framing_error()) {
                result.failure = *link.framing_error();
                return result;
            }
            if (probe(link, plan.target)) {
                result.found = Found{port, baud};
                return result;
            }
        }
    }
    return result;
}
