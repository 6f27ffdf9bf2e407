#include "device/search.h"

#include "base/text.h"
#include "device/connection.h"
#include "link/endpoint.h"
#include "link/modbus_client.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace {
// What one search and its probe threads share. A thread holds it for as long as it runs, so
// a probe given up can still end and report into it after the search is over.
struct ProbeState {
    // `denied` and `held`: the port did not open.
    enum : char { pending, silent, answered, denied, held };
    std::mutex lock; // guards `outcome`
    std::condition_variable changed;
    // For each rate step and port, in that order; then for each gateway.
    std::vector<char> outcome;
};
} // namespace

ProbeThreads::~ProbeThreads() {
    std::vector<Running> all;
    {
        const std::lock_guard<std::mutex> guard(lock_);
        all.swap(threads_);
    }
    for (Running &r : all)
        r.thread.join();
}

void ProbeThreads::join_ended() {
    for (auto it = threads_.begin(); it != threads_.end();) {
        if (*it->ended) {
            // It has told its end: what is left of it is its return.
            it->thread.join();
            it = threads_.erase(it);
        } else {
            ++it;
        }
    }
}

void ProbeThreads::start(std::function<void()> probe) {
    auto ended = std::make_shared<bool>(false);
    const auto finish = [this, ended] {
        {
            const std::lock_guard<std::mutex> guard(lock_);
            --running_;
            *ended = true;
        }
        ended_.notify_all();
    };
    {
        const std::lock_guard<std::mutex> guard(lock_);
        join_ended();
        ++running_;
        try {
            threads_.push_back({std::thread([probe, finish] {
                                    probe();
                                    finish();
                                }),
                                ended});
            return;
        } catch (const std::system_error &) {
        }
    }
    // No thread to be had: this probe, at least, still runs.
    probe();
    finish();
}

bool ProbeThreads::wait(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> held(lock_);
    return ended_.wait_for(held, limit, [this] { return running_ == 0; });
}

OpenOutcome open_outcome(const std::optional<LinkError> &failure) {
    if (!failure)
        return OpenOutcome::opened;
    if (failure->kind == LinkFailure::port_in_use)
        return OpenOutcome::in_use;
#ifndef _WIN32
    // On Windows a port that refuses this user is told as one in use.
    if (failure->kind == LinkFailure::open_failed && failure->code == EACCES)
        return OpenOutcome::denied;
#endif
    return OpenOutcome::failed;
}

bool is_bluetooth(const PortEntry &entry) {
    const std::string text = ascii_lowered(entry.name + ' ' + entry.description);
    return text.find("bluetooth") != std::string::npos || text.find("bth") != std::string::npos;
}

std::vector<std::string> search_candidates(const std::vector<PortEntry> &listed) {
    std::vector<std::string> names;
    for (const PortEntry &e : listed)
        if (!is_bluetooth(e) && !is_network(e.name))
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
                       const Json &config, const std::vector<std::string> &gateways) {
    SearchPlan plan;
    plan.ports = search_candidates(listed);
    const auto add_gateway = [&plan](const std::string &name) {
        if (std::find(plan.gateways.begin(), plan.gateways.end(), name) == plan.gateways.end())
            plan.gateways.push_back(name);
    };
    for (const PortEntry &e : listed)
        if (is_network(e.name))
            add_gateway(e.name);
    for (const std::string &g : gateways)
        add_gateway(g);
    plan.rates = search_rates(chosen_baud);
    plan.slave = slave;
    plan.target = probe_address(config);
    return plan;
}

bool read_probe(ModbusRTU &link, const std::string &port, int target) {
    if (!link.connect())
        return false;
    bool answered = false;
    if (is_network(port)) {
        Ask once = link.ask();
        once.framing_check = false;
        answered = !link.read_registers(once, target, 1).error;
    } else {
        answered = !link.read_register(target).error;
    }
    link.close();
    return answered;
}

