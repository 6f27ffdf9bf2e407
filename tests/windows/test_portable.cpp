// The Qt-free parts (configuration, file locations, link) as a plain program, so that the
// Windows build can be checked without Qt: CI cross-builds it with MinGW and runs it under
// wine. It runs natively as well.
//
// With KORVEL_TEST_PORTS set ("COM5,COM12" on Windows, pty paths elsewhere) it also talks to
// the tests' Modbus slave on each port; scripts/test-windows and the CI step start the slaves
// (tests/windows/slave_ports.sh) with the registers that SLAVE_* below expect.
#include "app/config.h"
#include "app/paths.h"
#include "device/units.h"
#include "link/encoding.h"
#include "link/endpoint.h"
#include "link/link_error.h"
#include "link/modbus_client.h"
#include "link/port_identity.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Shared by all tests and changed only in check; run compares `failed` before and after a body,
// and main takes the exit code from it.
int passed = 0;
int failed = 0;
std::string current;

// A failed check is counted and printed but does not stop the body, so a later line must guard its
// own use of a missing value. `got` is built even when the check passes, so its expression has to
// be valid in both cases.
void check(bool ok, const std::string &what, const std::string &got = {}) {
    if (ok) {
        ++passed;
        return;
    }
    ++failed;
    std::printf("FAIL %s: %s%s%s\n", current.c_str(), what.c_str(), got.empty() ? "" : " -- got ",
                got.c_str());
}

// Names the test for check's messages, then calls the body at once, which is why bodies may
// capture locals by reference. A test passes when `failed` has not moved. Exceptions are not
// caught: one that leaves a body ends the program.
void run(const std::string &name, const std::function<void()> &body) {
    current = name;
    const int before = failed;
    body();
    std::printf("%s %s\n", failed == before ? "PASS" : "FAIL", name.c_str());
    // Flushed after each test, so that the results so far are not lost if a later one crashes.
    std::fflush(stdout);
}

// Evaluated for passing checks as well, hence the text for an absent error.
std::string kind_name(const std::optional<LinkError> &e) {
    return e ? english_text(*e) : std::string("no error");
}

// A folder of its own under the system's temporary folder, removed at the end.
struct TempDir {
    fs::path path;
    TempDir() {
        // The clock's tick count makes the name differ between the folders of successive tests.
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        path = fs::temp_directory_path() / ("korvel-portable-" + std::to_string(stamp));
        fs::create_directories(path);
    }
    ~TempDir() {
        std::error_code ignored;
        // The overload with an error code does not throw on a failed removal; an exception leaving
        // a destructor would end the program.
        fs::remove_all(path, ignored);
    }
    // A copy would remove the folder while the other object still uses it.
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
};

// Gives the name as UTF-8 whatever the system's code page. The copy by iterators works whether
// u8string returns a std::string (C++17) or a std::u8string (C++20).
std::string utf8(const fs::path &p) {
    const auto s = p.u8string();
    return std::string(s.begin(), s.end());
}

// Binary mode keeps Windows from turning "\n" into "\r\n", which would break the byte comparisons.
// The stream closes on return, so the file is complete before the code under test opens it.
void write_bytes(const fs::path &p, const std::string &bytes) {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

// A file that cannot be opened reads as an empty string, so a comparison with expected content
// fails instead of throwing.
std::string read_bytes(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Its three sensor types are counted by the first configuration test, so the two change together.
const std::string GOOD_CONFIG = R"({"port": "COM3", "baudrate": 9600, "slave_id": 1,
  "sensor_types": {"Pt100": 0, "Pt1000": 1, "TC J": 2}, "min_scale": 10, "max_scale": 10})";

// Names an operator's folders may have: accents, a OneDrive desktop, another script.
const char *const UNICODE_FOLDERS[] = {
    u8"C\u00f3pia de Jo\u00e3o",
    u8"\u00c1rea de Trabalho",
    u8"\u6e29\u5ea6 \u0422\u0435\u0441\u0442",
};

