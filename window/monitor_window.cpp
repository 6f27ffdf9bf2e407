#include "window/monitor_window.h"

#include "base/result.h"
#include "device/units.h"
#include "link/endpoint.h"
#include "texts/adapter_texts.h"
#include "texts/catalogue.h"
#include "texts/frame_texts.h"
#include "window/frame_table.h"
#ifdef KORVEL_RECORD
#include "window/history_tab.h"
#endif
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
#include <QScreen>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

#ifdef _WIN32
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#else
#include <QFile>
#include <QRandomGenerator>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#endif

namespace {

// How often the monitor takes what the links told: often enough to look live, rarely enough
// that a busy line costs the GUI a batch, not a repaint per frame.
constexpr int PULL_MS = 200;
constexpr int SPAN_MINUTES[] = {1, 5, 10, 30, 60};
// How often the trend and its figures move on with the time when no sample comes: a second, the
// live reading's own pace.
constexpr int SLIDE_MS = 1000;

QString sample_time(const Sample &s) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(s.wall.time_since_epoch()).count();
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(ms);
    return t.toOffsetFromUtc(t.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

// When a sample was taken, by the wall clock, as the operator's window tells its last reading.
QString sample_clock_time(const Sample &s) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(s.wall.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("HH:mm:ss"));
}

QString degrees(double v) {
    return QString::number(v, 'f', 2) + QString::fromUtf8(" \u00B0C");
}

// How the save dialog offers each export (by MonitorWindow::Export): titled as its button, a
// name of its own proposed.
struct ExportOffer {
    const char *title;
    const char *file;
};
constexpr ExportOffer EXPORT_OFFERS[] = {{"mon_export", "frames.csv"},
                                         {"live_export", "temperature.csv"}};

// Why an export could not be written, as the operator is told it.
enum class WriteFailure { no_space, not_a_file, no_folder, no_permission, other };
struct WriteError {
    WriteFailure why;
    QString system; // the system's own words, for `other`
};
using Written = Done<WriteError>;

Written write_failed(WriteFailure why, const QString &system = {}) {
    return Written::failure({why, system});
}

// Why the export to `path` failed, in `lang`.
QString export_failure(const QString &lang, const QString &path, const WriteError &e) {
    const auto say = [&](const char *key) { return catalogue_text(lang, QLatin1String(key)); };
    QString why;
    switch (e.why) {
    case WriteFailure::no_space:
        why = say("mon_why_no_space");
        break;
    case WriteFailure::not_a_file:
        why = say("mon_why_not_a_file");
        break;
    case WriteFailure::no_folder:
        why = say("mon_why_no_folder");
        break;
    case WriteFailure::no_permission:
        why = say("mon_why_no_permission");
        break;
    case WriteFailure::other:
        why = fill(say("mon_why_other"), e.system);
        break;
    }
    return fill_all(say("mon_export_failed"), {path, why});
}

#ifndef _WIN32
Written errno_failure(int e) {
    switch (e) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG: // larger than the disk (FAT's 4 GiB) or the process may write
        return write_failed(WriteFailure::no_space);
    case ENOENT:
    case ENOTDIR:
        return write_failed(WriteFailure::no_folder);
    case EACCES:
    case EPERM:
    case EROFS:
        return write_failed(WriteFailure::no_permission);
    case EISDIR:
        return write_failed(WriteFailure::not_a_file);
    default:
        return write_failed(WriteFailure::other, QString::fromLocal8Bit(std::strerror(e)));
    }
}

std::string folder_of(const std::string &path) {
    const auto cut = path.rfind('/');
    return cut == std::string::npos ? std::string(".") : cut == 0 ? "/" : path.substr(0, cut);
}

// The file a chosen name stands for: a symbolic link is followed to what it points at (the link
// itself stays as it is), as deep as the system follows links. A failure when the name leads to
// something other than a regular file or nothing.
Result<std::string, WriteError> file_named(std::string path) {
    using Named = Result<std::string, WriteError>;
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) {
            if (errno == ENOENT) // a new file; a missing folder tells itself on creating it
                return Named::success(path);
            return Named::failure(*errno_failure(errno).error);
        }
        if (!S_ISLNK(st.st_mode)) {
            if (S_ISREG(st.st_mode))
                return Named::success(path);
            return Named::failure({WriteFailure::not_a_file, {}});
        }
        std::vector<char> target(4096);
        ssize_t n;
        while ((n = readlink(path.c_str(), target.data(), target.size())) == ssize_t(target.size()))
            target.resize(target.size() * 2);
        if (n < 0)
            return Named::failure(*errno_failure(errno).error);
        std::string next(target.data(), size_t(n));
        path = !next.empty() && next.front() == '/' ? next : folder_of(path) + '/' + next;
    }
    return Named::failure(*errno_failure(ELOOP).error);
}
#endif

