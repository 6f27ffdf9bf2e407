#include "adapter/latency.h"

#include "base/text.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#ifdef __linux__
#include <linux/serial.h>
#include <sys/ioctl.h>
#endif

namespace fs = std::filesystem;

namespace {

// The FTDI driver's timer runs from 1 to 255 ms.
constexpr int LATENCY_HIGH = 255;

#ifndef _WIN32
// The port's device node: a symlink (by-id, by-path, a name of one's own) is the node it
// points to. A name that resolves to nothing stays as given.
fs::path device_node(const std::string &port) {
    std::error_code ec;
    const fs::path given = fs::u8path(port);
    fs::path node = fs::canonical(given, ec);
    return ec ? given : node;
}

struct SysfsAdapter {
    std::string driver;
    fs::path timer;
};

// <root>/class/tty/<name>/device is the usb-serial device; its driver is the name of its
// `driver` link, and only a driver with a timer gives it a latency_timer.
std::optional<SysfsAdapter> sysfs_adapter(const fs::path &node, const std::string &root) {
    const std::string name = node.filename().u8string();
    if (name.empty() || name == "." || name == "..")
        return std::nullopt;
    std::error_code ec;
    const fs::path device =
        fs::canonical(fs::u8path(root) / "class" / "tty" / fs::u8path(name) / "device", ec);
    if (ec)
        return std::nullopt;
    const fs::path driver = fs::read_symlink(device / "driver", ec);
    if (ec || driver.filename().empty())
        return std::nullopt;
    const fs::path timer = device / "latency_timer";
    if (!fs::is_regular_file(timer, ec))
        return std::nullopt;
    return SysfsAdapter{driver.filename().u8string(), timer};
}

// The attribute's text: a number of milliseconds and a line break.
std::optional<int> read_timer(const fs::path &timer) {
    std::ifstream in(timer);
    std::string text;
    if (!in || !std::getline(in, text))
        return std::nullopt;
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r'))
        text.pop_back();
    int ms = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), ms);
    if (error != std::errc() || end != text.data() + text.size() || ms < 0 || ms > LATENCY_HIGH)
        return std::nullopt;
    return ms;
}
#endif

// The name Device Manager shows the port under is the registry's.
std::optional<AdapterLatency> registry_adapter(const std::string &port,
                                               const std::vector<RegistryEntry> &entries) {
    const std::string wanted = com_port_name(port);
    for (const RegistryEntry &e : entries) {
        if (com_port_name(e.port) != wanted)
            continue;
        AdapterLatency a;
        a.port = e.port;
        a.driver = "FTDIBUS";
        a.source = LatencySource::registry;
        if (e.latency_ms && *e.latency_ms >= 0 && *e.latency_ms <= LATENCY_HIGH)
            a.latency_ms = e.latency_ms;
        return a;
    }
    return std::nullopt;
}

#ifndef _WIN32
// What the link's requests for low latency came to, by device node, for every link of this
// process.
struct Requests {
    std::mutex lock; // guards `outcome`
    std::map<std::string, LowLatency> outcome;
};
Requests &requests() {
    static Requests r;
    return r;
}

void note_request(const fs::path &node, LowLatency outcome) {
    Requests &r = requests();
    const std::lock_guard<std::mutex> guard(r.lock);
    r.outcome[node.u8string()] = outcome;
}

LowLatency noted_request(const fs::path &node) {
    Requests &r = requests();
    const std::lock_guard<std::mutex> guard(r.lock);
    const auto it = r.outcome.find(node.u8string());
    return it == r.outcome.end() ? LowLatency::not_asked : it->second;
}
#endif

} // namespace

std::optional<AdapterLatency> adapter_latency(const std::string &port,
                                              const AdapterSources &sources) {
    if (sources.registry)
        return registry_adapter(port, sources.registry());
#ifdef _WIN32
    return registry_adapter(port, ftdi_registry_entries());
#else
    const fs::path node = device_node(port);
    const auto found = sysfs_adapter(node, sources.sysfs_root);
    if (!found)
        return std::nullopt;
    AdapterLatency a;
    a.port = port;
    a.driver = found->driver;
    a.source = LatencySource::sysfs;
    a.latency_ms = read_timer(found->timer);
    a.low_latency = noted_request(node);
    return a;
#endif
}

bool latency_slow(const AdapterLatency &adapter) {
    return adapter.latency_ms && *adapter.latency_ms > 1;
}

std::string udev_rule(const std::string &driver) {
    // DRIVER, not DRIVERS: latency_timer belongs to the usb-serial port device itself, whose
    // own driver this is; ATTR{} writes to that same device.
    return "ACTION==\"add\", SUBSYSTEM==\"usb-serial\", DRIVER==\"" + driver +
           "\", ATTR{latency_timer}=\"1\"";
}

LowLatency request_low_latency(int fd, const std::string &port, const AdapterSources &sources) {
#ifdef __linux__
    const fs::path node = device_node(port);
    if (!sysfs_adapter(node, sources.sysfs_root))
        return LowLatency::not_asked;
    serial_struct serial{};
    bool granted = ioctl(fd, TIOCGSERIAL, &serial) == 0;
    if (granted) {
        serial.flags |= ASYNC_LOW_LATENCY;
        granted = ioctl(fd, TIOCSSERIAL, &serial) == 0;
    }
    const LowLatency outcome = granted ? LowLatency::granted : LowLatency::refused;
    note_request(node, outcome);
    return outcome;
#else
    (void)fd;
    (void)port;
    (void)sources;
    return LowLatency::not_asked;
#endif
}
