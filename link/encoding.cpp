#include "link/encoding.h"

#include <cmath>

namespace {
long long truncated(double value) {
    const double t = std::trunc(value);
    // Beyond this the conversion to an integer is undefined; such values only come from misuse.
    if (!std::isfinite(t) || std::fabs(t) >= 9.2e18)
        return 0;
    return static_cast<long long>(t);
}
} // namespace

// Maps both ways across the sign: 65486 gives -50, and -50 gives 65486.
long long signed16(long long value) {
    if (value > 32767)
        return value - 65536;
    if (value < 0)
        return value + 65536;
    return value;
}

long long signed16_truncating(double value) {
    return signed16(truncated(value));
}

uint16_t raw16(long long value) {
    return static_cast<uint16_t>(static_cast<unsigned long long>(value) & 0xFFFFu);
}

uint16_t raw16_truncating(double value) {
    return raw16(truncated(value));
}
