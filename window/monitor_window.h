#pragma once

#include "adapter/latency.h"
#include "device/trend.h"
#include "link/frame_log.h"
#include "texts/frame_texts.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class FrameTable;
class HistoryTab;
class QRect;
class QSize;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTabWidget;
class QTableView;
class QTimer;
class TrendView;

// Why a file could not be written whole ("Could not write PATH: WHY. Nothing was changed."),
// worded in a language when shown.
using FileFailure = std::function<QString(const QString &lang)>;
// Writes `data` to `path` whole or not at all, as every export of the monitor does: through a
// new file beside it that takes its place once every byte is on the disk. Empty on success.
// Safe on any thread.
FileFailure write_file_whole(const QString &path, const QByteArray &data);

// The room left between the operator's window and the monitor placed beside it.
inline constexpr int MONITOR_GAP = 8;

// Where a window of `size` (its frame included) goes beside `main` (the operator's window's
// frame) on a screen whose free area is `screen`: right of it where the screen has room, else
// left, else below, else where it covers the least of it. Always whole on the screen: shrunk to
// it when larger. Qt places a new window only where a window manager does it; without one, at
// (0,0), over the operator's window.
QRect place_beside(const QRect &main, const QSize &size, const QRect &screen);

// The line monitor, a window of its own beside the operator's: every frame on the window's
// link (and on a switch, the search's probes) as a row, the live temperature as a trend, and
// the record of saves (window/history_tab.h) where the build keeps one. It shows what the main
// window records; the main window reads, and owns what is read.
class MonitorWindow : public QWidget {
    Q_OBJECT
  public:
    MonitorWindow(std::shared_ptr<FrameLog> log, const Trend &trend, QWidget *parent = nullptr);

    void apply_language(const QString &lang);
    // Moves (and if need be shrinks) the monitor to beside `main`, on its screen.
    void place_beside_window(const QWidget &main);
    // Whether the operator's link is open, and on which port: the live tab and the adapter's
    // line follow it.
    // `adapter`: the port's adapter as the link learnt it when it opened.
    void set_link(bool open, const QString &port, const std::optional<AdapterLatency> &adapter);
    // A sample was added to the trend.
    void trend_changed();
    // A save's record was written: the History tab lists it.
    void history_changed();

    bool live_on() const;
    // What an export writes: the frames' rows shown (every column, the time with its date), or
    // the trend's samples.
    enum class Export { frames, samples };
    // Writes `what` as CSV, whole or not at all: empty on success, else the failure in the
    // window's language, saying why. A link is followed; a device, a pipe or a folder is refused.
    QString export_csv(Export what, const QString &path) const;

  signals:
    void live_toggled(bool on);

  private:
    friend struct WindowSeams;
    friend struct MonitorSeams;

    QString say(const char *key) const;
    void build();
    QWidget *build_frames_tab();
    QWidget *build_live_tab();
    // Takes what the log holds that is new, unless paused.
    void pull();
    void set_paused(bool paused);
    void copy_rows() const;
    // An export's button: asks where, then exports there.
    void ask_export(Export what);
    QByteArray csv_of(Export what) const;
    QByteArray frames_csv() const;
    QByteArray samples_csv() const;
    // Exports to the path the operator chose, and says how it went on the note under the tabs.
    void export_to(Export what, const QString &path);
    void column_widths();
    int column_width(FrameColumn column) const;
    // Fits the columns to what new records hold: a Modbus TCP frame's CRC word; no rate's
    // column while only gateways' frames came.
    void fit_columns(const std::vector<FrameRecord> &records);
    void show_figures();
    // The large value: the current one, or the last reading greyed.
    void show_current(const QString &text, bool stale);
    void show_count();
    void show_adapter();
    // What the note under the tabs says, worded in the window's language each time it changes.
    using Wording = std::function<QString()>;
    void tell(Wording words, bool error);

    // Where the adapter's timer is looked up: the machine's own, or the tests'.
    std::optional<AdapterLatency> adapter_found_;
    const std::shared_ptr<FrameLog> log_;
    const Trend &trend_;
    uint64_t seen_ = 0;
    // What the frames taken so far were: Modbus TCP ones (their CRC column's word), a
    // gateway's, a serial line's (its rate told).
    bool mbap_seen_ = false;
    bool gateway_seen_ = false;
    bool rate_seen_ = false;
    // Frames the log's bound pushed out before the monitor took them (a long pause): never
    // shown, and said so until the table is cleared.
    uint64_t dropped_ = 0;
    bool paused_ = false;
    bool link_open_ = false;
    QString port_;
    QString lang_ = QStringLiteral("pt");

    FrameTable *table_ = nullptr;
    QTimer *pull_timer_ = nullptr;
    QTimer *slide_timer_ = nullptr;
    QTabWidget *tabs_ = nullptr;
    QTableView *view_ = nullptr;
    QCheckBox *failures_only_ = nullptr;
    QCheckBox *probes_ = nullptr;
    QPushButton *pause_ = nullptr;
    QPushButton *clear_ = nullptr;
    QPushButton *copy_ = nullptr;
    QPushButton *export_ = nullptr;
    QLabel *count_ = nullptr;
    QLabel *adapter_ = nullptr;
    QLabel *note_ = nullptr;
    Wording note_words_;

    QCheckBox *live_ = nullptr;
    QLabel *span_label_ = nullptr;
    QComboBox *span_ = nullptr;
    QPushButton *export_samples_ = nullptr;
    QLabel *current_ = nullptr;
    bool current_stale_ = false;
    QLabel *figures_ = nullptr;
    QLabel *live_state_ = nullptr;
    TrendView *trend_view_ = nullptr;

    HistoryTab *history_ = nullptr; // none where the build keeps no record
};
