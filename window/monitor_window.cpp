/*
 * Shows the frames of a shared log as table rows and the samples of a trend as figures and a
 * curve, and writes either to CSV. The two sides are fed differently: a timer pulls new frames
 * from the log into the table, while the main window announces samples and link changes through
 * trend_changed() and set_link(). The live switch reads nothing itself, it only emits
 * live_toggled. Widgets are built without texts, and apply_language() words them, so it has to run
 * after build() and again at each change of language.
 */
#include "window/monitor_window.h"

#include "link/encoding.h"
#include "texts/adapter_texts.h"
#include "texts/catalogue.h"
#include "texts/frame_texts.h"
#include "window/frame_table.h"
#include "window/trend_view.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

namespace {

// How often the monitor takes what the links told: often enough to look live, rarely enough
// that a busy line costs the GUI a batch, not a repaint per frame.
constexpr int PULL_MS = 200;
// The position in this array is also the item's index in the span box: the default, index 2, is 10
// minutes, and apply_language() words item i from entry i. An entry put in before the third one
// shifts the default.
constexpr int SPAN_MINUTES[] = {1, 5, 10, 30, 60};

// Local time with its distance from UTC written out, such as 12:00:00.250+02:00 after the date. Qt
// leaves the offset off a plain local time, hence the conversion to an offset-based one before
// formatting.
QString sample_time(const Sample &s) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(s.time.time_since_epoch()).count();
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(ms);
    return t.toOffsetFromUtc(t.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

QString degrees(double v) {
    return QString::number(v, 'f', 2) + QString::fromUtf8(" \u00B0C");
}

// Writes `data` whole or not at all: an export cut short by a full disk leaves no half file.
QString write_whole(const QString &path, const QByteArray &data) {
    // QSaveFile writes to a temporary file, and only commit() puts it in place of the target. A
    // return before that drops the temporary one, and a file already at `path` keeps its old
    // content.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size() || !f.commit())
        return f.errorString();
    // Empty means success; the export slots choose between the two messages by it.
    return {};
}

} // namespace

// Shares ownership of the log but keeps only a reference to the trend, so the trend must live as
// long as this window reads it. Qt::Window makes it a top-level window even though it has a
// parent, which still deletes it.
MonitorWindow::MonitorWindow(std::shared_ptr<FrameLog> log, const Trend &trend, QWidget *parent)
    : QWidget(parent, Qt::Window), log_(std::move(log)), trend_(trend) {
    setObjectName(QStringLiteral("Monitor"));
    build();
    pull_timer_ = new QTimer(this);
    pull_timer_->setInterval(PULL_MS);
    connect(pull_timer_, &QTimer::timeout, this, &MonitorWindow::pull);
    pull_timer_->start();
    // The first pull does not wait for the timer, so frames logged before the monitor was opened
    // are there as it appears.
    pull();
    apply_language(lang_);
    resize(1240, 580);
}

QString MonitorWindow::say(const char *key) const {
    return catalogue_text(lang_, QLatin1String(key));
}

void MonitorWindow::build() {
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(10, 10, 10, 10);
    tabs_ = new QTabWidget;
    // The tabs get their titles by index in apply_language(), frames at 0 and live at 1, so the
    // order of these two calls counts.
    tabs_->addTab(build_frames_tab(), {});
    tabs_->addTab(build_live_tab(), {});
    root->addWidget(tabs_, 1);
    note_ = new QLabel;
    note_->setWordWrap(true);
    note_->hide();
    root->addWidget(note_);
}

QWidget *MonitorWindow::build_frames_tab() {
    auto *tab = new QWidget;
    auto *column = new QVBoxLayout(tab);
    auto *bar = new QHBoxLayout;
    failures_only_ = new QCheckBox;
    probes_ = new QCheckBox;
    pause_ = new QPushButton;
    pause_->setCheckable(true);
    clear_ = new QPushButton;
    copy_ = new QPushButton;
    export_ = new QPushButton;
    count_ = new QLabel;
    for (QWidget *w :
         std::initializer_list<QWidget *>{failures_only_, probes_, pause_, clear_, copy_, export_})
        bar->addWidget(w);
    bar->addStretch(1);
    bar->addWidget(count_);
    column->addLayout(bar);

    // The table model takes its size limit from the log, the same number that show_count() gives
    // as the capacity.
    table_ = new FrameTable(log_->capacity(), this);
    view_ = new QTableView;
    view_->setModel(table_);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setWordWrap(false);
    view_->setAlternatingRowColors(false);
    view_->verticalHeader()->hide();
    // Fixed row heights and column widths: ten thousand rows are laid out without measuring
    // each one.
    view_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view_->verticalHeader()->setDefaultSectionSize(view_->fontMetrics().height() + 6);
    view_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    view_->horizontalHeader()->setStretchLastSection(true);
    view_->setTextElideMode(Qt::ElideMiddle);
    // Runs after setModel(), because a header without a model has no columns to set a width on.
    column_widths();
    column->addWidget(view_, 1);
    adapter_ = new QLabel;
    adapter_->setWordWrap(true);
    adapter_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    adapter_->hide();
    column->addWidget(adapter_);

    connect(failures_only_, &QCheckBox::toggled, this, [this](bool on) {
        // The filter changes the number of rows shown, and the count is taken from the table's
        // rows, so it is written anew.
        table_->set_failures_only(on);
        show_count();
    });
    connect(probes_, &QCheckBox::toggled, this, [this](bool on) {
        table_->set_search_shown(on);
        show_count();
    });
    connect(pause_, &QPushButton::toggled, this, &MonitorWindow::set_paused);
    connect(clear_, &QPushButton::clicked, this, [this] {
        log_->clear();
        // Called for what it does to `seen_`, the place up to which this window has read; the
        // records it returns are dropped. Without it the next pull, or the count of waiting frames
        // during a pause, would start from the place held before the clearing.
        log_->since(seen_);
        table_->clear();
        show_count();
    });
    connect(copy_, &QPushButton::clicked, this, &MonitorWindow::copy_rows);
    connect(export_, &QPushButton::clicked, this, &MonitorWindow::ask_export_frames);
    return tab;
}

QWidget *MonitorWindow::build_live_tab() {
    auto *tab = new QWidget;
    auto *column = new QVBoxLayout(tab);
    auto *bar = new QHBoxLayout;
    live_ = new QCheckBox;
    live_->setObjectName(QStringLiteral("liveSwitch"));
    span_label_ = new QLabel;
    span_ = new QComboBox;
    // The minutes travel as the item's data, which the handlers read back, so the wording of an
    // item can change with the language without touching the span.
    for (const int m : SPAN_MINUTES)
        span_->addItem({}, m);
    // Chosen before the signal is connected further down: the handler uses `trend_view_`, which
    // does not exist yet. That is why the view is given the same span by hand below.
    span_->setCurrentIndex(2);
    export_samples_ = new QPushButton;
    bar->addWidget(live_);
    bar->addSpacing(16);
    bar->addWidget(span_label_);
    bar->addWidget(span_);
    bar->addStretch(1);
    bar->addWidget(export_samples_);
    column->addLayout(bar);

    auto *figures_row = new QHBoxLayout;
    current_ = new QLabel(QStringLiteral("--"));
    current_->setObjectName(QStringLiteral("liveValue"));
    QFont big = current_->font();
    big.setPointSizeF(big.pointSizeF() * 2.6);
    big.setBold(true);
    current_->setFont(big);
    // Room for four digits before the point, so that the figures beside the value do not shift as
    // it goes from 9.50 to 100.25.
    current_->setMinimumWidth(
        QFontMetrics(big).horizontalAdvance(QStringLiteral("0000.00 \u00B0C")));
    figures_ = new QLabel;
    figures_->setTextFormat(Qt::RichText);
    figures_row->addWidget(current_);
    figures_row->addSpacing(20);
    figures_row->addWidget(figures_, 1);
    column->addLayout(figures_row);
    live_state_ = new QLabel;
    column->addWidget(live_state_);
    trend_view_ = new TrendView(trend_);
    trend_view_->set_span(std::chrono::minutes(SPAN_MINUTES[2]));
    column->addWidget(trend_view_, 1);

    // The signal goes out first, so the main window has switched the reading on or off by the time
    // the figures are drawn. They are redrawn here because set_link() does nothing when link and
    // port are unchanged, and the state line depends on the switch too.
    connect(live_, &QCheckBox::toggled, this, [this](bool on) {
        emit live_toggled(on);
        show_figures();
    });
    connect(span_, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this](int i) {
        trend_view_->set_span(std::chrono::minutes(span_->itemData(i).toInt()));
        show_figures();
    });
    connect(export_samples_, &QPushButton::clicked, this, &MonitorWindow::ask_export_samples);
    return tab;
}

