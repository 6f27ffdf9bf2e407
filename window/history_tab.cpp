/*
 * Lists the saves a history holds, narrowed by filters, and writes them out as CSV or one of them
 * as a certificate. Widgets are touched on the GUI thread only; the store and the files are
 * handled in jobs run by start(), which carry copies of what they need and hand back a QVariant. A
 * listing goes from refresh() through its job to listed(), then show_rows() and show_count(), one
 * at a time. Row i of the table is records_[i], which is how a selection finds its record.
 * Messages are kept as functions that word them, so that apply_language() can say them again.
 */
#include "window/history_tab.h"

#include "certificate/certificate.h"
#include "device/rules.h"
#include "record/history.h"
#include "texts/catalogue.h"
#include "texts/record_texts.h"
#include "window/history_csv.h"
#include "window/history_keeper.h"
#include "window/monitor_window.h"
#include "window/serial_worker.h"
#include "window/user_settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>

#include <limits>

namespace {

// Returns the widget it was given, with its own type, so that a member can be created, registered
// and assigned in one expression. It sets no parent: the layout the widget is added to does that.
template <typename W> W *enrolled(WidgetRegistry &registry, const char *key, W *widget) {
    registry.add(QLatin1String(key), widget);
    widget->setObjectName(QLatin1String(key));
    return widget;
}

// What a listing found: the records, or why there are none; for a server's history, why the
// server was not reached (the local file's records are what it lists then).
struct HistoryListing {
    std::vector<StoredRecord> records;
    std::optional<HistoryError> error;
    // Can be set while `records` is filled: listed() then shows the rows and this reason together.
    std::optional<HistoryError> server_error;
};

// What an export or a certificate did: how many records went, or why nothing was written,
// worded when shown.
struct HistoryWritten {
    int records = 0;
    // Empty when the file was written; the step that ends the job tests it to choose between the
    // error and the success message.
    std::function<QString(const QString &lang)> failure;
};

} // namespace

// QVariant can carry these two types only once they are declared, and the macro must stand at
// global scope: hence the unnamed namespace closed above and opened again below.
Q_DECLARE_METATYPE(HistoryListing)
Q_DECLARE_METATYPE(HistoryWritten)

namespace {

// The list's columns, in order: what an audit looks for first. What was asked is on the
// certificate and in the export; here the verdict says whether it was kept.
enum Column {
    // COLUMN_TITLES, COLUMN_LETTERS and the cells in show_rows() follow this same order; a column
    // added or moved here must be so in all three. COLUMNS, last, is their count.
    col_time,
    col_tag,
    col_id,
    col_port,
    col_technician,
    col_found,
    col_left,
    col_verdict,
    COLUMNS
};
constexpr const char *COLUMN_TITLES[COLUMNS] = {"rec_when", "rec_tag",        "rec_id",
                                                "rec_port", "rec_technician", "rec_found",
                                                "rec_left", "rec_verdict"};
// The widest a column grows to fit what it holds, in letters (0: as wide as it needs); the
// verdict, last, takes the rest of the width. A cell cut shows whole as its tooltip.
constexpr int COLUMN_LETTERS[COLUMNS] = {0, 12, 0, 16, 14, 28, 24, 0};

// Ports differ at their ends (/dev/ttyUSB0, tcp://10.0.0.5:502): cut in their middle.
class MiddleElided : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

  protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override {
        // The base class fills in the text and the rest first; only the place of the cut then
        // differs from the table's own ElideRight.
        QStyledItemDelegate::initStyleOption(option, index);
        option->textElideMode = Qt::ElideMiddle;
    }
};

// The verdicts the filter offers after "any", as the record keeps them.
constexpr Verdict VERDICTS[] = {Verdict::verified, Verdict::mismatch, Verdict::failed};

// The ID box's value that asks for any ID: below the lowest a transmitter takes.
constexpr int ANY_ID = SLAVE_LOW - 1;

// The first moment of `date` on this computer's clock, in UTC milliseconds.
std::int64_t day_start(const QDate &date) {
    // Local midnight, not UTC's: on a clock two hours ahead of UTC, a day starts at 22:00 UTC of
    // the day before.
    return QDateTime(date, QTime(0, 0)).toMSecsSinceEpoch();
}

