#pragma once

#include "adapter/latency.h"
#include "app/config.h"
#include "base/result.h"
#include "device/failure.h"
#include "device/search.h"
#include "link/endpoint.h"
#include "link/frame.h"
#include "link/link_error.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The checks of korvel-cli doctor on a port, its adapter and the transmitter behind it. What
// is found is told here as data; the front end words it.

// Who may open the port's device node (Linux), looked at when the open was denied.
struct PortAccess {
    bool known = false;      // the node and its group could be looked at
    long long gid = -1;      // the node's group
    std::string group;       // its name, or its number when it has none
    std::string user;        // who runs this program
    bool in_session = false; // the group is one of this process's own
    bool listed = false;     // the group database has the user in the group
    bool group_rw = false;   // the node's mode lets its group read and write it
};
PortAccess port_access(const std::string &port);

// A process that has the port's device open.
struct PortHolder {
    long long pid = 0;
    std::string name; // its command name, as ps shows it
};

// Who else has the port's device open, however it reached it (another name, a symlink): on
// Linux every process's open files, from /proc. This process is left out, and so is a pseudo-
// terminal's far end (the process that has its master side, as a terminal window or a test's
// slave does): it is the line, not another program on the port.
struct PortHolders {
    bool looked = false; // the processes could be looked at
    // Windows opens a port for one program at a time: an open that succeeded is proof enough.
    bool exclusive = false;
    std::vector<PortHolder> holders; // by pid
    int hidden = 0; // processes whose open files this user may not look at (other users')
};
PortHolders port_holders(const std::string &port);

// `name`, `connection`, `read` and `framing` are a gateway's (a network port's) own.
enum class CheckKind {
    port,
    permission,
    in_use,
    latency,
    echo,
    baud,
    answer_time,
    ids,
    name,
    connection,
    read,
    framing,
};
// The check's name in the JSON form: "port", "permission", "in_use", ...
const char *check_name(CheckKind kind);

// Whether an exception answer is a gateway's own (10: no path to the device, 11: the device
// behind it did not answer) rather than the transmitter's: the transmitter was not reached.
bool is_gateway_exception(const LinkError &e);

enum class Verdict { ok, problem, skipped };
const char *verdict_name(Verdict verdict);

// What one check found; each belongs to one check and stands for one verdict.
enum class Finding {
    port_opened,
    port_present, // it is there, but did not open (see permission and in_use)
    port_failed,
    permitted,
    permission_not_checked, // the open failed before permission came into it
    permission_held,        // another program's hold refused the open
    not_in_group,           // the node's group lets in its members; the user is not one
    log_in_again,           // a member, but not in this session, which began before
    group_denied,           // a member, yet denied: the group may not read and write it
    group_lacks_access,     // not a member, and the group may not read and write it either
    root_group,             // the node belongs to root's group: no one else may open it
    denied,                 // denied, and who may open it is unknown
    port_free,
    port_shared,        // opened, but other programs have it open too, without a lock
    holders_unknown,    // none found among the processes this user may look at, but others hide
    holders_not_looked, // the processes could not be looked at
    port_held,          // the open failed: another program holds it
    held_not_checked,
    latency_fine,
    latency_slow,
    latency_unread,      // an adapter with a timer that could not be read
    no_known_adapter,    // no adapter with a known timer
    latency_not_checked, // the port did not open: the timer the link would ask for is unknown
    no_echo,
    echo_heard,
    echo_not_checked,
    rate_answers,       // the configured rate answers
    other_rate_answers, // only other rates answer
    late_rate_answers,  // none within the timeout, but the configured rate answered after it
    no_rate_answers,
    rates_not_checked,
    answer_time_fine,        // within the timeout, with room to spare
    answer_time_slow,        // within the timeout, but close to it
    answer_late,             // an answer came only after the timeout
    no_answer_time,          // no rate answered
    answer_time_not_checked, // no rate was tried
    ids_answer,
    other_ids_answer, // the configured ID, in the range, is silent, and others answer
    no_id_answers,
    ids_not_checked,
    // A gateway's (a network port's).
    name_resolved,
    name_not_resolved,
    connected,
    not_connected,          // refused, no route, no answer to the connection
    connection_not_checked, // the name did not resolve
    latency_not_serial,     // no adapter of this machine: the gateway has the serial side
    echo_not_serial,
    rates_not_serial, // the serial side's rate is set in the gateway
    read_answered,
    read_slow,           // within the timeout, but close to it
    read_exception,      // the transmitter's own exception answer: it is there
    gateway_unreached,   // the gateway's exception 10 or 11: it could not reach the transmitter
    read_silent,         // no answer, in either framing
    read_failed,         // the connection closed, or what came was no answer
    read_not_checked,    // no connection
    framing_as_asked,    // something answered in the framing the port asks for
    framing_other,       // the gateway answers in the other framing
    framing_silent,      // neither framing answered
    framing_not_checked, // no read, or one that failed before the framing could tell
};
Verdict verdict_of(Finding finding);

// What a denied open means, from who may open the node.
Finding permission_finding(OpenOutcome open, const PortAccess &access);
// Whether another program is in the way, from how the open went and who else has the port.
Finding in_use_finding(OpenOutcome open, const PortHolders &holders);