// `lang_` is set first because say() reads it. The column widths are measured again since they
// depend on the translated texts, and the count, figures and adapter lines are composed afresh, as
// they mix words with values.
void MonitorWindow::apply_language(const QString &lang) {
    lang_ = lang;
    setWindowTitle(say("mon_title"));
    tabs_->setTabText(0, say("mon_frames"));
    tabs_->setTabText(1, say("mon_live"));
    failures_only_->setText(say("mon_errors_only"));
    probes_->setText(say("mon_probes"));
    pause_->setText(paused_ ? say("mon_resume") : say("mon_pause"));
    clear_->setText(say("mon_clear"));
    copy_->setText(say("mon_copy"));
    export_->setText(say("mon_export"));
    live_->setText(say("live_switch"));
    span_label_->setText(say("live_span"));
    for (int i = 0; i < span_->count(); ++i)
        span_->setItemText(i, fill(say("live_minutes"), QString::number(SPAN_MINUTES[i])));
    export_samples_->setText(say("live_export"));
    table_->set_language(lang);
    column_widths();
    show_count();
    show_figures();
    show_adapter();
}

// Works out a width for each column as the largest of its title and its sample texts, plus a
// margin. The list of samples and the loop's bound both stand for seven columns, so a column added
// to the table needs a change in both.
void MonitorWindow::column_widths() {
    // Each column as wide as its widest text in this language, so that nothing is cut but a
    // long port name (elided in its middle, where names differ least).
    const QFontMetrics fm = view_->fontMetrics();
    const QFontMetrics fixed(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    const QStringList titles = frame_column_titles(lang_);
    QStringList events;
    // Walks the enumeration by number, so it counts on request being the first kind, port_error
    // the last, and no gaps between them.
    for (int k = int(FrameKind::request); k <= int(FrameKind::port_error); ++k)
        events << frame_kind_text(FrameKind(k), lang_);
    const QStringList widest[] = {{QStringLiteral("00:00:00.000")},
                                  {QStringLiteral("/dev/ttyUSB0")},
                                  {QStringLiteral("TX")},
                                  events,
                                  {say("crc_good"), say("crc_bad")},
                                  {QStringLiteral("0000.0")},
                                  {}};
    // The meaning, last, takes the rest of the width; a longer one shows whole as a tooltip.
    for (int c = 0; c < 7; ++c) {
        // value() gives an empty text for an index past the end, where operator[] would not be
        // allowed.
        int w = fm.horizontalAdvance(titles.value(c));
        for (const QString &t : widest[c])
            w = std::max(w, fm.horizontalAdvance(t));
        if (c == 6) { // eight bytes, a request, in whichever font the cell gets
            const QString bytes = QStringLiteral("00 00 00 00 00 00 00 00");
            w = std::max({w, fm.horizontalAdvance(bytes), fixed.horizontalAdvance(bytes)});
        }
        view_->setColumnWidth(c, w + 18);
    }
}

// The main window calls this whenever it re-evaluates the link, also when only the live switch
// moved. Comparing with the last state keeps those calls from repeating the adapter lookup.
void MonitorWindow::set_link(bool open, const QString &port) {
    const bool changed = open != link_open_ || port != port_;
    link_open_ = open;
    port_ = port;
    if (changed) {
        show_figures();
        show_adapter();
    }
}

void MonitorWindow::trend_changed() {
    show_figures();
    trend_view_->update();
}

bool MonitorWindow::live_on() const {
    return live_->isChecked();
}

void MonitorWindow::pull() {
    if (paused_) {
        // Frames stay in the log during a pause and only their number is shown: with 130 added and
        // 100 seen, 30 are waiting.
        const uint64_t waiting = log_->added() - seen_;
        count_->setText(fill(say("mon_paused"), QString::number(waiting)));
        return;
    }
    std::vector<FrameRecord> fresh = log_->since(seen_);
    if (fresh.empty())
        return;
    // The position is read before the rows are appended, as new rows raise the maximum and a view
    // at its end would then seem scrolled up. Two steps of slack are allowed: with a maximum of
    // 500, a value of 498 still follows and 497 does not.
    QScrollBar *bar = view_->verticalScrollBar();
    // Follows the newest rows only while the operator has not scrolled up to read.
    const bool at_end = bar->value() >= bar->maximum() - 2;
    table_->append(std::move(fresh));
    if (at_end)
        view_->scrollToBottom();
    show_count();
}

void MonitorWindow::set_paused(bool paused) {
    paused_ = paused;
    pause_->setText(paused_ ? say("mon_resume") : say("mon_pause"));
    // `paused_` is already false here, so this takes in at once what gathered during the pause.
    if (!paused_)
        pull();
    // Needed even after a pull, which returns early when nothing is new and would leave the pause
    // text standing.
    show_count();
}

void MonitorWindow::show_count() {
    if (paused_) {
        count_->setText(fill(say("mon_paused"), QString::number(log_->added() - seen_)));
        return;
    }
    count_->setText(fill_all(say("mon_count"), {QString::number(table_->rowCount()),
                                                QString::number(log_->capacity())}));
}

void MonitorWindow::copy_rows() const {
    // The rows selected, else every row shown; tab-separated, as spreadsheets paste them.
    std::set<int> rows;
    // The set puts the rows in table order, whatever the order in which they were selected.
    for (const QModelIndex &i : view_->selectionModel()->selectedRows())
        rows.insert(i.row());
    if (rows.empty())
        for (int r = 0; r < table_->rowCount(); ++r)
            rows.insert(r);
    QStringList lines{frame_column_titles(lang_).join(QLatin1Char('\t'))};
    for (const int r : rows) {
        lines << frame_columns(table_->record(r), lang_).join(QLatin1Char('\t'));
    }
    QApplication::clipboard()->setText(lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
}

// Goes through the table and not the log, so the filters apply to the file, and frames still
// waiting behind a pause are not in it.
QString MonitorWindow::export_frames(const QString &path) const {
    std::string csv = frames_csv_header(lang_);
    for (int r = 0; r < table_->rowCount(); ++r) {
        csv += frame_csv_row(table_->record(r), lang_);
    }
    return write_whole(path, QByteArray::fromStdString(csv));
}

// Writes every sample the trend holds, not just those in the span chosen for the view.
QString MonitorWindow::export_samples(const QString &path) const {
    std::string csv = SAMPLES_CSV_HEADER;
    for (const Sample &s : trend_.samples())
        csv += sample_csv_row(sample_time(s).toStdString(), s);
    return write_whole(path, QByteArray::fromStdString(csv));
}

void MonitorWindow::ask_export_frames() {
    const QString path = QFileDialog::getSaveFileName(
        this, say("mon_export"), QStringLiteral("frames.csv"), QStringLiteral("CSV (*.csv)"));
    // An empty path means the dialog was cancelled: nothing is written and the last note stays.
    if (path.isEmpty())
        return;
    const QString error = export_frames(path);
    tell(error.isEmpty() ? fill(say("mon_exported"), path)
                         : fill_all(say("mon_export_failed"), {path, error}),
         !error.isEmpty());
}

void MonitorWindow::ask_export_samples() {
    const QString path = QFileDialog::getSaveFileName(
        this, say("live_export"), QStringLiteral("temperature.csv"), QStringLiteral("CSV (*.csv)"));
    if (path.isEmpty())
        return;
    const QString error = export_samples(path);
    tell(error.isEmpty() ? fill(say("mon_exported"), path)
                         : fill_all(say("mon_export_failed"), {path, error}),
         !error.isEmpty());
}

// The note stays up until the next one replaces it, in the language it was worded in, as
// apply_language() does not touch it.
void MonitorWindow::tell(const QString &text, bool error) {
    note_->setStyleSheet(error ? QStringLiteral("color:#C00000;")
                               : QStringLiteral("color:#1F7A00;"));
    note_->setText(text);
    note_->show();
}

void MonitorWindow::show_figures() {
    const auto span = std::chrono::seconds(std::chrono::minutes(span_->currentData().toInt()));
    // The span ends at the newest sample, not at the present moment, so the figures hold still
    // once the reading stops. With 10 minutes chosen and the last sample at 12:30, it reaches back
    // to 12:20 however much later it is drawn. The clock serves only while there are no samples.
    const auto now =
        trend_.samples().empty() ? std::chrono::system_clock::now() : trend_.samples().back().time;
    const Trend::Stats st = trend_.stats(span, now);
    current_->setText(st.current ? degrees(*st.current) : QStringLiteral("--"));
    const auto figure = [&](const char *key, const std::optional<double> &v) {
        return QStringLiteral("%1: <b>%2</b>")
            .arg(say(key), v ? degrees(*v) : QStringLiteral("--"));
    };
    // The last figure sets failed samples against those taken, so 2 failures in 60 read as 2/60. A
    // minimum, maximum or mean without a value shows as two dashes.
    figures_->setText(QStringList{
        figure("live_min", st.min), figure("live_max", st.max), figure("live_mean", st.mean),
        QStringLiteral("%1: <b>%2/%3</b>").arg(say("live_failed")).arg(st.failed).arg(st.taken)}
                          .join(QStringLiteral("&nbsp;&nbsp;&nbsp;")));
    // A closed link outranks the switch: with the switch on but no link, the line asks for the
    // link instead of claiming to read.
    live_state_->setText(!link_open_          ? say("live_needs_link")
                         : live_->isChecked() ? say("live_reading")
                                              : QString());
}

void MonitorWindow::show_adapter() {
    // Looked up as the link opens (its request for 1 ms has been made by then), and again as
    // the language changes: a file or two in sysfs, a registry key on Windows.
    if (!link_open_ || port_.isEmpty()) {
        adapter_->hide();
        return;
    }
    const std::string port = port_.toStdString();
    const auto adapter = adapter_latency(port, adapter_sources_);
    QString text;
    bool slow = false;
    // No result still gives a line, one saying that the latency is unknown, in the neutral colour.
    // Red and the advice on a second line are kept for an adapter found to be slow.
    if (!adapter) {
        text = adapter_unknown_text(port, lang_);
    } else {
        slow = latency_slow(*adapter);
        text = adapter_text(*adapter, lang_);
        if (slow)
            text += QLatin1Char('\n') + adapter_fix_text(*adapter, lang_);
    }
    adapter_->setStyleSheet(slow ? QStringLiteral("color:#C00000;")
                                 : QStringLiteral("color:#555;"));
    adapter_->setText(text);
    adapter_->show();
}