QString found_text(const SaveRecord &r, const QString &lang) {
    if (!r.found)
        return catalogue_text(lang, QStringLiteral("rec_not_read"));
    QString text = setting_text(r.found->setting, lang);
    // A read may hold the setting without a temperature; the text then ends at the setting.
    if (r.found->temperature)
        text += QStringLiteral(", ") + record_number(*r.found->temperature) +
                QString::fromUtf8(" \u00B0C");
    return text;
}

} // namespace

HistoryTab::HistoryTab(QWidget *parent) : QWidget(parent) {
    // The widgets must exist before the language is applied: apply_language() writes to each label
    // and reads the table's selection without testing for null.
    build();
    apply_language(lang_);
}

HistoryTab::~HistoryTab() = default;

QString HistoryTab::say(const char *key) const {
    return catalogue_text(lang_, QLatin1String(key));
}

// Creates, lays out and connects the widgets, but leaves their visible words out: apply_language()
// sets them, here at construction and again at each change of language.
void HistoryTab::build() {
    auto *column = new QVBoxLayout(this);

    // What the saves that follow carry: typed once, kept for the next runs too.
    auto *next = new QHBoxLayout;
    next_label_ = new QLabel;
    technician_label_ = new QLabel;
    technician_ = enrolled(registry_, "hist_technician", new QLineEdit);
    next_tag_label_ = new QLabel;
    next_tag_ = enrolled(registry_, "hist_next_tag", new QLineEdit);
    technician_->setText(remembered_technician());
    next_tag_->setText(remembered_tag());
    for (QLineEdit *e : {technician_, next_tag_})
        e->setMinimumWidth(fontMetrics().horizontalAdvance(QLatin1Char('x')) * 16);
    next->addWidget(next_label_);
    next->addSpacing(8);
    next->addWidget(technician_label_);
    next->addWidget(technician_);
    next->addSpacing(12);
    next->addWidget(next_tag_label_);
    next->addWidget(next_tag_);
    next->addStretch(1);
    column->addLayout(next);
    column->addSpacing(6);
    // textEdited comes from typing alone, not from setText(), so filling the two boxes with the
    // remembered values above does not store them again.
    connect(technician_, &QLineEdit::textEdited, this,
            [](const QString &text) { remember_technician(text); });
    connect(next_tag_, &QLineEdit::textEdited, this,
            [](const QString &text) { remember_tag(text); });

    // The filters.
    auto *filters = new QHBoxLayout;
    tag_label_ = new QLabel;
    tag_ = enrolled(registry_, "hist_tag", new QLineEdit);
    id_label_ = new QLabel;
    id_ = enrolled(registry_, "hist_id", new QSpinBox);
    // The range starts at ANY_ID because a spin box shows its special text at its minimum only;
    // that is where apply_language() puts the word for "any".
    id_->setRange(ANY_ID, SLAVE_HIGH);
    id_->setValue(ANY_ID);
    port_label_ = new QLabel;
    port_ = enrolled(registry_, "hist_port", new QLineEdit);
    from_on_ = enrolled(registry_, "hist_from_on", new QCheckBox);
    from_ = enrolled(registry_, "hist_from", new QDateEdit);
    to_on_ = enrolled(registry_, "hist_to_on", new QCheckBox);
    to_ = enrolled(registry_, "hist_to", new QDateEdit);
    const QDate today = QDate::currentDate();
    from_->setDate(today.addDays(-30));
    to_->setDate(today);
    for (QDateEdit *d : {from_, to_}) {
        d->setCalendarPopup(true);
        d->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        // Matches the boxes beside them, which start unticked; the connections below then keep
        // each date enabled only while its box is ticked.
        d->setEnabled(false);
    }
    connect(from_on_, &QCheckBox::toggled, from_, &QWidget::setEnabled);
    connect(to_on_, &QCheckBox::toggled, to_, &QWidget::setEnabled);
    verdict_label_ = new QLabel;
    verdict_ = enrolled(registry_, "hist_verdict", new QComboBox);
    // The data -1 means any verdict, and filter() takes values from 0 up as a Verdict, so no
    // verdict offered may have a negative value. The texts stay empty until apply_language() sets
    // them by position.
    verdict_->addItem({}, -1);
    for (const Verdict v : VERDICTS)
        verdict_->addItem({}, int(v));
    refresh_ = enrolled(registry_, "hist_refresh", new QPushButton);
    for (QLineEdit *e : {tag_, port_}) {
        e->setMinimumWidth(fontMetrics().horizontalAdvance(QLatin1Char('x')) * 16);
        // Changing a filter lists nothing by itself: Enter in one of these two boxes does, or the
        // button.
        connect(e, &QLineEdit::returnPressed, this, &HistoryTab::refresh);
    }
    // Two rows, so that the monitor fits a small screen in every language: which transmitter,
    // then when and how it went, and the button that lists them.
    filters->addWidget(tag_label_);
    filters->addWidget(tag_);
    filters->addSpacing(8);
    filters->addWidget(id_label_);
    filters->addWidget(id_);
    filters->addSpacing(8);
    filters->addWidget(port_label_);
    filters->addWidget(port_);
    filters->addStretch(1);
    column->addLayout(filters);
    auto *dates = new QHBoxLayout;
    dates->addWidget(from_on_);
    dates->addWidget(from_);
    dates->addSpacing(8);
    dates->addWidget(to_on_);
    dates->addWidget(to_);
    dates->addSpacing(8);
    dates->addWidget(verdict_label_);
    dates->addWidget(verdict_);
    dates->addStretch(1);
    dates->addWidget(refresh_);
    column->addLayout(dates);
    connect(refresh_, &QPushButton::clicked, this, &HistoryTab::refresh);

    table_ = enrolled(registry_, "hist_list", new QTableWidget(0, COLUMNS));
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setWordWrap(false);
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 6);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setTextElideMode(Qt::ElideRight);
    // A view does not own its delegates; the table is given as parent so that the delegate is
    // deleted with it.
    table_->setItemDelegateForColumn(col_port, new MiddleElided(table_));
    column->addWidget(table_, 1);
    connect(table_, &QTableWidget::itemSelectionChanged, this, &HistoryTab::selection_changed);

    auto *bar = new QHBoxLayout;
    count_ = enrolled(registry_, "hist_count", new QLabel);
    // A long note (the limit, a server not reached) wraps rather than widen the monitor.
    count_->setWordWrap(true);
    export_ = enrolled(registry_, "hist_export", new QPushButton);
    certificate_ = enrolled(registry_, "hist_certificate", new QPushButton);
    // Nothing is selected yet; from here on selection_changed() keeps the button in step with the
    // selection.
    certificate_->setEnabled(false);
    bar->addWidget(count_, 1);
    bar->addWidget(export_);
    bar->addWidget(certificate_);
    column->addLayout(bar);
    connect(export_, &QPushButton::clicked, this, &HistoryTab::ask_export);
    connect(certificate_, &QPushButton::clicked, this, &HistoryTab::ask_certificate);

    note_ = enrolled(registry_, "hist_note", new QLabel);
    note_->setWordWrap(true);
    note_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Takes no room until tell() has something to say.
    note_->hide();
    column->addWidget(note_);
}

