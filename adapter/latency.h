#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

// USB-RS485 adapters on FTDI chips hold every short answer back by their latency timer (16 ms
// unless set otherwise) before they hand it on: a read of one register takes that much longer.
// Here: the timer of a port's adapter, and the request for 1 ms that the link makes on open.
// Standard types only, so that the link, the window and korvel-cli can all use it.

// Where the timer was read.
enum class LatencySource {
    sysfs,    // Linux: the usb-serial device's latency_timer
    registry, // Windows: the FTDI driver's LatencyTimer for the COM port
};

// What came of the link's request for low latency when a link of this process last opened the
// port (Linux; elsewhere it is never asked).
enum class LowLatency {
    not_asked, // not opened here as an adapter with a timer
    granted,   // the driver took the request
    refused,   // the driver refused it
};

struct AdapterLatency {
    std::string port;   // as given; from the registry, its PortName
    std::string driver; // "ftdi_sio"; on Windows "FTDIBUS"
    LatencySource source = LatencySource::sysfs;
    std::optional<int> latency_ms; // absent when the timer could not be read
    LowLatency low_latency = LowLatency::not_asked;
};

// One COM port of the FTDI driver, as the registry holds it.
struct RegistryEntry {
    std::string port;              // PortName, e.g. "COM5"
    std::optional<int> latency_ms; // LatencyTimer; absent when missing or not a DWORD
};
using RegistryReader = std::function<std::vector<RegistryEntry>()>;

// Where the timers are looked up; tests point them at trees and files of their own.
struct AdapterSources {
    std::string sysfs_root = "/sys";
    // The FTDI driver's ports. Empty: the machine's registry on Windows, sysfs elsewhere; when
    // given, these are looked in instead, on any system.
    RegistryReader registry = nullptr;
};

// The adapter behind `port` and its timer as it stands now; absent when the port is no adapter
// with a known timer (a built-in port, a pseudo-terminal, an adapter whose driver has no timer,
// a COM port the FTDI driver does not list). On Linux a symlink such as /dev/serial/by-id/...
// is the port it points to.
std::optional<AdapterLatency> adapter_latency(const std::string &port,
                                              const AdapterSources &sources = {});

// Whether the timer holds short answers back: above 1 ms.
bool latency_slow(const AdapterLatency &adapter);

// The udev rule that sets the timer of every adapter of `driver` to 1 ms as it is plugged in.
std::string udev_rule(const std::string &driver);

// The machine's FTDI COM ports and their timers (Windows); none elsewhere.
std::vector<RegistryEntry> ftdi_registry_entries();

// For the link, right after it opened `port` as `fd`: when the port is a USB serial adapter
// with a latency timer, asks its driver for low latency (ftdi_sio then runs the timer at 1 ms)
// and keeps the outcome for adapter_latency. Nothing is asked of any other port, and a refusal
// does no harm. Linux only; elsewhere nothing is asked.
LowLatency request_low_latency(int fd, const std::string &port, const AdapterSources &sources = {});
