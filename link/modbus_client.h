#pragma once

#include "base/result.h"
#include "link/endpoint.h"
#include "link/frame.h"
#include "link/link_error.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Link results: a value, or what failed.
using RegisterResult = Result<uint16_t, LinkError>;
using RegistersResult = Result<std::vector<uint16_t>, LinkError>;
using WriteResult = Done<LinkError>;

// The Modbus function codes the link sends.
enum class Function : uint8_t {
    read_holding = 3,
    read_input = 4,
    write_single = 6,
    write_multiple = 16,
};

// Everything a link is made with. The defaults are the transmitter's factory framing.
struct LinkSettings {
    std::string port;
    int baudrate = 9600;
    int slave = 1; // the device address, 0..247
    std::string parity = "N";
    int stopbits = 1;
    int bytesize = 8;
    double timeout = 0.5; // seconds to wait for each answer
    int retries = 1;      // further attempts of a read that failed on the line
    // Whether the link waits out, and records, the late answers of every link on its port in
    // this process. A search's probes do neither: each probe of a port is at another rate,
    // where a late answer at the last one is noise that fails its check.
    bool port_wide_hold_off = true;
    // Told of every frame and failed wait on the line; with a tap, a late answer the link
    // waits out is read (and told) before the next request, where it is otherwise discarded.
    FrameTap tap = nullptr;
};

class Transport;

// The silence that must part two frames at this framing: 3.5 characters of start, data,
// parity and stop bits; a fixed 1.75 ms above 19200 baud.
std::chrono::microseconds silent_interval(int baudrate, const std::string &parity, int stopbits,
                                          int bytesize);

// How long after a request that went unanswered its answer may still arrive: the timeout
// plus this. Until then no other request goes out on that port from this process, so a late
// answer is never taken for the answer to the next one. (A read's retry of that same request may:
// the late answer is a right answer to it.)
constexpr std::chrono::milliseconds LATE_ANSWER_MARGIN{1200};

// One exchange's own terms, where they differ from the link's: a scan asks each device address
// of a bus in turn, briefly, and a silent one costs it no hold-off.
struct Ask {
    int slave = 1;
    std::chrono::microseconds timeout{500000};
    int retries = 1;
    // How long past its timeout an unanswered request's answer may still come.
    std::chrono::milliseconds late_margin = LATE_ANSWER_MARGIN;
    // Whether a gateway silent since the connection was made is asked in the other framing
    // (link/transport.h) before its silence is told; a scan of silent IDs is not.
    bool framing_check = true;
};

// One Modbus link: one line (a serial port, or a gateway on the network: link/endpoint.h), one
// framing, one device address. Every read and write
// blocks the calling thread and returns a link result; nothing of the line's failures escapes.
// Exchanges from several threads take turns on the line.
class ModbusRTU {
  public:
    explicit ModbusRTU(LinkSettings settings);
    ~ModbusRTU();
    ModbusRTU(const ModbusRTU &) = delete;
    ModbusRTU &operator=(const ModbusRTU &) = delete;

    // Opens the port, exclusively (blocks for as long as the port takes to open, holding no
    // lock). False when it cannot be opened; `open_failure` says why. A link that was closed,
    // before or during the open, stays closed.
    bool connect();
    // Never waits for an exchange: the link counts as closed at once, every wait inside the
    // link (the silence, a late answer's hold-off, the pause between attempts, a turn on the
    // line) ends now, and the port is closed now or, when an exchange is on the wire, by that
    // exchange as it ends: at once, its wait for the answer cut short (a gateway's connection
    // is shut down; on Windows a serial port's wait runs out within its timeout). A wait cut
    // short counts as one that ran out: the hold-off after an unanswered request is kept.
    void close();
    // Opened and not closed since. Cheap and lock-free for the GUI.
    bool is_open() const { return open_.load(); }
    // Whether the port's handle is still open (after close(), until the exchange ends).
    bool holds_port() const { return held_.load(); }
    // Why the settings cannot be used, if they cannot.
    const std::optional<LinkError> &framing_error() const { return framing_error_; }
    // Why the last connect() failed.
    std::optional<LinkError> open_failure() const;
    const LinkSettings &settings() const { return settings_; }
    // Returns once no answer to a request of this link (or of an earlier link on its port) can
    // still arrive: the exchange on the wire ended, and the late-answer hold-off passed. For a
    // program about to end, so that the next one starts on a quiet line.
    void wait_until_quiet();

