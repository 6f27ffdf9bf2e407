/*
 * Renders a stored save record as a one-page A4 PDF and writes it to disk. `write_certificate`
 * refuses a target that is not a plain file, has `certificate_pdf` build the whole document in
 * memory, then replaces the target by rename. `draw` runs the block functions in page order over
 * one shared `Sheet`: each block starts at the `y` the one before left behind, so reordering calls
 * reorders the page. The signatures and the footer are instead placed from the bottom edge. Text
 * comes from the catalogue in the language passed down, while paint positions are pixels that `mm`
 * works out.
 */
#include "certificate/certificate.h"

#include "app/branding.h"
#include "app/paths.h"
#include "texts/catalogue.h"
#include "texts/failure_texts.h"
#include "texts/record_texts.h"

#include <QBuffer>
#include <QDateTime>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QSaveFile>

#include <algorithm>
#include <vector>

namespace {

// The maker's colours, as the window's style sheet and logo have them.
const QColor INK(0x2B, 0x2F, 0x33);
const QColor MUTED(0x6B, 0x72, 0x78);
const QColor RULE(0xD3, 0xD7, 0xDA);
const QColor SHADE(0xF3, 0xF4, 0xF5);
const QColor GREEN(0x54, 0xB0, 0x25);
const QColor LIME(0x9B, 0xC5, 0x3D);
const QColor DARK_GREEN(0x2F, 0x6E, 0x12);
const QColor AMBER(0xA8, 0x5F, 0x00);
const QColor RED(0xB3, 0x26, 0x1E);
const QColor RED_SHADE(0xFB, 0xE9, 0xE7);

// Pixels per inch for the whole page. `mm`, the writer's resolution and the page rectangle in
// `draw` all use it; if they disagreed, blocks would be drawn at the wrong scale.
constexpr int DPI = 300;

// Millimetres to device pixels, rounded to nearest by adding a half before the cast cuts the
// fraction: 13 mm is 153.54 pixels, so 154, and a 0.3 mm rule is 3.54, so 4. The rounding holds
// for zero and positive lengths only, since the cast cuts towards zero.
int mm(double millimetres) {
    return int(millimetres * DPI / 25.4 + 0.5);
}

QString t(const QString &lang, const char *key) {
    return catalogue_text(lang, QLatin1String(key));
}

// The switch has no default, so a compiler that warns about unhandled enumerators can point at a
// new verdict. Until it gets a case, such a value falls out of the switch and is drawn red like a
// failure.
QColor verdict_colour(Verdict v) {
    switch (v) {
    case Verdict::verified:
        return DARK_GREEN;
    case Verdict::mismatch:
        return AMBER;
    case Verdict::failed:
        break;
    }
    return RED;
}

// One page drawn top to bottom: `y` is where the next block starts.
class Sheet {
  public:
    // Keeps a reference to the painter, which must outlive the sheet. `left` and `width` are fixed
    // for the page, in pixels.
    Sheet(QPainter &p, int left, int width) : p_(p), left_(left), width_(width) {}

    // Sizes are in points, which Qt scales by the resolution of the device painted on, so they do
    // not go through `mm`. The family is that of the application font, so a QGuiApplication has to
    // exist.
    QFont font(double points, bool bold = false, bool italic = false) const {
        QFont f = QGuiApplication::font();
        f.setPointSizeF(points);
        f.setBold(bold);
        f.setItalic(italic);
        return f;
    }

    // The height `text` takes in `font`, wrapped to `width`.
    int height_of(const QString &text, const QFont &f, int width) const {
        // Leaves `f` set on the painter. The 100000 pixel box stands for unlimited height, so only
        // `width` makes the text wrap. Measuring agrees with drawing only when the font and width
        // are the same as those later given to `text`.
        p_.setFont(f);
        return p_.boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, text).height();
    }

    // Draws `text` wrapped in the box at (x, y) of `width`; returns the height it took.
    int text(int x, int y, int width, const QString &text, const QFont &f, const QColor &colour,
             int flags = Qt::AlignLeft) {
        p_.setFont(f);
        p_.setPen(colour);
        QRect used;
        p_.drawText(QRect(x, y, width, 100000), flags | Qt::TextWordWrap | Qt::AlignTop, text,
                    &used);
        // The height comes from what was really laid out, line wraps included. `y` is not moved
        // here: callers add the result themselves, which lets them set blocks side by side.
        return used.height();
    }