// Writes `data` whole or not at all, through a new file beside the target that takes its place
// in one rename once every byte is on the disk: a disk that fills up part-way leaves the old file
// as it was. A link is followed and what it points at written; a device, a pipe or a folder is
// never opened, let alone replaced by a file. Never a write in place (QSaveFile's direct-write
// fallback): a folder we may not create files in fails the export instead.
Written write_whole(const QString &chosen, const QByteArray &data) {
#ifndef _WIN32
    const auto named = file_named(QFile::encodeName(chosen).toStdString());
    if (!named.ok())
        return Written::failure(*named.error);
    const std::string &path = *named.value;
    struct stat old;
    const bool replacing = stat(path.c_str(), &old) == 0;
    std::string temp;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temp = path + '.' + std::to_string(QRandomGenerator::global()->generate()) + ".tmp";
        // Only ours to read until it takes the old file's place; a new file gets the usual mode.
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                  replacing ? 0600 : 0666);
        if (fd < 0 && errno != EEXIST)
            return errno_failure(errno);
    }
    if (fd < 0)
        return errno_failure(EEXIST);
    const auto give_up = [&](int e) {
        if (fd >= 0)
            close(fd);
        unlink(temp.c_str());
        return errno_failure(e);
    };
    for (qint64 at = 0; at < data.size();) {
        const ssize_t n = write(fd, data.constData() + at, size_t(data.size() - at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return give_up(n < 0 ? errno : ENOSPC);
        at += n;
    }
    if (replacing)
        fchmod(fd, old.st_mode & 07777);
    // Some disks tell that they are full only here (network shares, delayed allocation).
    if (fsync(fd) != 0)
        return give_up(errno);
    const int closed = close(fd);
    fd = -1;
    if (closed != 0)
        return give_up(errno);
    // Looked at again: the name may have become a device or a folder meanwhile.
    struct stat now;
    if (lstat(path.c_str(), &now) == 0 && !S_ISREG(now.st_mode) && !S_ISLNK(now.st_mode)) {
        unlink(temp.c_str());
        return write_failed(WriteFailure::not_a_file);
    }
    if (rename(temp.c_str(), path.c_str()) != 0)
        return give_up(errno);
    // The rename itself on the disk too; a folder that cannot be synced still holds the file.
    const int folder = open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        fsync(folder);
        close(folder);
    }
    return done<WriteError>();
#else
    // A device has a name of its own in every folder (NUL, COM3, COM3.csv): never a file to
    // replace. QSaveFile follows a link to its target itself.
    const QFileInfo info(chosen);
    static const QRegularExpression device(
        QStringLiteral("^(CON|PRN|AUX|NUL|COM[0-9]|LPT[0-9])(\\..*)?$"),
        QRegularExpression::CaseInsensitiveOption);
    if (device.match(info.fileName()).hasMatch() || (info.exists() && !info.isFile()))
        return write_failed(WriteFailure::not_a_file);
    if (!QFileInfo(info.absolutePath()).isDir())
        return write_failed(WriteFailure::no_folder);
    QSaveFile f(chosen);
    f.setDirectWriteFallback(false);
    const auto failed = [&f] {
        const WriteFailure why = f.error() == QFileDevice::ResourceError ? WriteFailure::no_space
                                 : f.error() == QFileDevice::PermissionsError
                                     ? WriteFailure::no_permission
                                     : WriteFailure::other;
        const QString system = f.errorString();
        f.cancelWriting();
        return write_failed(why, system);
    };
    if (!f.open(QIODevice::WriteOnly))
        return failed();
    // Flushed here and checked: commit() would rename a file whose last write failed.
    if (f.write(data) != data.size() || !f.flush())
        return failed();
    if (!f.commit())
        return failed();
    return done<WriteError>();
#endif
}

} // namespace