void HistoryTab::apply_language(const QString &lang) {
    // Set before anything is worded: say() and the stored messages all read lang_ when they are
    // called.
    lang_ = lang;
    next_label_->setText(say("hist_next"));
    technician_label_->setText(say("rec_technician"));
    next_tag_label_->setText(say("rec_tag"));
    tag_label_->setText(say("rec_tag"));
    id_label_->setText(say("rec_id"));
    id_->setSpecialValueText(say("hist_any"));
    port_label_->setText(say("rec_port"));
    from_on_->setText(say("hist_from"));
    to_on_->setText(say("hist_to"));
    verdict_label_->setText(say("rec_verdict"));
    verdict_->setItemText(0, say("hist_any"));
    // Item 0 is "any", so the verdict at i is item i + 1, in the order build() added them.
    for (int i = 0; i < int(std::size(VERDICTS)); ++i)
        verdict_->setItemText(i + 1, verdict_text(VERDICTS[i], lang_));
    refresh_->setText(say("hist_refresh"));
    export_->setText(say("hist_export"));
    certificate_->setText(say("hist_certificate"));
    QStringList titles;
    for (const char *key : COLUMN_TITLES)
        titles << say(key);
    table_->setHorizontalHeaderLabels(titles);
    const StoredRecord *was = selected();
    // The rows are worded anew because settings and verdicts are texts too; the chosen record is
    // found again by its uid. No history is read for this.
    show_rows(was ? std::optional<std::string>(was->uid) : std::nullopt);
    show_count();
    if (note_words_)
        note_->setText(note_words_());
}