    // The link's own terms for an exchange.
    Ask ask() const;
    // A read on other terms (another device address on the same line, a shorter wait).
    RegistersResult read_registers(const Ask &ask, long long address, long long count);
    RegistersResult read_input_registers(const Ask &ask, long long address, long long count);

    RegisterResult read_register(long long address);
    RegistersResult read_registers(long long address, long long count);
    WriteResult write_register(long long address, long long value);
    WriteResult write_registers(long long address, const std::vector<long long> &values);
    RegisterResult read_input_register(long long address);
    RegistersResult read_input_registers(long long address, long long count);

  private:
    enum class Outcome { good, exception, failed };
    RegistersResult read_with_retry(const Ask &ask, Function function, long long address,
                                    long long count);
    // `retry`: the same request again, right after it went unanswered. A late answer to the
    // first attempt is then a right answer to this one, so it need not be waited out.
    Outcome transact(const Ask &ask, const std::vector<uint8_t> &request,
                     std::vector<uint8_t> &response, LinkError &error, bool retry = false);
    // A gateway silent since its connection was made may speak the other framing: asked once,
    // with the line taken, the timeout becomes that finding.
    void check_framing(const Ask &ask, const std::vector<uint8_t> &request, LinkError &error);
    // What one exchange did on the wire, before it is judged.
    struct Wire {
        int rc = -1;
        int err = 0;
        bool went_out = false;
        std::vector<uint8_t> response;
        std::chrono::steady_clock::time_point sent, ended;
    };
    // The three steps of `transact`: the line taken (false when the link closed meanwhile,
    // and `drain` whether a late answer is to be read first); the request and its answer, on
    // the wire without the lock; and, with the lock held, what the answer means and what the
    // line must wait out after it.
    bool take_line(const std::vector<uint8_t> &request, bool retry, bool &drain);
    Wire on_wire(const Ask &ask, const std::vector<uint8_t> &request, bool drain);
    Outcome judge(const Ask &ask, const std::vector<uint8_t> &request, Wire &wire,
                  LinkError &error);
    WriteResult write(Function function, long long address, const std::vector<long long> &values);
    // With the lock held and the line taken: waits until a request may go out; false when the
    // link closed meanwhile.
    bool wait_for_line(std::unique_lock<std::mutex> &held, bool retry);
    // With the lock held: lets the line go, and closes the port if a close came meanwhile.
    void release_line();
    // With the lock held and no exchange on the line.
    void shut_port();
    void pause_between_attempts();
    // With the line taken: reads what arrived while an unanswered request was waited out, and
    // tells it to the tap.
    void drain_late_answer();
    void tell(FrameKind kind, std::vector<uint8_t> bytes, std::optional<double> turnaround_ms);

    const LinkSettings settings_;
    const std::string line_; // the port's one name (link/port_identity.h)
    const Reach reach_;
    const std::string gateway_; // HOST:PORT of a network line, as its failures name it
    std::optional<LinkError> framing_error_;
    const std::chrono::microseconds frame_gap_;
    // The line itself (Modbus RTU on a serial port); absent when the settings cannot be used.
    std::unique_ptr<Transport> transport_;

    // Guards everything below it. Never held while bytes are on the wire: the exchange that
    // takes the line (`on_line_`) owns the transport until it lets the line go.
    mutable std::mutex lock_;
    // Told of every close and of the line being let go; every wait inside the link is on it.
    std::condition_variable changed_;
    bool closing_ = false;
    bool on_line_ = false;
    std::chrono::steady_clock::time_point last_frame_{};
    std::chrono::steady_clock::time_point quiet_until_{};
    bool after_timeout_ = false;      // the last exchange on the line timed out
    std::vector<uint8_t> unanswered_; // the last request that timed out
    bool late_may_wait_ = false;      // a late answer may be waiting to be drained
    bool answered_ = false;           // something answered since the line was opened
    std::optional<LinkError> open_failure_;
    // Lock-free copies for the GUI, written under the lock.
    std::atomic<bool> open_{false};
    std::atomic<bool> held_{false};
};