FileFailure write_file_whole(const QString &path, const QByteArray &data) {
    const Written w = write_whole(path, data);
    if (w.ok())
        return nullptr;
    return [path, e = *w.error](const QString &lang) { return export_failure(lang, path, e); };
}

QRect place_beside(const QRect &main, const QSize &wanted, const QRect &screen) {
    const QSize size = wanted.boundedTo(screen.size());
    const int w = size.width(), h = size.height();
    // Within the screen on each axis: from its first pixel to the last place the window fits.
    const auto x_in = [&](int x) { return std::clamp(x, screen.left(), screen.right() + 1 - w); };
    const auto y_in = [&](int y) { return std::clamp(y, screen.top(), screen.bottom() + 1 - h); };
    const int right = main.right() + 1 + MONITOR_GAP;
    if (right + w <= screen.right() + 1)
        return {QPoint(right, y_in(main.top())), size};
    const int left = main.left() - MONITOR_GAP - w;
    if (left >= screen.left())
        return {QPoint(left, y_in(main.top())), size};
    const int below = main.bottom() + 1 + MONITOR_GAP;
    if (below + h <= screen.bottom() + 1)
        return {QPoint(x_in(main.left()), below), size};
    // No room beside it: along the main window, or against the screen's edges, where the
    // monitor covers least of it; the right side first when two cover as much.
    QRect best;
    long long least = -1;
    for (const int y : {y_in(main.top()), y_in(screen.bottom()), y_in(screen.top())})
        for (const int x : {x_in(screen.right()), x_in(screen.left()), x_in(main.left())}) {
            const QRect r(QPoint(x, y), size);
            const QRect covered = r.intersected(main);
            const long long area =
                covered.isEmpty() ? 0 : (long long)covered.width() * covered.height();
            if (least < 0 || area < least) {
                least = area;
                best = r;
            }
        }
    return best;
}

MonitorWindow::MonitorWindow(std::shared_ptr<FrameLog> log, const Trend &trend, QWidget *parent)
    : QWidget(parent, Qt::Window), log_(std::move(log)), trend_(trend) {
    setObjectName(QStringLiteral("Monitor"));
    build();
    pull_timer_ = new QTimer(this);
    pull_timer_->setInterval(PULL_MS);
    connect(pull_timer_, &QTimer::timeout, this, &MonitorWindow::pull);
    pull_timer_->start();
    slide_timer_ = new QTimer(this);
    slide_timer_->setInterval(SLIDE_MS);
    connect(slide_timer_, &QTimer::timeout, this, [this] {
        if (!isVisible())
            return;
        trend_view_->update();
        show_figures();
    });
    slide_timer_->start();
    pull();
    apply_language(lang_);
    resize(1360, 580);
}

QString MonitorWindow::say(const char *key) const {
    return catalogue_text(lang_, QLatin1String(key));
}

void MonitorWindow::build() {
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(10, 10, 10, 10);
    tabs_ = new QTabWidget;
    tabs_->addTab(build_frames_tab(), {});
    tabs_->addTab(build_live_tab(), {});
#ifdef KORVEL_RECORD
    history_ = new HistoryTab;
    tabs_->addTab(history_, {});
#endif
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
    column_widths();
    column->addWidget(view_, 1);
    adapter_ = new QLabel;
    adapter_->setWordWrap(true);
    adapter_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    adapter_->hide();
    column->addWidget(adapter_);

    connect(failures_only_, &QCheckBox::toggled, this, [this](bool on) {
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
        log_->since(seen_);
        dropped_ = 0;
        table_->clear();
        show_count();
    });
    connect(copy_, &QPushButton::clicked, this, &MonitorWindow::copy_rows);
    connect(export_, &QPushButton::clicked, this, [this] { ask_export(Export::frames); });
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
    for (const int m : SPAN_MINUTES)
        span_->addItem({}, m);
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
    QFont big = font();
    big.setPointSizeF(big.pointSizeF() * 2.6);
    big.setBold(true);
    current_->setFont(big);
    current_->setMinimumWidth(
        QFontMetrics(big).horizontalAdvance(QStringLiteral("0000.00 \u00B0C")));
    // As wide as what it says: the last reading with its time is never cut to make room for
    // the figures, which wrap instead.
    current_->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    figures_ = new QLabel;
    figures_->setTextFormat(Qt::RichText);
    // On a narrow screen the figures take two lines rather than widen the window past it.
    figures_->setWordWrap(true);
    figures_row->addWidget(current_);
    figures_row->addSpacing(20);
    figures_row->addWidget(figures_, 1);
    column->addLayout(figures_row);
    live_state_ = new QLabel;
    column->addWidget(live_state_);
    trend_view_ = new TrendView(trend_);
    trend_view_->set_span(std::chrono::minutes(SPAN_MINUTES[2]));
    column->addWidget(trend_view_, 1);

    connect(live_, &QCheckBox::toggled, this, [this](bool on) {
        emit live_toggled(on);
        show_figures();
    });
    connect(span_, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this](int i) {
        trend_view_->set_span(std::chrono::minutes(span_->itemData(i).toInt()));
        show_figures();
    });
    connect(export_samples_, &QPushButton::clicked, this, [this] { ask_export(Export::samples); });
    return tab;
}

