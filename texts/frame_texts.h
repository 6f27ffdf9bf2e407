#pragma once

#include "link/frame.h"

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

// The line's frames in the operator's words: the monitor's columns, korvel-cli's trace and
// the CSV both export. One wording, so that the window and the tool show a frame alike.

// The columns, in order: time, port, direction, event, CRC verdict, turnaround (ms), bytes,
// meaning. The two whose length varies come last.
QStringList frame_column_titles(const QString &lang);
QStringList frame_columns(const FrameRecord &r, const QString &lang);

// "01 03 00 00 00 01 84 0A".
QString hex_bytes(const std::vector<uint8_t> &bytes);
// What the bytes say, e.g. "ID 1 - Read holding registers: address 0, count 3".
QString frame_meaning_text(const FrameRecord &r, const QString &lang);
QString frame_kind_text(FrameKind kind, const QString &lang);

// One line of korvel-cli's trace: the columns, parted by two spaces, empty ones left out.
QString frame_trace_line(const FrameRecord &r, const QString &lang);

// The records as a CSV file: UTF-8 with a byte-order mark, the column titles, one row per
// record, the time with its date. A text cell that a spreadsheet would take for a formula
// (a port named "=1+1") is written as text (base/text.h's text_cell).
std::string frames_csv_header(const QString &lang);
std::string frame_csv_row(const FrameRecord &r, const QString &lang);