// Reads the boxes as they stand into a value that a job can take to its own thread. A box left
// blank, or holding spaces only, leaves its field unset and so does not narrow the search.
HistoryFilter HistoryTab::filter(int limit) const {
    HistoryFilter f;
    const QString tag = tag_->text().trimmed();
    if (!tag.isEmpty())
        f.tag = tag.toStdString();
    if (id_->value() != ANY_ID)
        f.device_id = id_->value();
    const QString port = port_->text().trimmed();
    if (!port.isEmpty())
        f.port = port.toStdString();
    // A date counts only while its box is ticked. An end date of the 5th gives the midnight that
    // opens the 6th, so that saves made during the 5th fall before it.
    if (from_on_->isChecked())
        f.since_utc_ms = day_start(from_->date());
    // The whole of the last day.
    if (to_on_->isChecked())
        f.until_utc_ms = day_start(to_->date().addDays(1));
    const int verdict = verdict_->currentData().toInt();
    if (verdict >= 0)
        f.verdict = Verdict(verdict);
    f.limit = limit;
    return f;
}

// Runs `job` on a worker's thread and `done` back on the GUI thread. `job` must not touch the
// widgets: it works on what it captured. `done` is called when the job broke too, with an invalid
// QVariant, so it has to test for that before using the value.
void HistoryTab::start(std::function<QVariant()> job, std::function<void(const QVariant &)> done) {
    // Counted before the worker starts, so that working() is true as soon as this returns.
    ++jobs_;
    auto *w = new SerialWorker([job = std::move(job)] { return JobResult::success(job()); }, this);
    // Runs after `done`, so the result is already shown when job_ended() is emitted. If `done`
    // starts another job, the count goes from 1 to 2 and back to 1, and working() stays true
    // between the two.
    const auto ended = [this] {
        --jobs_;
        emit job_ended();
    };
    connect(w, &SerialWorker::ok, this, [done, ended](const QVariant &v) {
        done(v);
        ended();
    });
    // A job that broke on its own (it tells the history's failures as values): said as it
    // was, and its end told with no value.
    connect(w, &SerialWorker::fail, this, [this, done, ended](const JobFailure &e) {
        // The text is copied because the message outlives `e`. It is told before `done` runs, and
        // the `done` steps leave the note alone when they get no value.
        tell([text = e.text] { return text; }, true);
        done(QVariant());
        ended();
    });
    w->start();
}

// Counts listings, exports and certificates alike.
bool HistoryTab::working() const {
    return jobs_ > 0;
}

// Only one listing runs at a time. Calls made meanwhile just raise a flag, so five of them lead to
// one more listing, which reads the filters afresh when it starts.
void HistoryTab::refresh() {
    stale_ = false;
    if (listing_) {
        list_again_ = true;
        return;
    }
    listing_ = true;
    // One more than the list shows: whether there are more is known without counting them all.
    start(
        [url = history_url(), f = filter(LIST_LIMIT + 1)] {
            // The job has the URL and the filter as they were when it was started, and opens a
            // History for itself; only the listing goes back to the GUI thread.
            HistoryListing out;
            const auto opened = History::open(url);
            if (!opened.ok()) {
                out.error = *opened.error;
                return QVariant::fromValue(out);
            }
            auto listed = (*opened.value)->list(f);
            out.server_error = (*opened.value)->server_error();
            if (listed.ok())
                out.records = std::move(*listed.value);
            else
                out.error = *listed.error;
            return QVariant::fromValue(out);
        },
        [this](const QVariant &v) { listed(v); });
}

void HistoryTab::listed(const QVariant &result) {
    // Cleared first: the refresh() at the end would otherwise take this listing for one still
    // running and only raise the flag again.
    listing_ = false;
    HistoryListing l = result.value<HistoryListing>();
    // Tested before the fields: an invalid QVariant converts to an empty HistoryListing, which
    // would pass for a history without records and clear the list.
    if (!result.isValid()) {
        // The job broke: the list stays as it was.
    } else if (l.error) {
        // What was listed before stays: it is still what the history held then.
        list_words_ = [this, e = *l.error] {
            // Worded at each call, so that show_count() says it in the new language after a
            // change.
            return fill(say("hist_list_failed"), history_error_text(e, lang_));
        };
        list_error_ = true;
    } else {
        // The record chosen stays chosen, where the new list still holds it.
        const StoredRecord *was = selected();
        // The uid is copied because `was` points into records_, which is replaced below.
        const std::optional<std::string> chosen =
            was ? std::optional<std::string>(was->uid) : std::nullopt;
        // The job asked for LIST_LIMIT + 1 records: if that many came, there are more than the
        // list shows, and the extra one is dropped.
        more_ = int(l.records.size()) > LIST_LIMIT;
        if (more_)
            l.records.resize(LIST_LIMIT);
        records_ = std::move(l.records);
        list_words_ = l.server_error ? Wording([this, e = *l.server_error] {
            return fill(say("hist_server_not_reached"), history_error_text(e, lang_));
        })
                                     : Wording();
        // A server not reached colours the count as an error even though rows are listed; a
        // listing without trouble clears both the words and the colour of an earlier one.
        list_error_ = bool(l.server_error);
        show_rows(chosen);
    }
    // Done in all three cases, and after records_ has been replaced, since its size is the number
    // shown.
    show_count();
    if (list_again_) {
        list_again_ = false;
        refresh();
    }
}

