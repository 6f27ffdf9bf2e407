// Back-to-back reads on one port, for scripts/test-windows: the slave's log of them gives the
// silence kept between frames under this platform's clock and timers. The link reads holding
// register 0; with `bare`, libmodbus alone reads register 1, keeping no silence at all: its
// gaps are what the platform's serial layer itself adds between an answer and the next
// request, the floor under the link's (it varies from run to run, so the difference between the
// two is an estimate). A measurement, not a test: it fails only when the reads do.
//
//   silence_reads PORT BAUD COUNT [bare]

#include "link/modbus_client.h"

#include <modbus.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
int bare_reads(const std::string &port, int baud, int count) {
#ifdef _WIN32
    const std::string device = port.rfind("\\\\", 0) == 0 ? port : "\\\\.\\" + port;
#else
    const std::string &device = port;
#endif
    modbus_t *ctx = modbus_new_rtu(device.c_str(), baud, 'N', 8, 1);
    if (!ctx || modbus_set_slave(ctx, 1) != 0 || modbus_connect(ctx) != 0) {
        std::fprintf(stderr, "silence_reads: libmodbus cannot open %s\n", port.c_str());
        if (ctx)
            modbus_free(ctx);
        return -1;
    }
    modbus_set_response_timeout(ctx, 1, 0);
    int failed = 0;
    for (int i = 0; i < count; ++i) {
        uint16_t word = 0;
        if (modbus_read_registers(ctx, 1, 1, &word) != 1)
            ++failed;
    }
    modbus_close(ctx);
    modbus_free(ctx);
    return failed;
}

int link_reads(const std::string &port, int baud, int count) {
    LinkSettings link_cfg;
    link_cfg.port = port;
    link_cfg.baudrate = baud;
    link_cfg.timeout = 1.0;
    ModbusRTU link(link_cfg);
    if (!link.connect()) {
        std::fprintf(stderr, "silence_reads: %s does not open\n", port.c_str());
        return -1;
    }
    int failed = 0;
    for (int i = 0; i < count; ++i)
        if (!link.read_register(0).value)
            ++failed;
    return failed;
}
} // namespace

int main(int argc, char **argv) {
    if (argc != 4 && !(argc == 5 && std::strcmp(argv[4], "bare") == 0)) {
        std::fprintf(stderr, "usage: silence_reads PORT BAUD COUNT [bare]\n");
        return 2;
    }
    const std::string port = argv[1];
    const int baud = std::atoi(argv[2]);
    const int count = std::atoi(argv[3]);
    const bool bare = argc == 5;
    const int failed = bare ? bare_reads(port, baud, count) : link_reads(port, baud, count);
    if (failed < 0)
        return 1;
    std::printf("%d reads by %s at %d baud on %s, %d failed\n", count,
                bare ? "libmodbus alone" : "the link", baud, port.c_str(), failed);
    return failed == 0 ? 0 : 1;
}
