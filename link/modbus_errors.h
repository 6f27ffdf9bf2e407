#pragma once

// Inside link/ only: how libmodbus's failures read as the link's.

#include "link/link_error.h"
#include "link/system_error.h"

#include <modbus.h>

#include <cerrno>

// What a network transport reports of an answer in the other framing: the gateway speaks
// Modbus TCP, or passes RTU frames through (errno-style codes of the link's own).
inline constexpr int LINK_SPEAKS_MODBUS_TCP = MODBUS_ENOBASE + 1001;
inline constexpr int LINK_SPEAKS_RTU_OVER_TCP = MODBUS_ENOBASE + 1002;

// Whether `err` says the peer closed or reset a network connection (on a serial line the same
// numbers are the port's failures).
inline bool connection_gone(int err) {
    return err == ECONNRESET || err == EPIPE || err == ECONNABORTED;
}

// The failure libmodbus just reported. On Windows it leaves errno alone where a system call
// failed, so the reason comes from GetLastError; both are cleared before each call.
// (Exception responses never come this way: the link reads them from the frame itself.)
inline LinkError failure_of(int err, LinkFailure port_kind) {
    switch (err) {
    case ETIMEDOUT:
        return {LinkFailure::timeout, 0, {}};
    case EMBBADCRC:
        return {LinkFailure::bad_crc, 0, {}};
    case EMBBADDATA:
    case EMBMDATA:
        return {LinkFailure::bad_data, 0, {}};
    case EMBBADSLAVE:
        return {LinkFailure::wrong_slave, 0, {}};
    case LINK_SPEAKS_MODBUS_TCP:
        return {LinkFailure::other_framing, 1, {}};
    case LINK_SPEAKS_RTU_OVER_TCP:
        return {LinkFailure::other_framing, 2, {}};
    default:
        break;
    }
    const SystemError sys = err != 0 ? SystemError{err, errno_text(err)} : last_system_error();
    return {port_kind, sys.code, sys.text};
}

inline void clear_errors() {
    errno = 0;
    clear_last_system_error();
}