    // Runs the full width of the sheet and leaves `y` alone; a caller that wants room below adds
    // it.
    void rule(int y, const QColor &colour, int thickness) {
        p_.fillRect(QRect(left_, y, width_, thickness), colour);
    }

    // A section's heading: its name in the maker's green, a thin rule under it.
    void heading(const QString &name) {
        // The gap above belongs to the heading, so a block that ends just before one needs no
        // bottom margin of its own. On return `y` is 3 mm below the top of the rule, ready for
        // content.
        y += mm(6);
        y += text(left_, y, width_, name.toUpper(), font(9.5, true), DARK_GREEN);
        y += mm(1.2);
        rule(y, RULE, mm(0.3));
        y += mm(3);
    }

    QPainter &p_;
    const int left_;
    const int width_;
    // Pixels from the top of the printable area. Blocks read it as their start and must leave it
    // below what they drew, or the next block overlaps them.
    int y = 0;
};

// A value with the two states that change how it is drawn. In the table `differs` wins over
// `missing` for the colour.
struct Cell {
    QString text;
    bool missing = false; // not read, not given: drawn muted
    bool differs = false; // as left differs from as asked
};

Cell value_cell(const QString &text) {
    return {text, false, false};
}

// The default text is for values that could not be read; pass another key where the value was
// simply not supplied, as `identification` does.
Cell missing_cell(const QString &lang, const char *key = "rec_not_read") {
    return {t(lang, key), true, false};
}

// A label over its value, as a form shows them.
int field(Sheet &s, int x, int y, int width, const QString &label, const Cell &value,
          const QString &under = {}) {
    // `h` adds up label, gap and value, so each part starts below the wrapped height of the part
    // above. The caller gets the total and moves `s.y`, as two fields can share a row.
    int h = s.text(x, y, width, label, s.font(7.5), MUTED);
    h += mm(0.8);
    h += s.text(x, y + h, width, value.text, s.font(10.5, false, value.missing),
                value.missing ? MUTED : INK);
    if (!under.isEmpty())
        h += s.text(x, y + h, width, under, s.font(8), MUTED);
    return h;
}

void header(Sheet &s) {
    QPainter &p = s.p_;
    const int top = s.y;
    const int logo_height = mm(13);
    const QImage logo(QString::fromStdString(LOGO_PATH));
    // A logo that cannot be loaded gives a null image, and the company name is drawn in its place.
    // The height is fixed and the width follows the proportions: a 400 by 100 image at 154 pixels
    // high becomes 616 wide.
    if (!logo.isNull()) {
        const int width = logo.width() * logo_height / std::max(1, logo.height());
        p.drawImage(QRect(s.left_, top, width, logo_height), logo);
    } else {
        s.text(s.left_, top + mm(2), s.width_ / 2, QString::fromUtf8(COMPANY_NAME),
               s.font(24, true), GREEN);
    }
    const QString contact = QString::fromUtf8(CONTACT_PHONE) + QLatin1Char('\n') +
                            QString::fromUtf8(CONTACT_EMAIL) + QLatin1Char('\n') +
                            QString::fromUtf8(CONTACT_SITE);
    const QFont small = s.font(8);
    // Measured first so that the contact lines can be centred vertically on the logo's height.
    // They take the right half of the sheet, aligned to its right edge.
    const int contact_height = s.height_of(contact, small, s.width_ / 2);
    s.text(s.left_ + s.width_ / 2, top + (logo_height - contact_height) / 2, s.width_ / 2, contact,
           small, MUTED, Qt::AlignRight);
    s.y = top + logo_height + mm(3);
    // The logo's own underline: green, then lime.
    const int split = s.width_ * 7 / 10;
    // The split lies at 70% of the width. Green stops 1 mm short of it and lime starts on it,
    // which leaves a 1 mm gap between the two bars.
    p.fillRect(QRect(s.left_, s.y, split - mm(1), mm(1)), GREEN);
    p.fillRect(QRect(s.left_ + split, s.y, s.width_ - split, mm(1)), LIME);
    s.y += mm(7);
}