struct IdRange {
    int first = 1;
    int last = 1;
};

// An answer that takes more than this share of the timeout is slow: a little more delay, and
// the programs' links give up on it.
inline constexpr double SLOW_SHARE = 0.5;
bool answer_slow(double answer_ms, double timeout_s);

struct DoctorPlan {
    std::string port;
    int baud = 9600; // the configured rate and device ID
    int slave = 1;
    // The IDs to look for, at the configured rate when it answers, else at the first rate
    // that does. Only 1 to 247 are asked: 0 is every device's (broadcast), 248 to 255 are
    // reserved. An answer that comes after its ID's wait still shows, as another device's
    // frame during the next ID's wait.
    std::optional<IdRange> ids;
    AdapterSources sources;
    FrameTap tap = nullptr; // told every frame, besides the doctor's own record
};

struct RateAnswer {
    int baud = 0;
    bool answered = false; // a regular answer, or the device's exception answer
    std::optional<LinkError> failure;
    std::optional<double> answer_ms; // from the request to the answer, when one came in time
    // At the configured rate, a request that went unanswered is listened for once more: its
    // answer came after the timeout.
    bool late = false;
};

struct IdScan {
    int baud = 0;
    IdRange range;
    std::vector<int> answered; // within their own wait
    std::vector<int> late;     // heard only during another ID's wait
};

// What was found of a gateway: its name, the connection, one read of the sensor type at the
// configured ID, and (when the gateway stayed silent) the framing check. With `ids`, the IDs
// asked in turn on the same connection.
struct GatewayCheck {
    Endpoint endpoint;
    std::vector<std::string> addresses; // what the name resolved to
    std::optional<LinkError> name_failure;
    std::optional<LinkError> connect_failure; // absent once connected
    std::optional<double> connect_ms;
    bool read = false; // a read was sent
    std::optional<LinkError> read_failure;
    std::optional<double> answer_ms;
};

struct DoctorReport {
    std::string port;
    int baud = 0;
    int slave = 0;
    double timeout = 0; // seconds: the configured one, which every probe waits
    std::optional<LinkError> open_failure;
    OpenOutcome open = OpenOutcome::failed;
    PortAccess access;   // looked at when the open was denied
    PortHolders holders; // looked at whatever the open did, once the port is there
    std::optional<AdapterLatency> adapter;
    std::vector<RateAnswer> rates; // every rate of BAUDRATES, once the port opened
    int requests = 0;              // requests sent
    // A request heard back, as it was heard: the adapter's receiver stays on while it sends.
    std::optional<std::vector<uint8_t>> echo;
    // With an echo, `rates` and `ids` are what answered past it, heard byte for byte: the
    // links read the echo for the answer.
    bool past_echo = false;
    std::optional<IdRange> ids_asked;
    std::optional<IdScan> ids;
    bool stopped = false;    // the stop flag ended the checks before their end
    bool rates_done = false; // every rate was tried (past the echo too, when there is one)
    // A gateway's port: these checks instead of the serial port's, and `ids` at rate 0.
    std::optional<GatewayCheck> gateway;
};

struct Check {
    CheckKind kind;
    Finding finding;
    Verdict verdict;
};

// The checks in order: port, permission, in_use, latency, echo, baud, answer_time, and ids
// when asked; of a report the stop flag cut short, only those that had ended. A gateway's:
// name, connection, latency, echo and baud (skipped: the serial side is the gateway's), read,
// framing, and ids when asked.
std::vector<Check> doctor_checks(const DoctorReport &report);
std::vector<int> answering_rates(const DoctorReport &report);
// The rate whose answer time is told, and at which the IDs are looked for: the configured one
// when it answers, else the first that does; none when no rate answers.
const RateAnswer *rate_in_question(const DoctorReport &report);
// A timeout with room for the answers seen, rounded up to half a second: twice the time of a
// slow answer (a gateway's read among them), or twice the timeout that a late one missed.
double suggested_timeout(const DoctorReport &report);

// Told before each rate and each ID is tried, on the checking thread.
struct DoctorStep {
    bool id = false; // an ID of the scan, else a rate
    int value = 0;   // the rate or the ID
    size_t index = 0;
    size_t count = 0;
};
using DoctorProgress = std::function<void(const DoctorStep &)>;

// The framing the gateway was found to speak, from a report's read: the port's own when
// anything answered in it, the other when only that answered; none when that is not known.
std::optional<Reach> gateway_speaks(const DoctorReport &report);

// Opens the port at the configured framing, reads the adapter's timer while it is open, then
// reads one holding register (the sensor type's) at each rate, and with `plan.ids` at each
// ID: a link of its own for each, with the configured timeout, without retries and without
// the port-wide hold-off. `stop` is looked at before each. A framing or timeout the
// configuration or the link refuses is the failure, before anything is opened. Blocks the
// calling thread. A gateway's port: its name resolved, a connection made (and timed), one read
// at the configured ID with the link's framing check, then the IDs on that connection; no rate,
// echo or adapter is looked at, and no device node.
Result<DoctorReport, Failure> diagnose(const DoctorPlan &plan, const Json &config,
                                       const std::atomic<bool> &stop,
                                       const DoctorProgress &progress = {});
