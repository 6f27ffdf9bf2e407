#include "texts/frame_texts.h"

#include "base/text.h"
#include "link/endpoint.h"
#include "texts/catalogue.h"

#include <QDateTime>

namespace {

constexpr int TIME = int(FrameColumn::time);
constexpr int BAUD = int(FrameColumn::baud);
constexpr int TURNAROUND = int(FrameColumn::turnaround);

QString say(const QString &lang, const char *key) {
    return catalogue_text(lang, QLatin1String(key));
}

QString function_name(int function, const QString &lang) {
    switch (function) {
    case 3:
    case 4:
    case 6:
    case 16:
        return say(lang, QStringLiteral("fn_%1").arg(function).toLatin1().constData());
    default:
        return fill(say(lang, "fn_other"), QString::number(function));
    }
}

QString value_list(const std::vector<uint16_t> &values) {
    QStringList parts;
    for (const uint16_t v : values)
        parts << QString::number(v);
    return parts.join(QStringLiteral(", "));
}

QString exception_name(int code, const QString &lang) {
    const QString key = QStringLiteral("exc_%1").arg(code);
    const QString name = catalogue_text(lang, key);
    // The catalogue returns the key when it has no text, so equality marks a code without a name,
    // which takes the general wording.
    return name == key ? say(lang, "exc_other") : name;
}

// The fields of a frame that decodes: its function and what it carries.
QString fields_text(const FrameMeaning &m, bool request, bool cut, const QString &lang) {
    const int fn = *m.function;
    const QString head = function_name(fn, lang);
    QString body;
    if (m.exception && m.exception_code) {
        body = fill_all(say(lang, "m_exception"), {QString::number(*m.exception_code),
                                                   exception_name(*m.exception_code, lang)});
    } else if ((fn == 3 || fn == 4) && request && m.address) {
        body =
            fill_all(say(lang, "m_read"), {QString::number(*m.address), QString::number(*m.count)});
    } else if ((fn == 3 || fn == 4) && !request && !cut) {
        body = fill(say(lang, "m_values"), value_list(m.values));
    } else if (fn == 6 && m.address) {
        body = fill_all(say(lang, "m_write_one"),
                        {QString::number(*m.address), QString::number(m.values.front())});
    } else if (fn == 16 && m.address && request) {
        body =
            fill_all(say(lang, "m_write_many"), {QString::number(*m.address),
                                                 QString::number(*m.count), value_list(m.values)});
    } else if (fn == 16 && m.address) {
        body = fill_all(say(lang, "m_written"),
                        {QString::number(*m.address), QString::number(*m.count)});
    }
    return body.isEmpty() ? head : head + QStringLiteral(": ") + body;
}

QString time_text(const FrameRecord &r, const char *format) {
    // Drops anything finer than a millisecond; QDateTime then shows the moment in local time.
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(r.time.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QLatin1String(format));
}

// What a record's bytes are, read in the framing they came in.
struct Reading {
    FrameMeaning m;
    bool mbap = false;    // read as a Modbus TCP frame: its transaction and unit, no CRC
    bool cut = false;     // shorter than its header or its function tell
    bool other = false;   // in the framing the link does not speak (a gateway answering in it)
    bool unknown = false; // on a Modbus TCP link, bytes that are no frame of either framing
};

// A Modbus TCP frame shorter than its header or its function says: what it carries cannot be
// read, only which function it started.
bool mbap_cut(const std::vector<uint8_t> &b, bool request) {
    if (b.size() < MBAP_HEADER + 1 || b.size() < 6 + size_t(word_at(b, 4)))
        return true;
    // The unit ID and the PDU as an RTU frame, CRC and all: as long as the function needs?
    const size_t rtu = b.size() - 6 + 2;
    const size_t needs = expected_length(std::vector<uint8_t>(b.begin() + 6, b.end()), request);
    return needs > 0 && rtu < needs;
}

Reading mbap_reading(const std::vector<uint8_t> &b, bool request) {
    Reading r;
    r.mbap = true;
    r.m = decode_mbap_frame(b, request);
    r.cut = mbap_cut(b, request);
    if (r.cut) {
        // decode_mbap_frame gives the PDU a CRC of its own: the fields past the cut are not the
        // frame's. Only its head is told.
        FrameMeaning head;
        head.transaction = r.m.transaction;
        head.slave = r.m.slave;
        // Without a PDU, decode_mbap_frame's function is that made-up CRC's first byte.
        if (b.size() > MBAP_HEADER) {
            head.function = r.m.function;
            head.exception = r.m.exception;
        }
        if (head.exception && b.size() > MBAP_HEADER + 1)
            head.exception_code = b[MBAP_HEADER + 1];
        head.crc = FrameMeaning::Crc::none;
        r.m = head;
    }
    return r;
}

Reading rtu_reading(const std::vector<uint8_t> &b, bool request) {
    Reading r;
    r.m = decode_frame(b, request);
    r.cut = r.m.crc == FrameMeaning::Crc::incomplete;
    return r;
}

// A Modbus TCP link's frame is its MBAP ADU; what a gateway answers in the other framing (an
// RTU frame where an MBAP one was awaited, or the reverse on an RTU over TCP link) is read as
// what it is, and said so.
Reading read_record(const FrameRecord &r) {
    const std::vector<uint8_t> &b = r.bytes;
    if (r.mbap) {
        const bool mbap = b.size() < 4 || word_at(b, 2) == 0; // the protocol ID, once it is there
        if (mbap || r.sent())
            return mbap_reading(b, r.sent());
        if (rtu_answer_in(b) > 0) {
            Reading rtu = rtu_reading(b, false);
            rtu.other = true;
            return rtu;
        }
        Reading none;
        none.mbap = true;
        none.unknown = true;
        none.m.crc = FrameMeaning::Crc::none;
        return none;
    }
    // Both checks whole: a Modbus TCP frame may start with the bytes of a short RTU one
    // (transaction 65535, protocol 0: FF FF 00 00 00 is an exception with a good CRC).
    if (!r.sent() && reach_of(r.port) == Reach::rtu_over_tcp && !b.empty() &&
        mbap_frame_in(b) == b.size() && rtu_answer_in(b) != b.size()) {
        Reading mbap = mbap_reading(b, false);
        mbap.other = true;
        return mbap;
    }
    return rtu_reading(b, r.sent());
}

QString crc_text(const FrameRecord &r, const QString &lang) {
    if (r.bytes.empty())
        return {};
    switch (read_record(r).m.crc) {
    case FrameMeaning::Crc::good:
        return say(lang, "crc_good");
    case FrameMeaning::Crc::bad:
        return say(lang, "crc_bad");
    case FrameMeaning::Crc::none:
        return say(lang, "crc_none");
    case FrameMeaning::Crc::incomplete:
        break;
    }
    return QStringLiteral("-");
}

QStringList columns(const FrameRecord &r, const QString &lang, const char *time_format) {
    return {time_text(r, time_format),
            frame_origin_text(r, lang),
            QString::fromStdString(r.port),
            r.baud > 0 ? QString::number(r.baud) : QString(),
            r.sent() ? QStringLiteral("TX") : QStringLiteral("RX"),
            frame_kind_text(r.kind, lang),
            crc_text(r, lang),
            r.turnaround_ms ? QString::number(*r.turnaround_ms, 'f', 1) : QString(),
            hex_bytes(r.bytes),
            frame_meaning_text(r, lang)};
}

// The columns as CSV. The time, the rate and the turnaround go as they are, for a spreadsheet
// to read as a date and numbers; every other column is text (a port may be named "=1+1"), kept
// so.
std::string csv_of(const QStringList &fields) {
    std::vector<std::string> utf8;
    for (int c = 0; c < fields.size(); ++c) {
        const std::string f = fields[c].toStdString();
        utf8.push_back(c == TIME || c == BAUD || c == TURNAROUND ? f : text_cell(f));
    }
    return csv_line(utf8);
}

} // namespace

