#pragma once

#include "link/frame.h"

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

// The line's frames in the operator's words: the monitor's columns, korvel-cli's trace and
// the CSV both export. One wording, so that the window and the tool show a frame alike.

// The columns, in order. Where the frame came from (the search's probe or the operator's link)
// and the rate it went at tell a probe from the connect's identical request. The two whose
// length varies come last.
enum class FrameColumn {
    time,
    origin,
    port,
    baud,
    direction,
    event,
    crc,
    turnaround, // ms
    bytes,
    meaning,
};
inline constexpr int FRAME_COLUMNS = int(FrameColumn::meaning) + 1;
QStringList frame_column_titles(const QString &lang);
QStringList frame_columns(const FrameRecord &r, const QString &lang);

// "01 03 00 00 00 01 84 0A".
QString hex_bytes(const std::vector<uint8_t> &bytes);
// What the bytes say, e.g. "ID 1 - Read holding registers: address 0, count 3"; a Modbus TCP
// frame's (FrameRecord::mbap) with its transaction after the unit ID: "ID 1, trans. 7 - ...".
QString frame_meaning_text(const FrameRecord &r, const QString &lang);
QString frame_kind_text(FrameKind kind, const QString &lang);

// "Search" or "Link", as the origin column says it.
QString frame_origin_text(const FrameRecord &r, const QString &lang);

// One line of korvel-cli's trace: the columns, parted by two spaces, empty ones left out, and
// without the origin and the rate, which a command names itself (--baud, or the search's step
// on its progress line).
QString frame_trace_line(const FrameRecord &r, const QString &lang);

// The records as a CSV file: UTF-8 with a byte-order mark, the column titles, one row per
// record, the time with its date. A text cell that a spreadsheet would take for a formula
// (a port named "=1+1") is written as text (base/text.h's text_cell).
std::string frames_csv_header(const QString &lang);
std::string frame_csv_row(const FrameRecord &r, const QString &lang);
