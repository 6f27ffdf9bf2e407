/*
 * Turns save records, history errors, verdicts and chain checks into display text in the language
 * asked for. The functions keep no state and build on each other: the verdict line takes the
 * verdict's word and its detail, the detail takes the difference texts, and those take the number
 * format. Wording comes from the catalogue by key, with values filled into its placeholders, while
 * text stored in a record or reported with an error passes through untranslated.
 */
#include "texts/record_texts.h"

#include "texts/catalogue.h"
#include "texts/failure_texts.h"

#include <QDateTime>

#include <charconv>

namespace {

QString t(const QString &lang, const char *key) {
    return catalogue_text(lang, QLatin1String(key));
}

// The switch has no default, so a compiler can warn when a new fault lacks a key. The return after
// it covers a value outside the enum with the general failure text.
const char *why_key(HistoryFault fault) {
    switch (fault) {
    case HistoryFault::bad_url:
        return "rec_why_bad_url";
    case HistoryFault::no_driver:
        return "rec_why_no_driver";
    case HistoryFault::cannot_open:
        return "rec_why_cannot_open";
    case HistoryFault::unreachable:
        return "rec_why_unreachable";
    case HistoryFault::read_only:
        return "rec_why_read_only";
    case HistoryFault::disk_full:
        return "rec_why_disk_full";
    case HistoryFault::locked:
        return "rec_why_locked";
    case HistoryFault::newer_schema:
        return "rec_why_newer_schema";
    case HistoryFault::not_history:
        return "rec_why_not_history";
    case HistoryFault::bad_record:
        return "rec_why_bad_record";
    case HistoryFault::failed:
        return "rec_why_failed";
    }
    return "rec_why_failed";
}

QString server_name(const HistoryLocation &l) {
    return QString::fromStdString(l.host + ":" + std::to_string(l.port) + "/" + l.database);
}

// Milliseconds are dropped. With utc_ms 0 and offset_s -10800 the text is "1969-12-31 21:00:00";
// an offset of 0 gives UTC.
QString time_text(std::int64_t utc_ms, int offset_s) {
    // The offset the save's computer had then, whatever this computer's zone is now.
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(utc_ms, Qt::OffsetFromUTC, offset_s);
    return at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

} // namespace

QString history_error_text(const HistoryError &e, const QString &lang) {
    QString text = t(lang, why_key(e.fault));
    if (!e.detail.empty())
        text += QStringLiteral(" (") + QString::fromStdString(e.detail) + QLatin1Char(')');
    return text;
}

QString not_recorded_text(const HistoryError &e, const std::string &where, const QString &lang) {
    QString text = fill(t(lang, "rec_not_recorded"), history_error_text(e, lang));
    if (!where.empty())
        text += QLatin1Char(' ') + fill(t(lang, "rec_history_at"), QString::fromStdString(where));
    return text;
}

QString recorded_text(const Appended &a, const HistoryLocation &location,
                      const std::string &local_path, const QString &lang) {
    const QString seq = QString::number(a.seq);
    switch (a.place) {
    case Place::local:
        return fill_all(t(lang, "rec_at_local"), {seq, QString::fromStdString(location.path)});
    case Place::server:
        return fill_all(t(lang, "rec_at_server"), {seq, server_name(location)});
    case Place::local_pending:
        break;
    }
    const std::string local = local_path.empty() ? default_local_path() : local_path;
    // The error is optional even for a pending record; without one the reason shown is that the
    // server was unreachable.
    const QString why =
        a.server_error ? history_error_text(*a.server_error, lang) : t(lang, "rec_why_unreachable");
    return fill_all(t(lang, "rec_at_pending"),
                    {server_name(location), why, seq, QString::fromStdString(local)});
}

QString verdict_text(Verdict verdict, const QString &lang) {
    switch (verdict) {
    case Verdict::verified:
        return t(lang, "rec_verified");
    case Verdict::mismatch:
        return t(lang, "rec_mismatch");
    case Verdict::failed:
        break;
    }
    return t(lang, "rec_failed");
}

// Without a precision, to_chars writes the fewest digits that read back as the same double, and
// the fixed format keeps exponents out. The decimal sign is a point whatever the locale.
QString record_number(double value) {
    char buffer[64];
    const auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    // to_chars writes no terminating null, so the length comes from its end pointer. A value too
    // long for the buffer, such as 1e300 with its 301 digits, takes the fallback with six
    // decimals.
    QString text = error == std::errc() ? QString::fromLatin1(buffer, int(end - buffer))
                                        : QString::number(value, 'f', 6);
    // A whole number comes out without a point: 100 gives "100", which becomes "100.0".
    if (!text.contains(QLatin1Char('.')))
        text += QStringLiteral(".0");
    return text;
}

QString difference_text(const Difference &d, const QString &lang) {
    // A sensor type's code travels in the same double as the range values, so it is cast back to a
    // whole number: 7.0 shows as "7", not "7.0".
    const auto value = [&](double v) {
        return d.field == "type" ? QString::number((long long)v) : record_number(v);
    };
    return fill_all(t(lang, "rec_difference"),
                    {field_name(d.field, lang), value(d.wrote), value(d.held)});
}

QString verdict_detail(const SaveRecord &r, const QString &lang) {
    switch (r.verdict) {
    case Verdict::verified:
        return {};
    case Verdict::mismatch: {
        QStringList parts;
        for (const Difference &d : r.differences)
            parts << difference_text(d, lang);
        return parts.join(QStringLiteral("; "));
    }
    case Verdict::failed:
        break;
    }
    // The reason is shown as the record stores it, so it does not follow `lang`.
    return QString::fromStdString(r.failure);
}

QString verdict_line(const SaveRecord &r, const QString &lang) {
    const QString detail = verdict_detail(r, lang);
    const QString word = verdict_text(r.verdict, lang);
    // An empty detail leaves the word alone, with no dangling colon; a verified save always takes
    // this path.
    return detail.isEmpty() ? word : word + QStringLiteral(": ") + detail;
}

QString sensor_type_text(const SensorSetting &s, const QString &lang) {
    if (s.type_name)
        return QString::fromStdString(*s.type_name);
    return fill(t(lang, "rec_type_code"), QString::number(s.type_code));
}

QString setting_text(const SensorSetting &s, const QString &lang) {
    return sensor_type_text(s, lang) + QStringLiteral(", ") +
           fill_all(t(lang, "rec_range"), {record_number(s.min), record_number(s.max)});
}

QString local_time_text(const SaveRecord &r) {
    const int offset = r.utc_offset_s;
    // The sign is taken off before dividing, because / and % would otherwise both give negative
    // parts. For -12600 seconds, 210 minutes give 3 and 30, hence "-03:30".
    const int minutes = (offset < 0 ? -offset : offset) / 60;
    const QString zone = QStringLiteral("%1%2:%3")
                             .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                             .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                             .arg(minutes % 60, 2, 10, QLatin1Char('0'));
    return time_text(r.utc_ms, offset) + QLatin1Char(' ') + zone;
}

QString utc_time_text(const SaveRecord &r) {
    return time_text(r.utc_ms, 0) + QStringLiteral(" UTC");
}

QString connection_text(const SaveRecord &r, const QString &lang) {
    QStringList parts{QString::fromStdString(r.port)};
    // The rate is optional and is left out with its comma when the record has none.
    if (r.baud)
        parts << fill(t(lang, "rec_baud"), QString::number(*r.baud));
    parts << fill(t(lang, "rec_device_id"), QString::number(r.device_id));
    return parts.join(QStringLiteral(", "));
}

QString chain_check_text(const ChainCheck &c, const QString &lang) {
    const QString count = QString::number(c.records);
    if (c.whole())
        return fill(t(lang, "rec_chain_whole"), count);
    // Reading first_broken here relies on it being set whenever whole() is false, whatever the
    // kind of break.
    const QString at = QString::number(*c.first_broken);
    switch (c.why) {
    case ChainBreak::altered:
        return fill_all(t(lang, "rec_chain_altered"), {at, count});
    case ChainBreak::unlinked:
        return fill_all(t(lang, "rec_chain_unlinked"), {at, count});
    case ChainBreak::missing:
        // The gap runs from the expected number to the one before the record found: expected 5 and
        // found 8 means 5 to 7 are missing.
        return fill_all(
            t(lang, "rec_chain_missing"),
            {QString::number(c.expected), QString::number(*c.first_broken - 1), at, count});
    case ChainBreak::cut_short:
        // Names the expected number instead of the first broken one.
        return fill_all(t(lang, "rec_chain_cut_short"), {QString::number(c.expected), count});
    case ChainBreak::past_head:
        return fill_all(t(lang, "rec_chain_past_head"), {at, count});
    case ChainBreak::head_moved:
        return fill_all(t(lang, "rec_chain_head_moved"), {at, count});
    }
    return at;
}