QStringList frame_column_titles(const QString &lang) {
    QStringList titles;
    for (const char *key : {"col_time", "col_origin", "col_port", "col_baud", "col_dir",
                            "col_event", "col_crc", "col_ms", "col_bytes", "col_meaning"})
        titles << say(lang, key);
    return titles;
}

QStringList frame_columns(const FrameRecord &r, const QString &lang) {
    return columns(r, lang, "HH:mm:ss.zzz");
}

QString hex_bytes(const std::vector<uint8_t> &bytes) {
    QString out;
    // Two digits and a space per byte: 8 bytes reserve 24 characters and use 23, as no space
    // follows the last.
    out.reserve(int(bytes.size()) * 3);
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0)
            out += QLatin1Char(' ');
        // Padded to two digits, then put in capitals: 10 becomes "0a", then "0A".
        out += QStringLiteral("%1").arg(bytes[i], 2, 16, QLatin1Char('0')).toUpper();
    }
    return out;
}

QString frame_kind_text(FrameKind kind, const QString &lang) {
    switch (kind) {
    case FrameKind::request:
        return say(lang, "fk_request");
    case FrameKind::answer:
        return say(lang, "fk_answer");
    case FrameKind::exception:
        return say(lang, "fk_exception");
    case FrameKind::timeout:
        return say(lang, "fk_timeout");
    case FrameKind::bad_crc:
        return say(lang, "fk_bad_crc");
    case FrameKind::not_a_frame:
        return say(lang, "fk_not_a_frame");
    case FrameKind::other_device:
        return say(lang, "fk_other_device");
    case FrameKind::late_answer:
        return say(lang, "fk_late_answer");
    case FrameKind::port_error:
        return say(lang, "fk_port_error");
    }
    return {};
}