void title(Sheet &s, const StoredRecord &stored, const QString &lang) {
    const SaveRecord &r = stored.record;
    const int top = s.y;
    // The verdict's word, as wide as it needs with room on either side.
    const QFont badge_font = s.font(14, true);
    const QString word = verdict_text(r.verdict, lang).toUpper();
    // The font must be on the painter before `fontMetrics` is asked, so that the word is measured
    // in the badge's font and at the page's resolution. The 10 mm added leaves 5 mm on either side
    // of a long word, and 46 mm is the least width for a short one.
    s.p_.setFont(badge_font);
    const int badge_width = std::max(mm(46), s.p_.fontMetrics().horizontalAdvance(word) + mm(10));
    // Title lines wrap 6 mm short of the badge, so a long translation grows downwards rather than
    // running under it.
    const int text_width = s.width_ - badge_width - mm(6);
    int h = s.text(s.left_, top, text_width, t(lang, "cert_title"), s.font(20, true), INK);
    h += mm(1);
    // The product: the catalogue's subtitle, under the transmitter's name.
    h += s.text(s.left_, top + h, text_width, QStringLiteral("KORVEL  |  ") + t(lang, "subtitle"),
                s.font(10), MUTED);
    h += mm(1);
    h += s.text(s.left_, top + h, text_width,
                fill(t(lang, "cert_record"), QString::number(stored.seq)), s.font(10, true), INK);

    // The verdict at a glance, in its colour.
    QPainter &p = s.p_;
    const QColor colour = verdict_colour(r.verdict);
    const QRect badge(s.left_ + s.width_ - badge_width, top + mm(1), badge_width, mm(13));
    QColor fill_colour = colour;
    // 28 of 255 is about 11% opaque: a pale tint of the verdict's colour behind a word and border
    // in the full colour.
    fill_colour.setAlpha(28);
    p.setPen(QPen(colour, mm(0.5)));
    p.setBrush(fill_colour);
    p.drawRoundedRect(badge, mm(2), mm(2));
    p.setBrush(Qt::NoBrush);
    p.setFont(badge_font);
    p.setPen(colour);
    p.drawText(badge, Qt::AlignCenter, word);
    // The title lines and the badge stand side by side, so the next block starts below whichever
    // reaches lower.
    s.y = top + std::max(h, badge.bottom() - top);
}

void identification(Sheet &s, const StoredRecord &stored, const QString &lang) {
    const SaveRecord &r = stored.record;
    // An empty string in the record means the value was not supplied, and shows as a muted note
    // instead of a blank.
    const auto given = [&](const std::string &v) {
        return v.empty() ? missing_cell(lang, "rec_not_given")
                         : value_cell(QString::fromStdString(v));
    };
    struct Item {
        QString label;
        Cell value;
        QString under;
    };
    const std::vector<Item> left = {
        {t(lang, "rec_when"), value_cell(fill(t(lang, "cert_local_time"), local_time_text(r))),
         utc_time_text(r)},
        {t(lang, "rec_technician"), given(r.technician), {}},
        {t(lang, "rec_tag"), given(r.tag), {}},
        {t(lang, "cert_program"),
         value_cell(QString::fromStdString(r.program + " " + r.version)),
         {}},
    };
    // Paired with `left` by index: the loop below counts by `left.size()` and reads `right[i]`, so
    // both lists must keep the same length.
    const std::vector<Item> right = {
        {t(lang, "rec_connection"), value_cell(connection_text(r, lang)), {}},
        {t(lang, "cert_user"), given(r.user), {}},
        {t(lang, "cert_computer"), given(r.host), {}},
        {t(lang, "cert_uid"), value_cell(QString::fromStdString(stored.uid)), {}},
    };
    s.y += mm(4);
    const int gap = mm(8);
    const int column = (s.width_ - gap) / 2;
    for (size_t i = 0; i < left.size(); ++i) {
        const int a = field(s, s.left_, s.y, column, left[i].label, left[i].value, left[i].under);
        const int b = field(s, s.left_ + column + gap, s.y, column, right[i].label, right[i].value,
                            right[i].under);
        // The taller of the two fields sets the row's height, so a wrapped value on one side keeps
        // the next row level on both.
        s.y += std::max(a, b) + mm(3.5);
    }
}