void MonitorWindow::apply_language(const QString &lang) {
    lang_ = lang;
    setWindowTitle(say("mon_title"));
    tabs_->setTabText(0, say("mon_frames"));
    tabs_->setTabText(1, say("mon_live"));
#ifdef KORVEL_RECORD
    tabs_->setTabText(2, say("hist_tab"));
    history_->apply_language(lang);
#endif
    failures_only_->setText(say("mon_errors_only"));
    probes_->setText(say("mon_probes"));
    pause_->setText(paused_ ? say("mon_resume") : say("mon_pause"));
    clear_->setText(say("mon_clear"));
    copy_->setText(say("mon_copy"));
    export_->setText(say(EXPORT_OFFERS[int(Export::frames)].title));
    live_->setText(say("live_switch"));
    span_label_->setText(say("live_span"));
    for (int i = 0; i < span_->count(); ++i)
        span_->setItemText(i, fill(say("live_minutes"), QString::number(SPAN_MINUTES[i])));
    export_samples_->setText(say(EXPORT_OFFERS[int(Export::samples)].title));
    table_->set_language(lang);
    if (note_words_)
        note_->setText(note_words_());
    column_widths();
    show_count();
    show_figures();
    show_adapter();
}

void MonitorWindow::place_beside_window(const QWidget &main) {
    const QScreen *screen = main.screen();
    if (!screen)
        return;
    // The monitor's frame is not known before it is shown: it gets the main window's.
    const QRect inner = main.geometry(), outer = main.frameGeometry();
    const QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(),
                         outer.right() - inner.right(), outer.bottom() - inner.bottom());
    const QRect placed = place_beside(outer, size().grownBy(frame), screen->availableGeometry());
    resize(placed.size().shrunkBy(frame));
    move(placed.topLeft()); // a window's position is its frame's
}