// Fills the table from records_ in their own order. The table must not sort its rows by itself, or
// selected() would give the wrong record. Without `chosen`, or when its uid is not in the list, no
// row stays selected.
void HistoryTab::show_rows(const std::optional<std::string> &chosen) {
    // Rows beyond the new count go with their items; those that stay keep theirs, and the loop
    // below writes over them.
    table_->setRowCount(int(records_.size()));
    int keep = -1;
    for (int row = 0; row < int(records_.size()); ++row) {
        const StoredRecord &stored = records_[size_t(row)];
        const SaveRecord &r = stored.record;
        const QString cells[COLUMNS] = {local_time_text(r),
                                        QString::fromStdString(r.tag),
                                        QString::number(r.device_id),
                                        QString::fromStdString(r.port),
                                        QString::fromStdString(r.technician),
                                        found_text(r, lang_),
                                        r.left ? setting_text(*r.left, lang_) : say("rec_not_read"),
                                        verdict_line(r, lang_)};
        for (int c = 0; c < COLUMNS; ++c) {
            auto *item = table_->item(row, c);
            if (!item) {
                item = new QTableWidgetItem;
                table_->setItem(row, c, item);
            }
            item->setText(cells[c]);
            // A cell cut to its column shows whole when pointed at.
            item->setToolTip(cells[c]);
            // The colour is set back for the other cells because items are reused: a row that
            // showed a failed save may now hold a verified one.
            if (c == col_verdict && r.verdict != Verdict::verified)
                item->setForeground(QColor(0xC0, 0x00, 0x00));
            else
                item->setData(Qt::ForegroundRole, QVariant());
        }
        if (chosen && stored.uid == *chosen)
            keep = row;
    }
    if (keep >= 0)
        table_->selectRow(keep);
    else
        table_->clearSelection();
    // As wide as what they hold, within their bounds: the verdict, last, takes the rest.
    table_->resizeColumnsToContents();
    // Turns the limits from letters into pixels: with an 'x' 7 pixels wide, the tag column's 12
    // letters allow 84. A column that needs less keeps its smaller width.
    const int letter = table_->fontMetrics().horizontalAdvance(QLatin1Char('x'));
    for (int c = 0; c < COLUMNS - 1; ++c)
        if (COLUMN_LETTERS[c] > 0)
            table_->setColumnWidth(c, std::min(table_->columnWidth(c), letter * COLUMN_LETTERS[c]));
    // Called outright, because the table sends no signal when the same row stays selected,
    // although another record may now be in it.
    selection_changed();
}

void HistoryTab::show_count() {
    const QString n = QString::number(records_.size());
    // When the list was cut, `n` is LIST_LIMIT and not the number of matching records, so the
    // words differ.
    QString text = more_ ? fill(say("hist_count_capped"), n) : fill(say("hist_count"), n);
    if (list_words_)
        text += QStringLiteral(" \u2014 ") + list_words_();
    count_->setText(text);
    count_->setStyleSheet(list_error_ ? QStringLiteral("color:#C00000;") : QString());
}

// The pointer leads into records_ and holds only until the next listing replaces them: whoever
// needs the record for longer copies it, or its uid. Null when nothing is selected.
const StoredRecord *HistoryTab::selected() const {
    const QList<QTableWidgetItem *> items = table_->selectedItems();
    if (items.isEmpty())
        return nullptr;
    const int row = items.first()->row();
    // records_ is replaced before the table is resized, so a selected row can for a moment lie
    // beyond the end of a shorter list.
    return row >= 0 && row < int(records_.size()) ? &records_[size_t(row)] : nullptr;
}

void HistoryTab::selection_changed() {
    certificate_->setEnabled(selected() != nullptr);
}