void config_tests() {
    run("config read from folders with non-ASCII names", [] {
        TempDir tmp;
        for (const char *name : UNICODE_FOLDERS) {
            // u8path takes the bytes as UTF-8; a path made from a plain char string would be read
            // in the code page on Windows.
            const fs::path dir = tmp.path / fs::u8path(name);
            fs::create_directories(dir);
            write_bytes(dir / "config.json", GOOD_CONFIG);
            const std::string path = join_path(utf8(dir), "config.json");
            check(path_exists(path), std::string("path_exists ") + name);
            const ConfigLoad load = load_config_report(path);
            check(load.problem == ConfigProblem::none, std::string("read ") + name, load.detail);
            // With the key absent, the default object has size 0 and the check fails with the
            // whole configuration printed.
            check(load.config.value("sensor_types", Json::object()).size() == 3,
                  std::string("sensor types from ") + name, load.config.dump());
        }
    });

    run("config refusals", [] {
        struct Case {
            const char *name;
            std::string bytes;
            ConfigProblem problem;
        };
        // Each content has one fault. The mark stands before an otherwise good configuration. The
        // NUL case passes its length, 17, because a string made from the pointer alone would end
        // after 15 characters, before the NUL. In the UTF-8 case, E9 opens a three-byte sequence
        // but a quote follows.
        const std::vector<Case> cases = {
            {"byte-order mark", "\xEF\xBB\xBF" + GOOD_CONFIG, ConfigProblem::bom},
            {"NUL byte", std::string("{\"port\": \"COM3\"\0}", 17), ConfigProblem::nul_byte},
            {"not UTF-8", "{\"port\": \"COM\xE9\"}", ConfigProblem::not_utf8},
            {"syntax", "{\"port\": ", ConfigProblem::syntax},
            {"array", "[1, 2]", ConfigProblem::not_object},
        };
        TempDir tmp;
        for (const Case &c : cases) {
            const fs::path file = tmp.path / "config.json";
            // Opening the file for writing truncates it, so nothing of the previous case is left.
            write_bytes(file, c.bytes);
            const ConfigLoad load = load_config_report(utf8(file));
            check(load.problem == c.problem, c.name, std::to_string(int(load.problem)));
            // A refused file must contribute nothing: the whole configuration equals the fallback,
            // not a mix of the two.
            check(load.config == fallback_config(), std::string(c.name) + ": fallback in use");
        }
        const ConfigLoad missing = load_config_report(utf8(tmp.path / "absent.json"));
        check(missing.problem == ConfigProblem::missing, "absent file");
        // The folder exists, so this must be told apart from the absent file above.
        const ConfigLoad folder = load_config_report(utf8(tmp.path));
        check(folder.problem == ConfigProblem::not_regular, "a folder",
              std::to_string(int(folder.problem)));
    });

    run("framing from the configuration", [] {
        const auto good = framing_of(Json::parse(R"({"parity": "E", "stopbits": 2})"));
        // ok() comes first so that `value` is not dereferenced on a refusal. No bytesize is given,
        // so the 8 has to come from the default.
        check(good.ok() && good.value->parity == "E" && good.value->stopbits == 2 &&
                  good.value->bytesize == 8,
              "parity E, 2 stop bits, default 8 data bits");
        const auto bad = framing_of(Json::parse(R"({"stopbits": "abc"})"));
        // The refused value is kept as JSON text, quotes included, which shows that a string was
        // given and not a number.
        check(!bad.ok() && bad.error->fault == ConfigFault::not_whole &&
                  bad.error->key == "stopbits" && bad.error->value == "\"abc\"",
              "stopbits refused", bad.error ? bad.error->key + ": " + bad.error->value : "");
    });
}

