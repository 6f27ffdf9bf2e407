/*
 * Builds the whole CSV text in memory: a byte-order mark, a row of titles, then one row for each
 * record. One list of columns gives the titles and tells which cells are numbers; each record's
 * cells are put together separately, in the same order, so the two must be changed together. Both
 * kinds of row pass through one lambda, which treats a cell by its column's kind before the line
 * is joined. Nothing is kept between calls: the language comes in with each one and settles the
 * dialect.
 */
#include "window/history_csv.h"

#include "base/text.h"
#include "texts/catalogue.h"
#include "texts/failure_texts.h"
#include "texts/record_texts.h"

#include <QStringList>

#include <algorithm>

namespace {

QString t(const QString &lang, const char *key) {
    return catalogue_text(lang, QLatin1String(key));
}

// A column: its title, and its cell for a record; `number` cells take the dialect's decimal mark
// and are never marked as text.
struct Column {
    QString title;
    bool number = false;
};

// The three fields of a setting (and the temperature as found) under one heading each.
QString titled(const QString &heading, const QString &field) {
    return heading + QStringLiteral(": ") + field;
}

} // namespace

HistoryCsvDialect history_csv_dialect(const QString &lang) {
    // Only the exact code "en" gets the comma; any other string, an empty one included, falls
    // through to ';' and ','.
    if (lang == QLatin1String("en"))
        return {',', '.'};
    return {';', ','};
}

std::string history_csv(const std::vector<StoredRecord> &records, const QString &lang) {
    const HistoryCsvDialect dialect = history_csv_dialect(lang);
    const QString type = field_name("type", lang), min = field_name("min", lang),
                  max = field_name("max", lang), temperature = field_name("temperature", lang);
    const QString found = t(lang, "rec_found"), asked = t(lang, "rec_asked"),
                  left = t(lang, "rec_left");
    const std::vector<Column> columns = {
        {t(lang, "rec_seq"), true},
        {t(lang, "rec_when")},
        {QStringLiteral("UTC")},
        {t(lang, "rec_technician")},
        {t(lang, "rec_tag")},
        {t(lang, "cert_user")},
        {t(lang, "cert_computer")},
        {t(lang, "cert_program")},
        {t(lang, "rec_port")},
        {t(lang, "hist_baud"), true},
        {t(lang, "rec_id"), true},
        {titled(found, type)},
        {titled(found, min), true},
        {titled(found, max), true},
        {titled(found, temperature), true},
        {titled(asked, type)},
        {titled(asked, min), true},
        {titled(asked, max), true},
        {titled(left, type)},
        {titled(left, min), true},
        {titled(left, max), true},
        {t(lang, "rec_verdict")},
        {t(lang, "hist_detail")},
        {t(lang, "cert_uid")},
    };
    // The titles are texts in every column.
    const auto row = [&](const QStringList &cells, bool titles = false) {
        std::vector<std::string> fields;
        for (int i = 0; i < cells.size(); ++i) {
            // A cell finds its column by position alone, so a row must never hold more cells than
            // there are columns.
            std::string cell = cells[i].toStdString();
            // With a decimal comma "12.5" goes out as "12,5"; in English the point is replaced by
            // itself. A number column's title takes the other branch, or a point in its words
            // would be changed too.
            if (columns[size_t(i)].number && !titles)
                std::replace(cell.begin(), cell.end(), '.', dialect.decimal);
            else
                cell = text_cell(cell);
            fields.push_back(std::move(cell));
        }
        return csv_line(fields, dialect.separator);
    };

    QStringList titles;
    for (const Column &c : columns)
        titles << c.title;
    std::string csv = std::string(UTF8_BOM) + row(titles, true);
    for (const StoredRecord &stored : records) {
        const SaveRecord &r = stored.record;
        // Gives three cells even without a setting, so that the columns after it do not shift.
        const auto setting = [&](const std::optional<SensorSetting> &s) {
            if (!s)
                return QStringList{QString(), QString(), QString()};
            return QStringList{sensor_type_text(*s, lang), record_number(s->min),
                               record_number(s->max)};
        };
        // Eleven cells, from the sequence number to the device ID; the settings, the verdict and
        // the uid added below bring the row to the 24 columns declared above.
        QStringList cells{QString::number(stored.seq),
                          local_time_text(r),
                          utc_time_text(r),
                          QString::fromStdString(r.technician),
                          QString::fromStdString(r.tag),
                          QString::fromStdString(r.user),
                          QString::fromStdString(r.host),
                          QString::fromStdString(r.program + " " + r.version),
                          QString::fromStdString(r.port),
                          r.baud ? QString::number(*r.baud) : QString(),
                          QString::number(r.device_id)};
        cells << setting(r.found ? std::optional<SensorSetting>(r.found->setting) : std::nullopt);
        // The lambda gives no temperature, so it is added here: a record with nothing found leaves
        // four empty cells, three from above and this one.
        cells << (r.found && r.found->temperature ? record_number(*r.found->temperature)
                                                  : QString());
        cells << setting(r.asked) << setting(r.left);
        cells << verdict_text(r.verdict, lang) << verdict_detail(r, lang)
              << QString::fromStdString(stored.uid);
        csv += row(cells);
    }
    return csv;
}