void setting_table(Sheet &s, const StoredRecord &stored, const QString &lang) {
    const SaveRecord &r = stored.record;
    s.heading(t(lang, "cert_setting"));
    const auto type_cell = [&](const SensorSetting &v) {
        return value_cell(sensor_type_text(v, lang));
    };
    const auto number_cell = [](double v) { return value_cell(record_number(v)); };
    // For cells where no value applies. It counts as missing so that it is drawn muted, and its
    // text is checked later to keep it upright.
    const Cell none{QStringLiteral("-"), true, false};

    struct Row {
        QString name;
        Cell found, asked, left;
    };
    // The order matters: 0 type, 1 min, 2 max, 3 temperature. The code below fills cells by these
    // indexes, and differences are matched to the first three.
    std::vector<Row> rows(4);
    rows[0].name = field_name("type", lang);
    rows[1].name = field_name("min", lang);
    rows[2].name = field_name("max", lang);
    rows[3].name = field_name("temperature", lang);
    // Two levels can be absent: the whole earlier reading, which marks all four cells as not read,
    // or only its temperature, which marks just that one.
    if (r.found) {
        rows[0].found = type_cell(r.found->setting);
        rows[1].found = number_cell(r.found->setting.min);
        rows[2].found = number_cell(r.found->setting.max);
        rows[3].found = r.found->temperature
                            ? value_cell(QString::number(*r.found->temperature, 'f', 2) +
                                         QString::fromUtf8(" \u00B0C"))
                            : missing_cell(lang);
    } else {
        for (int i = 0; i < 4; ++i)
            rows[size_t(i)].found = missing_cell(lang);
    }
    rows[0].asked = type_cell(r.asked);
    rows[1].asked = number_cell(r.asked.min);
    rows[2].asked = number_cell(r.asked.max);
    // Temperature is a measurement and not part of the setting, so it has neither an asked nor a
    // left value.
    rows[3].asked = none;
    if (r.left) {
        rows[0].left = type_cell(*r.left);
        rows[1].left = number_cell(r.left->min);
        rows[2].left = number_cell(r.left->max);
    } else {
        for (int i = 0; i < 3; ++i)
            rows[size_t(i)].left = missing_cell(lang);
    }
    rows[3].left = none;
    // What the read-back found different from what was written.
    for (const Difference &d : r.differences)
        for (size_t i = 0; i < 3; ++i)
            if (d.field == (i == 0 ? "type" : i == 1 ? "min" : "max"))
                rows[i].left.differs = true;

    QPainter &p = s.p_;
    // Integer division drops pixels, and the last column takes them up so that the table ends
    // flush with the sheet. For a width of 2055: name 575, then 493, 493 and 494.
    const int name_width = s.width_ * 28 / 100;
    const int value_width = (s.width_ - name_width) / 3;
    const int pad = mm(2.2);
    const int x[] = {s.left_, s.left_ + name_width, s.left_ + name_width + value_width,
                     s.left_ + name_width + 2 * value_width};
    const int w[] = {name_width, value_width, value_width, s.width_ - name_width - 2 * value_width};

    // The header row, shaded.
    const QString heads[] = {QString(), t(lang, "rec_found"), t(lang, "rec_asked"),
                             t(lang, "rec_left")};
    const QFont head_font = s.font(9, true);
    int head_height = 0;
    // All four headings share the tallest one's height, as a translation may wrap in one column
    // and not in another.
    for (int c = 0; c < 4; ++c)
        head_height = std::max(head_height, s.height_of(heads[c], head_font, w[c] - 2 * pad));
    head_height += 2 * pad;
    p.fillRect(QRect(s.left_, s.y, s.width_, head_height), SHADE);
    for (int c = 1; c < 4; ++c)
        s.text(x[c] + pad, s.y + pad, w[c] - 2 * pad, heads[c], head_font, INK);
    s.y += head_height;
    s.rule(s.y, INK, mm(0.35));

    const QFont name_font = s.font(9.5, true);
    for (const Row &row : rows) {
        const Cell *cells[] = {nullptr, &row.found, &row.asked, &row.left};
        int height = s.height_of(row.name, name_font, w[0] - 2 * pad);
        // Differing values are drawn in bold, which is wider and may wrap sooner, so they are
        // measured in bold too.
        for (int c = 1; c < 4; ++c)
            height = std::max(
                height, s.height_of(cells[c]->text, s.font(10, cells[c]->differs), w[c] - 2 * pad));
        height += 2 * pad;
        // Shading goes down before any text of the row, since a later fill would cover it.
        for (int c = 1; c < 4; ++c)
            if (cells[c]->differs)
                p.fillRect(QRect(x[c], s.y, w[c], height), RED_SHADE);
        s.text(x[0] + pad, s.y + pad, w[0] - 2 * pad, row.name, name_font, INK);
        for (int c = 1; c < 4; ++c) {
            const Cell &cell = *cells[c];
            const QColor colour = cell.differs ? RED : cell.missing ? MUTED : INK;
            s.text(x[c] + pad, s.y + pad, w[c] - 2 * pad, cell.text,
                   s.font(10, cell.differs, cell.missing && cell.text != QLatin1String("-")),
                   colour);
        }
        s.y += height;
        s.rule(s.y, RULE, mm(0.25));
    }
}

