#pragma once

#include "app/config.h"
#include "device/failure.h"
#include "device/port_list.h"
#include "link/frame.h"
#include "link/link_error.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class ModbusRTU;

// How opening a port went, as the search, Connect and korvel-cli doctor sort it.
enum class OpenOutcome {
    opened,
    denied, // the system refused this user (Linux: EACCES)
    in_use, // another program, or another link, holds the port; on Windows also a port that
            // refuses this user, which it tells the same way
    failed, // anything else: no such port, a device that fails
};
OpenOutcome open_outcome(const std::optional<LinkError> &failure);

// Whether the entry is a Bluetooth serial port ("bluetooth" or "bth" in its name or
// description, in any letter case): opening one can take seconds or page a paired device.
bool is_bluetooth(const PortEntry &entry);

// The serial ports to probe at each rate, in list order: Bluetooth ones left out, and so are
// gateways (link/endpoint.h), which plan_search asks once each.
std::vector<std::string> search_candidates(const std::vector<PortEntry> &listed);

// The chosen rate first, then every other rate of BAUDRATES in order, each once.
std::vector<int> search_rates(int chosen);

// The register every probe reads: the sensor type's, or 0 when it is not defined.
int probe_address(const Json &config);

// How one probe talks to a port. Short and without retries: a silent port must cost little.
struct ProbeParameters {
    double timeout = 0.4; // seconds
    int retries = 0;
    // A probe still running this long after it began (an open or a read that hangs) is given
    // up, and its port with it for the rest of the search. A silent port's probe ends after
    // the timeout, 0.4 s; a gateway's within the connection's wait (link/tcp_transport.h, 1 s
    // at this timeout) and the timeout, so inside this bound too.
    std::chrono::milliseconds give_up_after{1500};
};

struct SearchPlan {
    std::vector<std::string> ports; // serial ports, in the order they are tried at each rate
    std::vector<int> rates;         // in the order they are tried
    // Gateways (network port names), each asked once, at `slave`, from the search's start and
    // beside the serial probes: a gateway's serial side has its own rate.
    std::vector<std::string> gateways;
    int slave = 1;
    int target = 0; // register address
    ProbeParameters probe;
    FrameTap tap = nullptr; // told every probe's frames, when set
};

// The plan the window's choosers make: `listed` as the port list shows it, the chosen rate
// and device address, and the gateways to ask besides (none unless given: a network port in
// `listed` is one of them too).
SearchPlan plan_search(const std::vector<PortEntry> &listed, int chosen_baud, int slave,
                       const Json &config, const std::vector<std::string> &gateways = {});

struct Found {
    std::string port;
    int baud = 0; // 0 behind a gateway

    bool operator==(const Found &o) const { return port == o.port && baud == o.baud; }
};

// A port that never opened for the search: the system refused this user, or another program
// held it, at every rate it was tried at.
struct RefusedPort {
    std::string port;
    OpenOutcome why = OpenOutcome::denied; // denied or in_use

    bool operator==(const RefusedPort &o) const { return port == o.port && why == o.why; }
};

struct SearchResult {
    std::optional<Found> found;        // where the transmitter answered; absent when nowhere
    std::optional<Failure> failure;    // the framing cannot be used: the search ended there
    bool stopped = false;              // the stop flag ended the search before its end
    std::vector<std::string> given_up; // ports whose probe hung, as they were given up
    // Of a search that found nothing: the ports that never opened, in list order, and whether
    // they were all it tried (then nothing was asked of any transmitter at all).
    std::vector<RefusedPort> refused;
    bool only_refused = false;
};

// The threads of the probes, which may outlive the search that started them: the search has
// its answer as soon as the winner is certain, and gives up a probe that hangs. Their owner
// waits for them when it goes (a probe ends within its own timeouts, or its open's).
class ProbeThreads {
  public:
    ProbeThreads() = default;
    ~ProbeThreads();
    ProbeThreads(const ProbeThreads &) = delete;
    ProbeThreads &operator=(const ProbeThreads &) = delete;

    // Runs `probe` on a thread of its own (on the caller's when no thread can be had).
    void start(std::function<void()> probe);
    // Waits until every probe started so far has ended, for at most `limit`; true when they
    // all have.
    bool wait(std::chrono::milliseconds limit);

  private:
    struct Running {
        std::thread thread;
        std::shared_ptr<bool> ended; // under `lock_`
    };
    void join_ended();

    std::mutex lock_; // guards `threads_`, their `ended` and `running_`
    std::condition_variable ended_;
    std::vector<Running> threads_;
    int running_ = 0;
};

// What a probe does with its fresh, unopened link to `port`: true when a regular answer came
// back. The default opens the port, reads one holding register at `target` and closes it;
// through a gateway it asks once, without the second ask in the other framing, so that its
// probe stays within the search's bound.
using Probe = std::function<bool(ModbusRTU &link, const std::string &port, int target)>;
bool read_probe(ModbusRTU &link, const std::string &port, int target);

// Told before each rate is tried, on the searching thread.
using SearchStep = std::function<void(int baud)>;

// Tries the ports at each rate in turn and ends at the first answer in the order rate first,
// then port: if two ports answer at one rate, the earlier in the list wins. At each rate
// every port gets its probe at the same time, each on a thread of its own with a link of its
// own (the configured framing, the plan's probe parameters); the next rate starts when every
// port has finished at this one, and the search ends as soon as the winner is certain.
// The gateways' probes start with the first rate's and run while the serial ones go on; a
// gateway wins only where no serial port answered at any rate (the earlier in the list first),
// so the serial search is what it was, and the gateways add no time to it past their one
// probe's bound. An exception answer does not count. A probe that hangs is given up; `probes`
// owns its thread. `stop` is looked at before each rate and while the probes run. Blocks the
// calling thread.
SearchResult search_transmitter(const SearchPlan &plan, const Json &config,
                                const std::atomic<bool> &stop, ProbeThreads &probes,
                                const SearchStep &step = {}, const Probe &probe = read_probe);