QString frame_origin_text(const FrameRecord &r, const QString &lang) {
    return say(lang, r.search ? "origin_search" : "origin_link");
}

QString frame_meaning_text(const FrameRecord &r, const QString &lang) {
    if (r.bytes.empty())
        return r.kind == FrameKind::port_error ? QString() : say(lang, "m_nothing");
    const Reading read = read_record(r);
    if (read.unknown)
        return say(lang, "m_not_mbap");
    const FrameMeaning &m = read.m;
    // The device's ID first, as on a serial line (a Modbus TCP frame's unit ID: the device on
    // the gateway's serial side), then a Modbus TCP frame's transaction, which pairs an answer
    // with its request. Both short: the meaning's middle is what a narrow column elides.
    QStringList head;
    if (m.slave)
        head << QStringLiteral("ID %1").arg(*m.slave);
    if (m.transaction)
        head << fill(say(lang, "m_transaction"), QString::number(*m.transaction));
    QString text = head.join(QStringLiteral(", "));
    if (m.function)
        text += QStringLiteral(" - ") + fields_text(m, r.sent(), read.cut, lang);
    // A frame cut short says so; one of the right length says what it carries, whatever its
    // CRC (the CRC column tells that).
    QStringList notes;
    if (read.cut)
        notes << fill(say(lang, "m_cut"), QString::number(r.bytes.size()));
    if (read.other)
        notes << say(lang, read.mbap ? "m_mbap_framing" : "m_rtu_framing");
    if (notes.isEmpty())
        return text;
    const QString said = notes.join(QStringLiteral("; "));
    return text.isEmpty() ? said : text + QStringLiteral(" (") + said + QLatin1Char(')');
}

QString frame_trace_line(const FrameRecord &r, const QString &lang) {
    QString line;
    const QStringList all = frame_columns(r, lang);
    for (int c = 0; c < all.size(); ++c) {
        if (all[c].isEmpty() || c == int(FrameColumn::origin) || c == BAUD)
            continue;
        if (!line.isEmpty())
            line += QStringLiteral("  ");
        line += all[c];
        if (c == TURNAROUND)
            line += QStringLiteral(" ms");
    }
    return line;
}

std::string frames_csv_header(const QString &lang) {
    // The byte-order mark belongs at the very start of a file, so the header is written once,
    // before the rows.
    return std::string(UTF8_BOM) + csv_of(frame_column_titles(lang));
}

std::string frame_csv_row(const FrameRecord &r, const QString &lang) {
    return csv_of(columns(r, lang, "yyyy-MM-dd HH:mm:ss.zzz"));
}
