#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// What the line carried, one record per frame or per failed wait for one, as the link saw it.
// A front end words it (texts/frame_texts.h); the link only tells what happened.
enum class FrameKind {
    request,      // sent by us
    answer,       // the regular answer to the request
    exception,    // the device's exception answer
    timeout,      // no answer (or only part of one) within the timeout
    bad_crc,      // an answer whose CRC does not match
    not_a_frame,  // bytes that are no answer to the request sent
    other_device, // a whole frame with a good CRC, from another device address
    late_answer,  // what arrived while the link waited out an unanswered request
    port_error,   // the port failed: nothing (more) went over it
};

struct FrameRecord {
    std::chrono::system_clock::time_point time; // when the frame went out or the wait ended
    std::string port;
    int baud = 0; // the rate the line ran at (0: not told)
    FrameKind kind = FrameKind::request;
    // The bytes, CRC included: what went out, or what arrived as far as it is known (a cut
    // answer ends at its last byte that is not zero).
    std::vector<uint8_t> bytes;
    // From the request's end to the answer's (or to the wait's end): every record but a
    // request's and a late answer's.
    std::optional<double> turnaround_ms;
    // Told by a search's probe rather than by an operator's link (set by the search).
    bool search = false;
    // The bytes are a Modbus TCP frame (MBAP header, no CRC), not an RTU one.
    bool mbap = false;

    bool sent() const { return kind == FrameKind::request; }
    bool failure() const {
        return kind != FrameKind::request && kind != FrameKind::answer &&
               kind != FrameKind::exception;
    }
};

// Where a link tells its frames; called on the exchange's thread, outside the link's lock, so
// it must be safe to call from any thread. Empty: nothing is recorded.
using FrameTap = std::function<void(const FrameRecord &)>;

// The RTU CRC over `n` bytes, as it goes on the wire: low byte first.
uint16_t frame_crc(const uint8_t *bytes, size_t n);
// `bytes` with its CRC appended.
std::vector<uint8_t> with_crc(std::vector<uint8_t> bytes);

// The big-endian register word at `i`.
uint16_t word_at(const std::vector<uint8_t> &bytes, size_t i);

// Whether the first `n` bytes of `answer` are an exception answer to `request`: its function
// with the exception bit set, then the code and the CRC.
bool is_exception_answer(const std::vector<uint8_t> &request, const std::vector<uint8_t> &answer,
                         size_t n);

// How long a frame starting with these bytes is, CRC included, when its function code (and
// for a read's answer its byte count) tells it; 0 when they do not.
size_t expected_length(const std::vector<uint8_t> &bytes, bool request);

// Whether `answer` (a whole frame, CRC included) is the regular answer to `request` (with or
// without its CRC): its function, and the count, address or value it must echo.
bool answers(const std::vector<uint8_t> &request, const std::vector<uint8_t> &answer);

// What a frame says. Fields a frame does not carry stay empty.
struct FrameMeaning {
    enum class Crc { good, bad, incomplete, none }; // none: a Modbus TCP frame carries no CRC
    std::optional<int> transaction;                 // a Modbus TCP frame's transaction number
    std::optional<int> slave;          // the device address; a Modbus TCP frame's unit ID
    std::optional<int> function;       // without the exception bit
    bool exception = false;            // the function code has its exception bit set
    std::optional<int> exception_code; // with `exception`
    std::optional<int> address;        // first register
    std::optional<int> count;          // registers
    std::vector<uint16_t> values;      // register values carried
    // Whether the bytes are one whole frame of a function known here, of its length.
    bool whole = false;
    Crc crc = Crc::incomplete;
};

// Reads a frame as a request (`request`) or as an answer. Functions 3, 4, 6 and 16 and
// exception answers are read field by field; any other function is told by its code alone.
FrameMeaning decode_frame(const std::vector<uint8_t> &bytes, bool request);
// Reads a Modbus TCP frame (MBAP header and PDU) the same way: its transaction number and unit
// ID, and the PDU's fields as decode_frame reads them. Whole when its length field, its
// function and its bytes agree.
FrameMeaning decode_mbap_frame(const std::vector<uint8_t> &bytes, bool request);

// The length of the whole RTU answer, good CRC and all, that `bytes` start with; 0 when they
// start with none.
size_t rtu_answer_in(const std::vector<uint8_t> &bytes);
// The length of the whole Modbus TCP frame (MBAP header and PDU) that `bytes` start with: a
// protocol ID of 0 and a length that the bytes fill; 0 when they start with none.
size_t mbap_frame_in(const std::vector<uint8_t> &bytes);
// The MBAP header's length: transaction, protocol, length, unit.
inline constexpr size_t MBAP_HEADER = 7;