namespace {

using Clock = std::chrono::steady_clock;

// The probes' links at one rate, made in list order: one the link refuses ends the search once
// the ports before it have had their probe at this rate, as one after another would. `launched`
// is how many may be probed.
struct RateLinks {
    std::vector<std::shared_ptr<ModbusRTU>> links;
    size_t launched = 0;
    std::optional<Failure> refused;
};

// A probe's link to `port`: the configured framing, the plan's probe parameters.
std::shared_ptr<ModbusRTU> probe_link(const SearchPlan &plan, const Framing &f,
                                      const std::string &port, int baud) {
    LinkSettings settings = link_settings(f, {port, baud, plan.slave});
    settings.timeout = plan.probe.timeout;
    settings.retries = plan.probe.retries;
    settings.port_wide_hold_off = false;
    // Marked here, whoever listens: the window and korvel-cli both tell a probe's frames
    // from an operator's link's.
    if (plan.tap)
        settings.tap = [tap = plan.tap](const FrameRecord &r) {
            FrameRecord probe = r;
            probe.search = true;
            tap(probe);
        };
    return std::make_shared<ModbusRTU>(std::move(settings));
}

RateLinks make_rate_links(const SearchPlan &plan, const Framing &f, int baud,
                          const std::vector<bool> &given_up) {
    const size_t ports = plan.ports.size();
    RateLinks out;
    out.links.resize(ports);
    out.launched = ports;
    for (size_t i = 0; i < ports && !out.refused; ++i) {
        if (given_up[i])
            continue;
        out.links[i] = probe_link(plan, f, plan.ports[i], baud);
        if (out.links[i]->framing_error()) {
            out.refused = *out.links[i]->framing_error();
            out.launched = i;
        }
    }
    return out;
}

// The links of the probes a search started. Once the search has its answer those still running
// are closed: a close ends every wait inside a link at once, the wait for an answer among them
// (a gateway's connection is shut down; a serial port's wait is woken), so their threads end
// now rather than after a silent port's timeout, and the program that waits for them with them.
class RunningLinks {
  public:
    RunningLinks() = default;
    RunningLinks(const RunningLinks &) = delete;
    RunningLinks &operator=(const RunningLinks &) = delete;
    ~RunningLinks() {
        for (const std::weak_ptr<ModbusRTU> &l : links_)
            if (const std::shared_ptr<ModbusRTU> link = l.lock())
                link->close();
    }
    void add(const std::shared_ptr<ModbusRTU> &link) { links_.push_back(link); }

  private:
    // A probe's thread holds its link until the probe ends: one that has ended is gone here.
    std::vector<std::weak_ptr<ModbusRTU>> links_;
};

// Starts one probe on a thread `probes` owns; it tells its outcome in `state` at `slot`.
void start_probe(size_t slot, std::shared_ptr<ModbusRTU> link, const std::string &port, int target,
                 const std::shared_ptr<ProbeState> &state, ProbeThreads &probes, const Probe &probe,
                 RunningLinks &running) {
    running.add(link);
    auto run = [state, slot, link = std::move(link), probe, port, target]() mutable {
        const bool answered = probe(*link, port, target);
        const OpenOutcome open = open_outcome(link->open_failure());
        // Its port is closed before the probe counts as ended, whoever holds the link last.
        link->close();
        link.reset();
        {
            const std::lock_guard<std::mutex> guard(state->lock);
            state->outcome[slot] = answered                      ? ProbeState::answered
                                   : open == OpenOutcome::denied ? ProbeState::denied
                                   : open == OpenOutcome::in_use ? ProbeState::held
                                                                 : ProbeState::silent;
        }
        state->changed.notify_all();
    };
    probes.start(std::move(run));
}

// Starts the probes of rate `r` on the threads `probes` owns; each tells its outcome in
// `state`. Gives back when each began.
std::vector<Clock::time_point> launch_probes(const SearchPlan &plan, size_t r, RateLinks &rate,
                                             const std::vector<bool> &given_up,
                                             const std::shared_ptr<ProbeState> &state,
                                             ProbeThreads &probes, const Probe &probe,
                                             RunningLinks &running) {
    const size_t ports = plan.ports.size();
    std::vector<Clock::time_point> began(rate.launched);
    for (size_t i = 0; i < rate.launched; ++i) {
        if (given_up[i])
            continue;
        began[i] = Clock::now();
        start_probe(r * ports + i, std::move(rate.links[i]), plan.ports[i], plan.target, state,
                    probes, probe, running);
    }
    return began;
}

// The probes one wait is for: `names` in list order, the first `launched` of them probed, their
// outcomes from `first_slot` on; an answer among them is found at `baud`.
struct Round {
    const std::vector<std::string> &names;
    size_t launched;
    size_t first_slot;
    int baud;
};

// Waits for a round's outcome: the first port in list order that answered, once every port
// before it has ended (or been given up). False when the search was stopped meanwhile.
bool await_round(const SearchPlan &plan, const Round &round,
                 const std::vector<Clock::time_point> &began, std::vector<bool> &given_up,
                 ProbeState &state, const std::atomic<bool> &stop, SearchResult &result) {
    std::unique_lock<std::mutex> held(state.lock);
    for (;;) {
        // The first port, in list order, whose probe has not ended decides whether the
        // winner is certain yet.
        std::optional<Clock::time_point> wait_until;
        for (size_t i = 0; i < round.launched && !wait_until; ++i) {
            if (given_up[i])
                continue;
            const char o = state.outcome[round.first_slot + i];
            if (o == ProbeState::answered) {
                result.found = Found{round.names[i], round.baud};
                return true;
            }
            if (o != ProbeState::pending)
                continue;
            const Clock::time_point limit = began[i] + plan.probe.give_up_after;
            if (Clock::now() >= limit) {
                given_up[i] = true;
                result.given_up.push_back(round.names[i]);
            } else {
                wait_until = limit;
            }
        }
        if (!wait_until)
            return true;
        if (stop.load()) {
            result.stopped = true;
            return false;
        }
        // Woken by each probe that ends; the stop flag is looked at now and then.
        state.changed.wait_until(
            held, std::min(*wait_until, Clock::now() + std::chrono::milliseconds(20)));
    }
}

// Starts every gateway's one probe; gives back when each began. A gateway the link cannot take
// (a name that is no gateway's) is silent at once: it is no reason to end the serial search.
std::vector<Clock::time_point> launch_gateways(const SearchPlan &plan, const Framing &f,
                                               const std::shared_ptr<ProbeState> &state,
                                               ProbeThreads &probes, const Probe &probe,
                                               RunningLinks &running) {
    const size_t base = plan.rates.size() * plan.ports.size();
    // A gateway's serial side runs at its own rate: the link is given one only to be whole.
    const int baud = plan.rates.empty() ? BAUDRATES.front() : plan.rates.front();
    std::vector<Clock::time_point> began(plan.gateways.size());
    for (size_t g = 0; g < plan.gateways.size(); ++g) {
        began[g] = Clock::now();
        auto link = probe_link(plan, f, plan.gateways[g], baud);
        if (link->framing_error()) {
            const std::lock_guard<std::mutex> guard(state->lock);
            state->outcome[base + g] = ProbeState::silent;
            continue;
        }
        start_probe(base + g, std::move(link), plan.gateways[g], plan.target, state, probes, probe,
                    running);
    }
    return began;
}

// Nowhere: the ports that never opened at any rate they were tried at.
void tell_refused(const SearchPlan &plan, const std::vector<bool> &given_up, ProbeState &state,
                  SearchResult &result) {
    const size_t ports = plan.ports.size();
    const std::lock_guard<std::mutex> guard(state.lock);
    size_t tried = 0;
    for (size_t i = 0; i < ports; ++i) {
        if (given_up[i])
            continue;
        ++tried;
        // Refused when every probe it had was; the last one's reason is told.
        char last = ProbeState::pending;
        bool all_refused = true;
        for (size_t r = 0; r < plan.rates.size(); ++r) {
            const char o = state.outcome[r * ports + i];
            if (o == ProbeState::pending)
                continue;
            all_refused = all_refused && (o == ProbeState::denied || o == ProbeState::held);
            last = o;
        }
        if (all_refused && last != ProbeState::pending)
            result.refused.push_back({plan.ports[i], last == ProbeState::denied
                                                         ? OpenOutcome::denied
                                                         : OpenOutcome::in_use});
    }
    // A gateway asked is a transmitter asked for, whatever its connection did.
    tried += plan.gateways.size();
    result.only_refused = tried > 0 && result.refused.size() == tried;
}

} // namespace