void paths_tests() {
    run("copy and provisioning under non-ASCII names", [] {
        TempDir tmp;
        const fs::path dir = tmp.path / fs::u8path(UNICODE_FOLDERS[1]);
        fs::create_directories(dir);
        const fs::path source = tmp.path / fs::u8path(u8"padr\u00e3o.json");
        write_bytes(source, GOOD_CONFIG);
        const std::string target = join_path(utf8(dir), "config.json");
        // Takes the source first and the target second; provision_file below takes them the other
        // way round.
        check(copy_file_atomically(utf8(source), target), "copy made");
        check(read_bytes(dir / "config.json") == GOOD_CONFIG, "copy holds the source");

        // An existing working copy is never replaced.
        write_bytes(dir / "config.json", "{}");
        provision_file(target, utf8(source));
        check(read_bytes(dir / "config.json") == "{}", "existing copy kept");
        // The source is valid here, so only the existing target can be the reason for the refusal.
        check(!copy_file_atomically(utf8(source), target), "copy refused over an existing file");
        check(read_bytes(dir / "config.json") == "{}", "existing copy still kept");

        const fs::path fresh = dir / "fresh.json";
        provision_file(utf8(fresh), utf8(source));
        check(read_bytes(fresh) == GOOD_CONFIG, "provisioned when absent");
        provision_file(utf8(dir / "other.json"), utf8(tmp.path / "no-such-source.json"));
        check(!fs::exists(dir / "other.json"), "nothing provisioned from a missing source");

        // No temporary file is left beside the target.
        int entries = 0;
        // Counts `dir` alone; the source lies one level up in tmp.path and does not enter the
        // count.
        for (const auto &e : fs::directory_iterator(dir)) {
            (void)e;
            ++entries;
        }
        check(entries == 2, "only config.json and fresh.json in the folder",
              std::to_string(entries));
    });

    run("join_path", [] {
#ifdef _WIN32
        check(join_path("C:\\a", "b") == "C:\\a\\b", "backslash added");
#else
        check(join_path("/a", "b") == "/a/b", "slash added");
#endif
        // Expected on every platform: a trailing backslash counts as a separator outside Windows
        // too.
        check(join_path("C:\\a\\", "b") == "C:\\a\\b", "no double separator");
        // An empty folder adds no separator, since "/b" would name a file in the root.
        check(join_path("", "b") == "b", "empty folder");
    });
}

void encoding_tests() {
    run("register encoding", [] {
        check(signed16(65535LL) == -1, "65535 reads as -1");
        check(signed16(32768LL) == -32768, "32768 reads as -32768");
        // 65535.9 is cut to 65535, and 65535 - 65536 = -1. Rounding would give 65536 and so 0.
        check(signed16_truncating(65535.9) == -1, "fraction cut toward zero first");
        check(signed16(-5LL) == 65531, "a negative value is raised by 65536");
        check(raw16(-1LL) == 65535, "-1 writes as 65535");
        check(raw16(65536LL) == 0, "65536 wraps to 0");
        // The word counts hundredths of a degree: 2537 / 100 = 25.37.
        check(temperature_text(2537) == u8"25.37 \u00b0C", "25.37 °C", temperature_text(2537));
        // -20.0 * 10 = -200, and 65536 - 200 = 65336.
        const auto word = word_from_range(-20.0, 10);
        check(word && *word == 65336, "-20.0 at scale 10 writes 65336");
        // The product, about 1e301, is still a finite double, so a test for infinity alone would
        // let it through.
        check(!word_from_range(1e300, 10), "an out-of-range product has no word");
        // The way back: 65336 - 65536 = -200, and -200 / 10 = -20.0, which a double holds exactly,
        // so == is sound here.
        check(range_from_word(65336, 10) == -20.0, "65336 at scale 10 reads -20.0");
    });
}

// A loopback port where nothing listens: one the system just gave and took back.
int unused_tcp_port() {
    // Tries 47000 to 47099 in turn and returns the first port whose connection is refused. One
    // that accepts, or fails in another way, is passed over. The port is not reserved, so the
    // tests that follow rely on nothing starting to listen on it meanwhile.
    for (int port = 47000; port < 47100; ++port) {
        LinkSettings s;
        s.port = "tcp://127.0.0.1:" + std::to_string(port);
        s.timeout = 0.5;
        ModbusRTU link(s);
        if (!link.connect() && link.open_failure() &&
            link.open_failure()->kind == LinkFailure::connection_refused)
            return port;
    }
    // 0 means that no port in the range refused; the caller checks for it before using the number.
    return 0;
}