int MonitorWindow::column_width(FrameColumn column) const {
    // As wide as its widest text in this language, so that nothing is cut but a long port name
    // (elided in its middle, where names differ least).
    const QFontMetrics fm = view_->fontMetrics();
    QStringList widest{frame_column_titles(lang_).value(int(column))};
    int fixed_width = 0;
    switch (column) {
    case FrameColumn::time:
        widest << QStringLiteral("00:00:00.000");
        break;
    case FrameColumn::origin:
        widest << say("origin_link") << say("origin_search");
        break;
    case FrameColumn::port:
        // A gateway's name too is elided in its middle: the same on every row of its link, and
        // its room is the meaning's.
        widest << QStringLiteral("/dev/ttyUSB0");
        break;
    case FrameColumn::baud:
        widest << QStringLiteral("115200");
        break;
    case FrameColumn::direction:
        widest << QStringLiteral("TX");
        break;
    case FrameColumn::event:
        for (int k = int(FrameKind::request); k <= int(FrameKind::port_error); ++k)
            widest << frame_kind_text(FrameKind(k), lang_);
        break;
    case FrameColumn::crc:
        widest << say("crc_good") << say("crc_bad");
        if (mbap_seen_)
            widest << say("crc_none");
        break;
    case FrameColumn::turnaround:
        widest << QStringLiteral("0000.0");
        break;
    case FrameColumn::bytes: {
        // An RTU request whole, in whichever font. A Modbus TCP one (twelve bytes) is elided
        // in its middle, as a long answer is: its meaning column tells the header's numbers,
        // and at the monitor's width the meaning would go instead.
        const QString request = QStringLiteral("00 00 00 00 00 00 00 00");
        widest << request;
        const QFontMetrics fixed(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        fixed_width = fixed.horizontalAdvance(request);
        break;
    }
    case FrameColumn::meaning:
        break;
    }
    int w = fixed_width;
    for (const QString &t : widest)
        w = std::max(w, fm.horizontalAdvance(t));
    return w + 18;
}

void MonitorWindow::column_widths() {
    // The meaning, last, takes the rest of the width; a longer one shows whole as a tooltip.
    for (int c = 0; c < FRAME_COLUMNS - 1; ++c)
        view_->setColumnWidth(c, column_width(FrameColumn(c)));
}

void MonitorWindow::fit_columns(const std::vector<FrameRecord> &records) {
    const bool had_mbap = mbap_seen_;
    for (const FrameRecord &r : records) {
        mbap_seen_ = mbap_seen_ || r.mbap;
        gateway_seen_ = gateway_seen_ || is_network(r.port);
        rate_seen_ = rate_seen_ || r.baud > 0;
    }
    // A gateway's rate is its serial side's own, never told: while only gateways' frames came,
    // the rate's column is all empty, and its room goes to the meaning.
    const bool no_rate = gateway_seen_ && !rate_seen_;
    if (view_->isColumnHidden(int(FrameColumn::baud)) != no_rate)
        view_->setColumnHidden(int(FrameColumn::baud), no_rate);
    // Only ever wider: a column the operator widened stays so.
    if (mbap_seen_ && !had_mbap) {
        const int crc = int(FrameColumn::crc);
        view_->setColumnWidth(crc,
                              std::max(view_->columnWidth(crc), column_width(FrameColumn::crc)));
    }
}

void MonitorWindow::set_link(bool open, const QString &port,
                             const std::optional<AdapterLatency> &adapter) {
    const bool changed = open != link_open_ || port != port_ ||
                         adapter.has_value() != adapter_found_.has_value() ||
                         (adapter && adapter->latency_ms != adapter_found_->latency_ms);
    link_open_ = open;
    port_ = port;
    adapter_found_ = adapter;
    if (changed) {
        show_figures();
        show_adapter();
    }
}

void MonitorWindow::trend_changed() {
    show_figures();
    trend_view_->update();
}

void MonitorWindow::history_changed() {
#ifdef KORVEL_RECORD
    history_->history_changed();
#endif
}

bool MonitorWindow::live_on() const {
    return live_->isChecked();
}

void MonitorWindow::pull() {
    if (paused_) {
        show_count();
        return;
    }
    uint64_t dropped = 0;
    std::vector<FrameRecord> fresh = log_->since(seen_, &dropped);
    dropped_ += dropped;
    if (fresh.empty()) {
        if (dropped > 0)
            show_count();
        return;
    }
    QScrollBar *bar = view_->verticalScrollBar();
    // Follows the newest rows only while the operator has not scrolled up to read.
    const bool at_end = bar->value() >= bar->maximum() - 2;
    fit_columns(fresh);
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
    const auto n = [](uint64_t v) { return QString::number(v); };
    if (paused_) {
        // What Resume will bring, and what the log's bound has already pushed out for good.
        const FrameLog::Waiting w = log_->waiting(seen_);
        count_->setText(w.dropped == 0
                            ? fill(say("mon_paused"), n(w.held))
                            : fill_all(say("mon_paused_over"),
                                       {n(w.held + w.dropped), n(w.held), n(w.dropped)}));
        return;
    }
    const QStringList shown{n(uint64_t(table_->rowCount())), n(log_->capacity())};
    count_->setText(dropped_ == 0
                        ? fill_all(say("mon_count"), shown)
                        : fill_all(say("mon_count_dropped"), shown + QStringList{n(dropped_)}));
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

QByteArray MonitorWindow::frames_csv() const {
    std::string csv = frames_csv_header(lang_);
    for (int r = 0; r < table_->rowCount(); ++r)
        csv += frame_csv_row(table_->record(r), lang_);
    return QByteArray::fromStdString(csv);
}

QByteArray MonitorWindow::samples_csv() const {
    std::string csv = SAMPLES_CSV_HEADER;
    for (const Sample &s : trend_.samples())
        csv += sample_csv_row(sample_time(s).toStdString(), s);
    return QByteArray::fromStdString(csv);
}

QByteArray MonitorWindow::csv_of(Export what) const {
    return what == Export::frames ? frames_csv() : samples_csv();
}

QString MonitorWindow::export_csv(Export what, const QString &path) const {
    const Written w = write_whole(path, csv_of(what));
    return w.ok() ? QString() : export_failure(lang_, path, *w.error);
}

void MonitorWindow::ask_export(Export what) {
    const ExportOffer &offer = EXPORT_OFFERS[int(what)];
    const QString path = QFileDialog::getSaveFileName(
        this, say(offer.title), QString::fromLatin1(offer.file), QStringLiteral("CSV (*.csv)"));
    if (!path.isEmpty())
        export_to(what, path);
}

void MonitorWindow::export_to(Export what, const QString &path) {
    const Written w = write_whole(path, csv_of(what));
    // Worded now and again in each language the window switches to.
    if (w.ok())
        tell([this, path] { return fill(say("mon_exported"), path); }, false);
    else
        tell([this, path, e = *w.error] { return export_failure(lang_, path, e); }, true);
}

void MonitorWindow::tell(Wording words, bool error) {
    note_->setStyleSheet(error ? QStringLiteral("color:#C00000;")
                               : QStringLiteral("color:#1F7A00;"));
    note_words_ = std::move(words);
    note_->setText(note_words_());
    note_->show();
}

void MonitorWindow::show_figures() {
    const auto span = std::chrono::seconds(std::chrono::minutes(span_->currentData().toInt()));
    // Over the span the trend shows, up to now.
    const Trend::Stats st = trend_.stats(span, trend_view_->now());
    // While samples come, the newest is the measure ("--" when it failed). Once they stop (the
    // link gone, the switch off), the last value read stays, greyed, as the last reading with
    // its time, as in the operator's window: nothing stale passes for current.
    const Sample *last = link_open_ && live_->isChecked() ? nullptr : trend_.last_good();
    if (last)
        show_current(
            fill_all(say("temp_last"), {degrees(*last->celsius()), sample_clock_time(*last)}),
            true);
    else
        show_current(st.current ? degrees(*st.current) : QStringLiteral("--"), false);
    const auto figure = [&](const char *key, const std::optional<double> &v) {
        // A figure never wraps between its number and its unit.
        return QStringLiteral("%1: <b>%2</b>")
            .arg(say(key),
                 v ? degrees(*v).replace(QLatin1Char(' '), QChar(0x00A0)) : QStringLiteral("--"));
    };
    figures_->setText(QStringList{
        figure("live_min", st.min), figure("live_max", st.max), figure("live_mean", st.mean),
        QStringLiteral("%1: <b>%2/%3</b>").arg(say("live_failed")).arg(st.failed).arg(st.taken),
        QStringLiteral("%1: <b>%2</b>").arg(say("live_gaps")).arg(st.gaps)}
                          .join(QStringLiteral("&nbsp;&nbsp;&nbsp;")));
    live_state_->setText(!link_open_          ? say("live_needs_link")
                         : live_->isChecked() ? say("live_reading")
                                              : QString());
}

void MonitorWindow::show_current(const QString &text, bool stale) {
    current_->setText(text);
    if (stale == current_stale_)
        return;
    current_stale_ = stale;
    QFont f = font();
    f.setPointSizeF(f.pointSizeF() * (stale ? 1.3 : 2.6));
    f.setBold(!stale);
    current_->setFont(f);
    current_->setStyleSheet(stale ? QStringLiteral("color:#8A9096;") : QString());
}

void MonitorWindow::show_adapter() {
    // As the link found it when it opened, off the GUI thread (its request for 1 ms made by
    // then); a change of language only words it again.
    // A gateway's port has no adapter of this computer's behind it.
    if (!link_open_ || port_.isEmpty() || is_network(port_.toStdString())) {
        adapter_->hide();
        return;
    }
    const std::string port = port_.toStdString();
    const auto &adapter = adapter_found_;
    QString text;
    bool slow = false;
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