void HistoryTab::ask_export() {
    const QString path = QFileDialog::getSaveFileName(
        this, export_->text(), QStringLiteral("history.csv"), QStringLiteral("CSV (*.csv)"));
    // The path is empty when the dialog was cancelled.
    if (!path.isEmpty())
        export_to(path);
}

// Takes the filters as the boxes stand now, which may differ from those of the last listing, and
// lists again without the limit of the table.
void HistoryTab::export_to(const QString &path) {
    // Every record that matches the filters, not only those the list shows.
    start(
        [url = history_url(), f = filter(std::numeric_limits<int>::max()), lang = lang_, path] {
            HistoryWritten out;
            const auto opened = History::open(url);
            // A history that does not open is turned into a failed listing, so that one branch
            // below words both failures.
            auto listed =
                opened.ok()
                    ? (*opened.value)->list(f)
                    : Result<std::vector<StoredRecord>, HistoryError>::failure(*opened.error);
            if (!listed.ok()) {
                // This `lang` is the parameter, the language when the message is shown; the
                // captured one, from when the export began, is for the file's contents.
                out.failure = [e = *listed.error](const QString &lang) {
                    return fill(catalogue_text(lang, QStringLiteral("hist_list_failed")),
                                history_error_text(e, lang));
                };
                return QVariant::fromValue(out);
            }
            out.records = int(listed.value->size());
            // Whatever kept the file from being written lands in `failure`; the count set above is
            // told only when that is empty.
            out.failure =
                write_file_whole(path, QByteArray::fromStdString(history_csv(*listed.value, lang)));
            return QVariant::fromValue(out);
        },
        [this, path](const QVariant &v) {
            // start() has already told why the job broke; returning leaves that message in the
            // note.
            if (!v.isValid())
                return;
            const HistoryWritten w = v.value<HistoryWritten>();
            if (w.failure)
                tell([this, f = w.failure] { return f(lang_); }, true);
            else
                tell(
                    [this, path, n = w.records] {
                        return fill_all(say("hist_exported"), {QString::number(n), path});
                    },
                    false);
        });
}

void HistoryTab::ask_certificate() {
    const StoredRecord *record = selected();
    if (!record)
        return;
    // The record with sequence number 42 is offered as certificate-42.pdf.
    const QString proposed = QStringLiteral("certificate-%1.pdf").arg(record->seq);
    const QString path = QFileDialog::getSaveFileName(this, certificate_->text(), proposed,
                                                      QStringLiteral("PDF (*.pdf)"));
    if (!path.isEmpty())
        certificate_to(path);
}

void HistoryTab::certificate_to(const QString &path) {
    // Looked up again rather than passed on by ask_certificate(): events are handled while the
    // dialog is open, so a listing may have replaced records_ by now. If the selection went with
    // it, nothing is written.
    const StoredRecord *record = selected();
    if (!record)
        return;
    // Drawn and written off the GUI thread: a slow disk or share never freezes the window.
    start(
        [record = *record, lang = lang_, path] {
            // `record` is a copy in here, so a listing that ends while the certificate is drawn
            // does not disturb it.
            HistoryWritten out;
            const auto written = write_certificate(record, lang, path);
            if (!written.ok())
                out.failure = [e = *written.error, path](const QString &lang) {
                    return certificate_error_text(e, path, lang);
                };
            out.records = 1;
            return QVariant::fromValue(out);
        },
        [this, path](const QVariant &v) {
            if (!v.isValid())
                return;
            const HistoryWritten w = v.value<HistoryWritten>();
            if (w.failure)
                tell([this, f = w.failure] { return f(lang_); }, true);
            else
                tell([this, path] { return fill(say("hist_certified"), path); }, false);
        });
}

// Keeps the words as a function, calls it now, and leaves it for apply_language() to call again.
// It therefore has to own what it uses, such as a path or a count, and take the language from
// lang_ at each call.
void HistoryTab::tell(Wording words, bool error) {
    note_->setStyleSheet(error ? QStringLiteral("color:#C00000;")
                               : QStringLiteral("color:#1F7A00;"));
    note_words_ = std::move(words);
    note_->setText(note_words_());
    note_->show();
}

void HistoryTab::history_changed() {
    // A hidden tab only notes the change, and showEvent() lists when it is next shown: ten saves
    // made meanwhile cost one listing.
    stale_ = true;
    if (isVisible())
        refresh();
}

void HistoryTab::showEvent(QShowEvent *e) {
    QWidget::showEvent(e);
    // refresh() clears the mark, so showing the tab again with nothing changed does not read the
    // history.
    if (stale_)
        refresh();
}