void verdict(Sheet &s, const StoredRecord &stored, const QString &lang) {
    const SaveRecord &r = stored.record;
    s.heading(t(lang, "rec_verdict"));
    const QColor colour = verdict_colour(r.verdict);
    QStringList lines;
    // A mismatch lists one line for each difference and a failure gives its single detail. A
    // verified record adds no lines, so its box holds the verdict word alone.
    if (r.verdict == Verdict::mismatch)
        for (const Difference &d : r.differences)
            lines << difference_text(d, lang);
    else if (r.verdict == Verdict::failed)
        lines << verdict_detail(r, lang);
    const int bar = mm(1.5);
    const int pad = mm(3);
    const int inner = s.width_ - bar - 2 * pad;
    const QFont word_font = s.font(13, true);
    const QFont line_font = s.font(10);
    // The box is painted before its text, so its height has to be known first. This sum must keep
    // the same fonts, width and 1.2 mm gaps as the drawing below, or text would spill out of the
    // shade.
    int height = s.height_of(verdict_text(r.verdict, lang), word_font, inner);
    for (const QString &line : lines)
        height += mm(1.2) + s.height_of(line, line_font, inner);
    height += 2 * pad;
    QColor shade = colour;
    shade.setAlpha(20);
    s.p_.fillRect(QRect(s.left_, s.y, s.width_, height), shade);
    s.p_.fillRect(QRect(s.left_, s.y, bar, height), colour);
    int y = s.y + pad;
    y += s.text(s.left_ + bar + pad, y, inner, verdict_text(r.verdict, lang), word_font, colour);
    for (const QString &line : lines) {
        y += mm(1.2);
        y += s.text(s.left_ + bar + pad, y, inner, line, line_font, INK);
    }
    s.y += height;
    // Present only on some records; the note then goes below the box, outside its shade.
    if (stored.pending_for) {
        s.y += mm(2);
        s.y += s.text(s.left_, s.y, s.width_,
                      fill(t(lang, "cert_pending"), QString::fromStdString(*stored.pending_for)),
                      s.font(8.5, false, true), MUTED);
    }
}

void signatures(Sheet &s, const StoredRecord &stored, const QString &lang, int bottom) {
    const SaveRecord &r = stored.record;
    // Low on the page, with room above each line to sign on.
    const int line_y = std::max(s.y + mm(26), bottom - mm(24));
    // Steps back up from the line to place the heading. As the line is at least 26 mm below the
    // old `y`, this still lands about 6 mm or more below the earlier content.
    s.y = line_y - mm(20);
    s.heading(t(lang, "cert_signatures"));
    const int gap = mm(10);
    const int date_width = s.width_ * 22 / 100;
    // Two name columns share what the date column and the two gaps leave.
    const int name_width = (s.width_ - date_width - 2 * gap) / 2;
    struct Line {
        int x, width;
        QString label, name;
    };
    const Line lines[] = {
        {s.left_, name_width, t(lang, "rec_technician"), QString::fromStdString(r.technician)},
        {s.left_ + name_width + gap, name_width, t(lang, "cert_supervisor"), {}},
        {s.left_ + 2 * (name_width + gap), date_width, t(lang, "cert_date"), {}},
    };
    for (const Line &l : lines) {
        s.p_.fillRect(QRect(l.x, line_y, l.width, mm(0.3)), INK);
        int y = line_y + mm(1.5);
        y += s.text(l.x, y, l.width, l.label, s.font(8.5, true), INK);
        // Only the technician's name is known from the record; the supervisor and the date stay
        // blank to be filled in by hand.
        if (!l.name.isEmpty())
            s.text(l.x, y, l.width, l.name, s.font(8.5), MUTED);
    }
    s.y = line_y + mm(10);
}