void network_offline_tests() {
    run("gateways that cannot be reached", [] {
        const int port = unused_tcp_port();
        check(port != 0, "a loopback port that refuses");
        struct Case {
            std::string port;
            LinkFailure kind;
        };
        // Both schemes go to the same refusing port, so they must report the same kind. The
        // top-level domain "invalid" is reserved and does not resolve; that address has no port
        // number, yet must get as far as the name lookup.
        const std::vector<Case> cases = {
            {"tcp://127.0.0.1:" + std::to_string(port), LinkFailure::connection_refused},
            {"rtu+tcp://127.0.0.1:" + std::to_string(port), LinkFailure::connection_refused},
            {"tcp://no-such-gateway.invalid", LinkFailure::name_not_resolved},
        };
        for (const Case &c : cases) {
            LinkSettings s;
            s.port = c.port;
            s.timeout = 0.5;
            ModbusRTU link(s);
            const bool opened = link.connect();
            // Asked after connect, since the reason belongs to that attempt.
            const std::optional<LinkError> why = link.open_failure();
            check(!opened && why && why->kind == c.kind, c.port, kind_name(why));
        }
        LinkSettings bad;
        bad.port = "rtu+tcp://127.0.0.1";
        // No connect is made: the address is judged in the constructor, and framing_error already
        // holds the refusal.
        ModbusRTU unparsed(bad);
        check(unparsed.framing_error() &&
                  unparsed.framing_error()->kind == LinkFailure::bad_endpoint,
              "rtu+tcp:// without a port refused", kind_name(unparsed.framing_error()));
    });
}