SearchResult search_transmitter(const SearchPlan &plan, const Json &config,
                                const std::atomic<bool> &stop, ProbeThreads &probes,
                                const SearchStep &step, const Probe &probe) {
    SearchResult result;
    const auto state = std::make_shared<ProbeState>();
    const size_t serial_slots = plan.rates.size() * plan.ports.size();
    state->outcome.assign(serial_slots + plan.gateways.size(), ProbeState::pending);
    std::vector<bool> given_up(plan.ports.size(), false);
    // Closed as the search returns, whatever its answer: no probe still running can change it.
    RunningLinks running;

    // The gateways first, so that their one probe each runs beside the serial ones from the
    // start, with the framing the first rate's probes will have.
    std::vector<Clock::time_point> gateways_began;
    if (!plan.gateways.empty()) {
        if (stop.load()) {
            result.stopped = true;
            return result;
        }
        const auto framing = framing_of(config);
        if (!framing.ok()) {
            result.failure = Refusal{Refused::config, {}, *framing.error};
            return result;
        }
        gateways_began = launch_gateways(plan, *framing.value, state, probes, probe, running);
    }

    for (size_t r = 0; r < plan.rates.size(); ++r) {
        const int baud = plan.rates[r];
        if (stop.load()) {
            result.stopped = true;
            return result;
        }
        if (step)
            step(baud);
        // Read afresh at each step, as at every Connect.
        const auto framing = framing_of(config);
        if (!framing.ok()) {
            result.failure = Refusal{Refused::config, {}, *framing.error};
            return result;
        }
        const Framing &f = *framing.value;
        RateLinks rate = make_rate_links(plan, f, baud, given_up);
        const auto began = launch_probes(plan, r, rate, given_up, state, probes, probe, running);
        const Round round{plan.ports, rate.launched, r * plan.ports.size(), baud};
        if (!await_round(plan, round, began, given_up, *state, stop, result) || result.found)
            return result;
        if (rate.refused) {
            result.failure = *rate.refused;
            return result;
        }
    }
    // No serial port answered: the gateways' probes, started with the first rate's, have
    // ended by now or end within their bound.
    std::vector<bool> gateways_given_up(plan.gateways.size(), false);
    const Round gateways{plan.gateways, plan.gateways.size(), serial_slots, 0};
    if (!await_round(plan, gateways, gateways_began, gateways_given_up, *state, stop, result) ||
        result.found)
        return result;
    tell_refused(plan, given_up, *state, result);
    return result;
}
