#pragma once

#include <string>

// What failed, in terms any front end can put into its own words and language. The link
// never words a failure for the operator; `english_text` is for logs, scripts and tests.
enum class LinkFailure {
    timeout,     // no answer within the response timeout
    bad_crc,     // an answer whose CRC does not match
    bad_data,    // an answer that is not one to the request sent
    wrong_slave, // an answer from another device address
    exception,   // the device's exception response; `code` is its exception code (any 0..255)
    port,        // the serial port failed; `code` is the system's error number (0: unknown),
                 // `detail` the system's own text for it
    closed,      // the link is closed (or was closed during the exchange)
    no_register, // a good response that carried no register word
    bad_address, // a register address outside 0..65535; `code` is the address
    bad_count,   // a register count the request cannot carry; `code` is the count
    bad_value,   // a register value outside 0..65535; `code` is the value
    // Framing refused when the link was made; `detail` is the value as given.
    bad_slave,    // not a device address (0..247)
    bad_baudrate, // not a positive baud rate
    bad_parity,   // not N, E or O
    bad_stopbits, // not 1 or 2
    bad_bytesize, // not 5..8
    bad_timeout,  // not a number of seconds from 1 microsecond to an hour
    bad_retries,  // negative
    // Opening the port.
    port_in_use, // another program (or another link) holds the port
    open_failed, // the port could not be opened; `code`/`detail` as for `port`
    // Reaching a gateway on the network; `detail` is the gateway as HOST:PORT (the host alone
    // for `name_not_resolved`).
    bad_endpoint,       // a network port name that names no gateway; `detail` is the name
    name_not_resolved,  // the host name is not known; `code` the resolver's error
    connection_refused, // nothing listens at that port
    no_route,           // no route to the host; `code` the system's error number
    connect_timeout,    // the gateway did not answer the connection; `code` the wait in ms
    connection_closed,  // the gateway closed or reset the connection, mid-answer or before
    other_framing,      // the gateway answers in the other framing; `code` the Reach it speaks
    gateway_broadcast,  // device address 0 through a gateway: a broadcast is never sent there
};

struct LinkError {
    LinkFailure kind = LinkFailure::port;
    long long code = 0;
    std::string detail;

    bool operator==(const LinkError &o) const {
        return kind == o.kind && code == o.code && detail == o.detail;
    }
};

// Whether the failure came from the device itself (an exception response), not the line.
inline bool is_exception(const LinkError &e) {
    return e.kind == LinkFailure::exception;
}

// The meaning of a standard exception code in English, or empty for a code the standard
// does not define.
const char *exception_meaning_en(long long code);
// What stands in for the meaning of a code the standard does not define.
inline constexpr const char *EXCEPTION_UNDEFINED_EN = "not defined by the standard";

// The failure in plain English, e.g. "no response from the device (timeout)" or
// "Modbus: exception 2 (illegal data address)".
std::string english_text(const LinkError &e);