void link_offline_tests() {
    run("framing refused when the link is made", [] {
        struct Case {
            const char *name;
            int baud, slave;
            const char *parity;
            int stopbits, bytesize;
            double timeout;
            int retries;
            LinkFailure kind;
        };
        // Each row departs in one field from settings that are otherwise usable, so the expected
        // kind can come from that field alone. 248 is one above the highest Modbus slave address,
        // which the accepted case further down uses.
        const std::vector<Case> cases = {
            {"slave 248", 9600, 248, "N", 1, 8, 0.5, 1, LinkFailure::bad_slave},
            {"slave -1", 9600, -1, "N", 1, 8, 0.5, 1, LinkFailure::bad_slave},
            {"baud 0", 0, 1, "N", 1, 8, 0.5, 1, LinkFailure::bad_baudrate},
            {"parity X", 9600, 1, "X", 1, 8, 0.5, 1, LinkFailure::bad_parity},
            {"3 stop bits", 9600, 1, "N", 3, 8, 0.5, 1, LinkFailure::bad_stopbits},
            {"9 data bits", 9600, 1, "N", 1, 9, 0.5, 1, LinkFailure::bad_bytesize},
            {"timeout 0", 9600, 1, "N", 1, 8, 0.0, 1, LinkFailure::bad_timeout},
            {"timeout of two hours", 9600, 1, "N", 1, 8, 7200.0, 1, LinkFailure::bad_timeout},
            {"retries -1", 9600, 1, "N", 1, 8, 0.5, -1, LinkFailure::bad_retries},
        };
        for (const Case &c : cases) {
            LinkSettings link_cfg;
            link_cfg.port = "COM3";
            link_cfg.baudrate = c.baud;
            link_cfg.slave = c.slave;
            link_cfg.parity = c.parity;
            link_cfg.stopbits = c.stopbits;
            link_cfg.bytesize = c.bytesize;
            link_cfg.timeout = c.timeout;
            link_cfg.retries = c.retries;
            ModbusRTU link(link_cfg);
            const auto &e = link.framing_error();
            check(e && e->kind == c.kind, c.name, kind_name(e));
            // The refusal has to hold at connect too, so a caller that did not look at
            // framing_error still opens nothing.
            check(!link.connect(), std::string(c.name) + ": connect refused");
            check(!link.is_open() && !link.holds_port(), std::string(c.name) + ": nothing open");
        }
        // Values at or near the limits that must still be taken: slave 247, 2 stop bits, 7 data
        // bits and 0 retries. The port is not opened, so COM3 need not exist.
        LinkSettings good_cfg;
        good_cfg.port = "COM3";
        good_cfg.baudrate = 19200;
        good_cfg.slave = 247;
        good_cfg.parity = "E";
        good_cfg.stopbits = 2;
        good_cfg.bytesize = 7;
        good_cfg.timeout = 1.0;
        good_cfg.retries = 0;
        ModbusRTU good(good_cfg);
        check(!good.framing_error(), "a usable framing is taken", kind_name(good.framing_error()));
    });

    run("a link never opened answers closed", [] {
        // Only the port is given, the other settings keep their defaults. Each call must return
        // the `closed` error rather than throw or open the port by itself.
        ModbusRTU link(LinkSettings{"COM3"});
        const auto r = link.read_register(0);
        check(!r.value && r.error && r.error->kind == LinkFailure::closed, "read",
              kind_name(r.error));
        const auto rs = link.read_input_registers(0, 2);
        check(!rs.value && rs.error && rs.error->kind == LinkFailure::closed, "input read",
              kind_name(rs.error));
        const auto w = link.write_register(0, 1);
        check(w.error && w.error->kind == LinkFailure::closed, "write", kind_name(w.error));
        // Closing without an open must be harmless, as a caller may close without knowing the
        // state.
        link.close();
        check(!link.is_open(), "close on a closed link");
    });

    run("a port that does not exist", [] {
#ifdef _WIN32
        const std::string port = "COM251";
#else
        const std::string port = "/dev/korvel-no-such-port";
#endif
        ModbusRTU link(LinkSettings{port});
        check(!link.connect(), "connect fails");
        const auto why = link.open_failure();
        check(why && why->kind == LinkFailure::open_failed, "open_failed", kind_name(why));
        // The system's own reason, not a bare "port error".
        check(why && why->code != 0 && !why->detail.empty(), "the system's reason is kept",
              kind_name(why));
    });

    run("one port, one name", [] {
#ifdef _WIN32
        // COM names are the same port in any letter case and with the device namespace.
        check(canonical_port("com3") == "COM3", "com3 is COM3", canonical_port("com3"));
        check(canonical_port("\\\\.\\COM12") == "COM12", "\\\\.\\COM12 is COM12",
              canonical_port("\\\\.\\COM12"));
#else
        // A symlink and its target are one port.
        const fs::path dir = fs::temp_directory_path() / "korvel-port-names";
        // The folder's name is fixed, so what an interrupted run left must go first:
        // create_symlink throws when the alias already exists.
        fs::remove_all(dir);
        fs::create_directories(dir);
        // An empty file stands in for the device, since only the name is resolved and nothing is
        // opened.
        write_bytes(dir / "tty", "");
        fs::create_symlink(dir / "tty", dir / "alias");
        // Two results are compared, not one with a literal path, because the temporary folder may
        // itself be reached through a symlink.
        check(canonical_port((dir / "alias").string()) == canonical_port((dir / "tty").string()),
              "a symlink names its target", canonical_port((dir / "alias").string()));
        fs::remove_all(dir);
        check(canonical_port("no-such-port") == "no-such-port", "an unresolved name stays");
#endif
    });

    run("english texts", [] {
        check(english_text({LinkFailure::timeout, 0, {}}).find("timeout") != std::string::npos,
              "timeout named");
        // With the kind `exception`, the second field is the Modbus exception code; the text must
        // hold both the number and its meaning.
        const std::string ex = english_text({LinkFailure::exception, 2, {}});
        check(ex.find('2') != std::string::npos &&
                  ex.find("illegal data address") != std::string::npos,
              "exception 2 named", ex);
        // An unknown code gives an empty text, not a null pointer, from which a std::string could
        // not be made.
        check(std::string(exception_meaning_en(200)).empty(), "no meaning for code 200");
    });
}

// The slave's registers, as tests/windows/slave_ports.sh starts it.
const std::vector<uint16_t> SLAVE_HOLDING = {3, 65336, 13720};
// As a temperature this is 25.37 °C, the same word that the encoding test uses.
const uint16_t SLAVE_INPUT = 2537;

