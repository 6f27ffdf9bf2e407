// Back-to-back reads through the link on one port, for scripts/test-windows: the slave's log of
// them gives the silence the link keeps between frames under this platform's clock and timers.
// A measurement, not a test: it fails only when the reads do.
//
//   silence_reads PORT BAUD COUNT

#include "link/modbus_client.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: silence_reads PORT BAUD COUNT\n");
        return 2;
    }
    const std::string port = argv[1];
    const int baud = std::atoi(argv[2]);
    const int count = std::atoi(argv[3]);
    ModbusRTU link(port, baud, 1, "N", 1, 8, 1.0, 1);
    if (!link.connect()) {
        std::fprintf(stderr, "silence_reads: %s does not open\n", port.c_str());
        return 1;
    }
    int failed = 0;
    for (int i = 0; i < count; ++i)
        if (!link.read_register(0).value)
            ++failed;
    std::printf("%d reads at %d baud on %s, %d failed\n", count, baud, port.c_str(), failed);
    return failed == 0 ? 0 : 1;
}