void footer(Sheet &s, const StoredRecord &stored, const QString &lang, int bottom) {
    const QFont small = s.font(7.5);
    // The time is that of issue, not of the save, so the same record rendered a minute later gives
    // a different document.
    const QString issued =
        fill_all(t(lang, "cert_issued"),
                 {QStringLiteral(APP_NAME), QStringLiteral(APP_VERSION),
                  QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"))});
    const QString id = fill(t(lang, "cert_record"), QString::number(stored.seq)) +
                       QStringLiteral("  |  ") + QString::fromStdString(stored.uid);
    // Works upwards from `bottom` and ignores `s.y`: both lines are measured so that the last one
    // ends at the page's lower margin, however the first wraps.
    const int h = s.height_of(issued, small, s.width_) + mm(1) + s.height_of(id, small, s.width_);
    const int top = bottom - h;
    s.rule(top - mm(2), RULE, mm(0.3));
    const int used = s.text(s.left_, top, s.width_, issued, small, MUTED);
    s.text(s.left_, top + used + mm(1), s.width_, id, small, MUTED);
}

void draw(QPdfWriter &writer, const StoredRecord &stored, const QString &lang) {
    // Painting ends when this painter goes out of scope, on return and before the caller destroys
    // the writer.
    QPainter p(&writer);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // The area inside the margins: 174 by 267 mm with the layout set in `certificate_pdf`. The
    // painter's origin is its top left corner, which is why the sheet starts at 0 and not at the
    // margin.
    const QRect page = writer.pageLayout().paintRectPixels(DPI);
    Sheet s(p, 0, page.width());
    s.y = 0;
    header(s);
    title(s, stored, lang);
    identification(s, stored, lang);
    setting_table(s, stored, lang);
    verdict(s, stored, lang);
    // Kept free at the foot of the page: the signatures are given a bottom edge 12 mm higher than
    // the footer's.
    const int footer_room = mm(12);
    signatures(s, stored, lang, page.height() - footer_room);
    footer(s, stored, lang, page.height());
}

} // namespace

QByteArray certificate_pdf(const StoredRecord &stored, const QString &lang) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        // The inner scope destroys the writer before `bytes` is returned, so nothing is left to be
        // written to the buffer by then.
        QPdfWriter writer(&buffer);
        writer.setResolution(DPI);
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                         QMarginsF(18, 16, 18, 14), QPageLayout::Millimeter));
        writer.setTitle(t(lang, "cert_title") + QStringLiteral(" - ") +
                        fill(t(lang, "cert_record"), QString::number(stored.seq)));
        writer.setCreator(QStringLiteral(APP_NAME " " APP_VERSION));
        draw(writer, stored, lang);
    }
    return bytes;
}

Done<CertificateError> write_certificate(const StoredRecord &record, const QString &lang,
                                         const QString &pdf_path) {
    using Out = Done<CertificateError>;
    // `exists` and `isFile` follow symbolic links, so a link to a folder is refused too. A path
    // where nothing exists yet passes, and the file is created.
    const QFileInfo target(pdf_path);
    // A folder, a device or a pipe is never opened, let alone replaced by a file.
    if (target.exists() && !target.isFile())
        return Out::failure({CertificateFault::not_a_file, {}});
    const QByteArray pdf = certificate_pdf(record, lang);
    // Beside the target, then renamed over it: never written in place.
    QSaveFile file(target.isSymLink() ? target.symLinkTarget() : pdf_path);
    // Without this, Qt could write straight into the target where no temporary file can be made
    // beside it. Now `open` fails in that case.
    file.setDirectWriteFallback(false);
    // The checks run in order and stop at the first failure, a short write included. Only `commit`
    // renames, so any earlier failure drops the temporary file and leaves an existing certificate
    // as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(pdf) != pdf.size() || !file.commit())
        return Out::failure({CertificateFault::cannot_write, file.errorString().toStdString()});
    return done<CertificateError>();
}

QString certificate_error_text(const CertificateError &e, const QString &pdf_path,
                               const QString &lang) {
    // `detail` is filled only for a failed write, with Qt's own error string; the other fault
    // carries an empty one and takes its reason from the catalogue.
    const QString why = e.fault == CertificateFault::not_a_file ? t(lang, "mon_why_not_a_file")
                                                                : QString::fromStdString(e.detail);
    return fill_all(t(lang, "cert_not_written"), {pdf_path, why});
}