void link_slave_tests(const std::string &port) {
    run("link against the slave on " + port, [&] {
        LinkSettings link_cfg;
        link_cfg.port = port;
        link_cfg.timeout = 1.0;
        ModbusRTU link(link_cfg);
        // Without a link every later check would fail as `closed` and hide the real reason, so the
        // test ends with that one failure.
        if (!link.connect()) {
            check(false, "connect", kind_name(link.open_failure()));
            return;
        }
        const auto regs = link.read_registers(0, 3);
        check(regs.value && *regs.value == SLAVE_HOLDING, "holding 0..2", kind_name(regs.error));
        const auto input = link.read_input_register(0);
        check(input.value && *input.value == SLAVE_INPUT, "input 0 (temperature)",
              kind_name(input.error));
        // The writes go to registers 10 to 12, outside the 0 to 2 compared above, so the tests can
        // be repeated against the same slave.
        const auto w = link.write_register(10, 4321);
        check(w.ok(), "write holding 10", kind_name(w.error));
        const auto back = link.read_register(10);
        check(back.value && *back.value == 4321, "holding 10 reads back", kind_name(back.error));
        // 65535 has all 16 bits set, so a value cut short or taken as signed on the way would not
        // read back equal.
        const auto multi = link.write_registers(11, {1, 65535});
        check(multi.ok(), "write holding 11..12", kind_name(multi.error));
        const auto multi_back = link.read_registers(11, 2);
        check(multi_back.value && *multi_back.value == std::vector<uint16_t>{1, 65535},
              "holding 11..12 read back", kind_name(multi_back.error));
        // The address fits in 16 bits, so the request goes out and the refusal is the device's
        // answer, with its code.
        const auto missing = link.read_register(900);
        check(missing.error && missing.error->kind == LinkFailure::exception &&
                  missing.error->code == 2,
              "an unmapped register is the device's exception 2", kind_name(missing.error));
        // 70000 is above 65535 and cannot stand in a request, so the kind is bad_address and not
        // an exception from the device.
        const auto far = link.read_register(70000);
        check(far.error && far.error->kind == LinkFailure::bad_address, "address 70000 refused",
              kind_name(far.error));
        // The register is one that was just written, which leaves the value as the only reason to
        // refuse.
        const auto big = link.write_register(10, 70000);
        check(big.error && big.error->kind == LinkFailure::bad_value, "value 70000 refused",
              kind_name(big.error));
        // The next test opens the same port, so it must be given up here.
        link.close();
        check(!link.is_open() && !link.holds_port(), "closed");
        const auto after = link.read_register(0);
        check(after.error && after.error->kind == LinkFailure::closed, "read after close",
              kind_name(after.error));
    });

    run("a closed link never closes a newer link's port on " + port, [&] {
        // A handle closed twice can take the port of the link made in between.
        LinkSettings on_port;
        on_port.port = port;
        on_port.timeout = 1.0;
        // Held by pointer so that the test chooses when the destructor runs, separately from
        // close().
        auto old_link = std::make_unique<ModbusRTU>(on_port);
        check(old_link->connect(), "first connect", kind_name(old_link->open_failure()));
        old_link->close();
        LinkSettings fresh_cfg;
        fresh_cfg.port = port;
        fresh_cfg.timeout = 1.0;
        ModbusRTU fresh(fresh_cfg);
        check(fresh.connect(), "second connect", kind_name(fresh.open_failure()));
        // Destroyed only now, with the port open again under `fresh`. If the destructor closed its
        // old handle a second time, and the system had given that handle to the new link, the
        // reads below would fail.
        old_link.reset();
        for (int i = 0; i < 3; ++i) {
            const auto r = fresh.read_input_register(0);
            check(r.value && *r.value == SLAVE_INPUT, "new link reads after the old one is gone",
                  kind_name(r.error));
        }
    });
}

// Empty items are dropped: "COM5,,COM12," gives COM5 and COM12.
std::vector<std::string> split(const std::string &list) {
    std::vector<std::string> out;
    std::stringstream in(list);
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty())
            out.push_back(item);
    return out;
}

} // namespace

int main() {
    config_tests();
    paths_tests();
    encoding_tests();
    link_offline_tests();
    network_offline_tests();
    // An unset and an empty variable are treated alike: the slave tests are left out, which does
    // not count as a failure. Otherwise both slave tests run for each port in the list, one port
    // after the other.
    const char *ports = std::getenv("KORVEL_TEST_PORTS");
    if (ports && *ports)
        for (const std::string &port : split(ports))
            link_slave_tests(port);
    else
        std::printf("(no KORVEL_TEST_PORTS: the tests against the slave are not run)\n");
    std::printf("%d passed, %d failed\n", passed, failed);
    // The exit code is what a calling script sees: 0 only if no check failed.
    return failed == 0 ? 0 : 1;
}
