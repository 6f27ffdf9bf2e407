/*
 * Words a LinkError in English: the kind picks the sentence, and `code` or `detail` fills in what
 * varies. What those two fields hold depends on the kind, so each case uses only the one that
 * carries something for it. An exception's code is first looked up in exception_meaning_en, whose
 * empty result is replaced by a fixed phrase.
 */
#include "link/link_error.h"

const char *exception_meaning_en(long long code) {
    switch (code) {
    case 1:
        return "illegal function";
    case 2:
        return "illegal data address";
    case 3:
        return "illegal data value";
    case 4:
        return "server device failure";
    case 5:
        return "acknowledge";
    case 6:
        return "server device busy";
    case 7:
        return "negative acknowledge";
    case 8:
        return "memory parity error";
    case 10:
        return "gateway path unavailable";
    case 11:
        return "gateway target device failed to respond";
    // Codes such as 0 and 9 end here. The result is empty rather than null because english_text
    // builds a std::string from it, which a null pointer would not allow.
    default:
        return "";
    }
}

std::string english_text(const LinkError &e) {
    const std::string n = std::to_string(e.code);
    // The system's text may be missing; then the head stands alone, without a dangling colon.
    const auto with_system = [&](const std::string &head) {
        return e.detail.empty() ? head : head + ": " + e.detail;
    };
    switch (e.kind) {
    case LinkFailure::timeout:
        return "no response from the device (timeout)";
    case LinkFailure::bad_crc:
        return "invalid CRC in the response";
    case LinkFailure::bad_data:
        return "invalid data in the response";
    case LinkFailure::wrong_slave:
        return "response from another device address";
    // The braces give `meaning` its own scope, since C++ forbids a jump to a later case past its
    // initialisation. Code 9 reads "Modbus: exception 9 (not defined by the standard)".
    case LinkFailure::exception: {
        const std::string meaning = exception_meaning_en(e.code);
        return "Modbus: exception " + n + " (" +
               (meaning.empty() ? std::string(EXCEPTION_UNDEFINED_EN) : meaning) + ")";
    }
    case LinkFailure::port:
        return with_system("port error");
    case LinkFailure::closed:
        return "the link is closed";
    case LinkFailure::no_register:
        return "the response carried no register";
    case LinkFailure::bad_address:
        return "register address " + n + " is out of range";
    case LinkFailure::bad_count:
        return "register count " + n + " is out of range";
    case LinkFailure::bad_value:
        return "register value " + n + " is out of range (0 to 65535)";
    // From here to the retries, the limits named in the texts are typed out by hand; a change to
    // the checks in validate_framing has to be repeated here.
    case LinkFailure::bad_slave:
        return "slave: " + e.detail + " is not a device address (0 to 247)";
    case LinkFailure::bad_baudrate:
        return "baudrate: " + e.detail + " is not a baud rate";
    case LinkFailure::bad_parity:
        return "parity: \"" + e.detail + "\" is not N, E or O";
    case LinkFailure::bad_stopbits:
        return "stopbits: " + e.detail + " is not 1 or 2";
    case LinkFailure::bad_bytesize:
        return "bytesize: " + e.detail + " is not 5 to 8";
    case LinkFailure::bad_timeout:
        return "timeout: not a number of seconds from 0.000001 to 3600";
    case LinkFailure::bad_retries:
        return "retries: must be 0 or more";
    case LinkFailure::port_in_use:
        return "the port is in use by another program";
    case LinkFailure::open_failed:
        return with_system("the port could not be opened");
    case LinkFailure::bad_endpoint:
        return "\"" + e.detail + "\" is no gateway: write tcp://HOST[:PORT] or rtu+tcp://HOST:PORT";
    case LinkFailure::name_not_resolved:
        return "the host name " + e.detail + " is not known";
    case LinkFailure::connection_refused:
        return e.detail + " refused the connection (nothing listens at that port)";
    case LinkFailure::no_route:
        return "no route to " + e.detail;
    // Here `code` is a duration, not an error number: 3000 reads "within 3000 ms".
    case LinkFailure::connect_timeout:
        return e.detail + " did not answer the connection within " + n + " ms";
    case LinkFailure::connection_closed:
        return "the gateway " + e.detail + " closed the connection";
    case LinkFailure::gateway_broadcast:
        return "device address 0 (broadcast) is never sent through a gateway";
    case LinkFailure::other_framing:
        return "the gateway " + e.detail + " answers in " +
               (e.code == 2 ? "RTU over TCP" : "Modbus TCP") + ", not in the framing asked";
    }
    // Reached only by a value that is no enumerator, as each one has its case above. With no
    // default in the switch, compilers can warn when a new kind has no text.
    return "link failure";
}
