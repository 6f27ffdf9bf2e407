/*
 * Sizes, checks and decodes Modbus frames held in byte vectors, without any state between calls.
 * expected_length is the base: decoding and the search for a whole RTU answer both take the
 * frame's end, and so the place of its CRC, from it, and 0 means the length cannot be told. A
 * Modbus TCP frame is rewritten as an RTU one so that decode_frame reads both kinds.
 */
#include "link/frame.h"

#include <algorithm>

// Does no bounds check: the caller must know that `i + 1` is inside the vector. Bytes 0x01 0xF6
// give 502.
uint16_t word_at(const std::vector<uint8_t> &b, size_t i) {
    return uint16_t(b[i] << 8 | b[i + 1]);
}

// `n` is passed apart from the vector's size because the buffer may be longer than what arrived.
// Five bytes are the address, function, code and CRC; function 3 is refused as 0x83. The CRC
// itself is not checked here.
bool is_exception_answer(const std::vector<uint8_t> &request, const std::vector<uint8_t> &answer,
                         size_t n) {
    return n >= 5 && request.size() >= 2 && answer.size() >= 2 && answer[1] == (request[1] | 0x80);
}

uint16_t frame_crc(const uint8_t *bytes, size_t n) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < n; ++i) {
        crc ^= bytes[i];
        // The CRC is shifted out low bit first, which is why the polynomial appears in its
        // reflected form, 0xA001.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
    }
    return crc;
}

std::vector<uint8_t> with_crc(std::vector<uint8_t> bytes) {
    const uint16_t crc = frame_crc(bytes.data(), bytes.size());
    bytes.push_back(uint8_t(crc & 0xFF));
    bytes.push_back(uint8_t(crc >> 8));
    return bytes;
}

size_t expected_length(const std::vector<uint8_t> &b, bool request) {
    if (b.size() < 2)
        return 0;
    const uint8_t function = b[1];
    // Must come before the switch: with its high bit set the function matches no case there, and
    // an exception has the same length whatever the function.
    if (!request && (function & 0x80))
        return 5;
    switch (function) {
    case 3:
    case 4:
        if (request)
            return 8;
        // Three bytes before the data and two of CRC: two registers have a byte count of 4, so the
        // frame is 9 long.
        return b.size() >= 3 ? 5 + size_t(b[2]) : 0;
    case 6:
        return 8;
    case 16:
        if (!request)
            return 8;
        // Seven bytes before the data and two of CRC: two registers make 13.
        return b.size() >= 7 ? 9 + size_t(b[6]) : 0;
    default:
        return 0;
    }
}

bool answers(const std::vector<uint8_t> &request, const std::vector<uint8_t> &answer) {
    if (request.size() < 6 || answer.size() < 5 || answer[0] != request[0] ||
        answer[1] != request[1])
        return false;
    switch (request[1]) {
    case 3:
    case 4: {
        // Kept wider than a byte, so a count of 200 asks for 400 bytes and cannot match a wrapped
        // byte count.
        const size_t bytes = 2 * size_t(word_at(request, 4));
        return answer[2] == bytes && answer.size() == 5 + bytes;
    }
    case 6:
    case 16:
        // Bytes 2 to 5 hold the address and then the value (6) or the register count (16), both of
        // which the device repeats.
        return answer.size() == 8 &&
               std::equal(answer.begin() + 2, answer.begin() + 6, request.begin() + 2);
    default:
        return true;
    }
}

FrameMeaning decode_frame(const std::vector<uint8_t> &b, bool request) {
    FrameMeaning m;
    if (b.empty())
        return m;
    m.slave = b[0];
    if (b.size() < 2)
        return m;
    m.function = b[1] & 0x7F;
    m.exception = !request && (b[1] & 0x80);
    const size_t n = expected_length(b, request);
    // Past this test the first `n` bytes exist, and `n` is at least 5, so the fixed indexes and `n
    // - 2` below stay in bounds.
    if (n == 0 || b.size() < n) {
        // Too short for its function (or a function not read here): its CRC cannot be told.
        if (m.exception && b.size() >= 3)
            m.exception_code = b[2];
        return m;
    }
    // Extra bytes after the frame only clear `whole`; the CRC is still checked where the frame
    // should end.
    m.whole = b.size() == n;
    const uint16_t crc = frame_crc(b.data(), n - 2);
    m.crc = b[n - 2] == (crc & 0xFF) && b[n - 1] == (crc >> 8) ? FrameMeaning::Crc::good
                                                               : FrameMeaning::Crc::bad;
    if (m.exception) {
        m.exception_code = b[2];
        return m;
    }
    const int function = *m.function;
    const bool read = function == 3 || function == 4;
    if (read && request) {
        m.address = word_at(b, 2);
        m.count = word_at(b, 4);
    } else if (read) {
        // Stops before the CRC at `n - 2`: with 4 data bytes `n` is 9 and words are read at 3 and
        // 5.
        for (size_t i = 3; i + 1 < n - 2; i += 2)
            m.values.push_back(word_at(b, i));
        m.count = int(m.values.size());
        // An odd byte count is no whole answer.
        m.whole = m.whole && b[2] % 2 == 0;
    } else if (function == 6) {
        m.address = word_at(b, 2);
        m.values.push_back(word_at(b, 4));
    } else if (function == 16) {
        m.address = word_at(b, 2);
        m.count = word_at(b, 4);
        if (request) {
            for (size_t i = 7; i + 1 < n - 2; i += 2)
                m.values.push_back(word_at(b, i));
            m.whole = m.whole && b[6] == 2 * *m.count;
        }
    }
    return m;
}

size_t rtu_answer_in(const std::vector<uint8_t> &b) {
    const size_t n = expected_length(b, false);
    // Rejects the 0 of an unknown length before `n - 2` could wrap around.
    if (n < 4 || b.size() < n)
        return 0;
    const uint16_t crc = frame_crc(b.data(), n - 2);
    return b[n - 2] == (crc & 0xFF) && b[n - 1] == (crc >> 8) ? n : 0;
}

size_t mbap_frame_in(const std::vector<uint8_t> &b) {
    if (b.size() < MBAP_HEADER + 1 || word_at(b, 2) != 0)
        return 0;
    // The length counts the unit ID and the PDU: a function code at least, at most 253 bytes.
    const size_t length = word_at(b, 4);
    if (length < 2 || length > 254 || b.size() < 6 + length)
        return 0;
    // Six bytes come before those the length counts: a read request has length 6 and takes 12
    // bytes.
    return 6 + length;
}

FrameMeaning decode_mbap_frame(const std::vector<uint8_t> &b, bool request) {
    FrameMeaning m;
    if (b.size() >= 2)
        m.transaction = word_at(b, 0);
    if (b.size() < MBAP_HEADER + 1) {
        // The header alone, or part of it: a unit ID at most, no function.
        if (b.size() >= MBAP_HEADER)
            m.slave = b[6];
        m.crc = FrameMeaning::Crc::none;
        return m;
    }
    // The PDU read as the RTU frame of the same unit and PDU would be.
    std::vector<uint8_t> rtu(b.begin() + 6, b.end());
    // A bad header gives 0, which never equals the size here, so it clears `whole` while the
    // fields are still read.
    const bool fits = mbap_frame_in(b) == b.size();
    m = decode_frame(with_crc(rtu), request);
    // Set again because decode_frame's result has replaced all of `m`.
    m.transaction = word_at(b, 0);
    m.whole = m.whole && fits;
    m.crc = FrameMeaning::Crc::none;
    return m;
}
