#pragma once

#include "adapter/latency.h" // AdapterSources
#include "app/transmitter_map.h"
#include "device/link_watch.h"
#include "device/retired_links.h"
#include "device/search.h"
#include "device/trend.h"
#include "link/frame_log.h"
#include "window/serial_worker.h"
#include "window/widget_registry.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class LineLabel;
class MonitorWindow;
class NetworkDialog;
class QCloseEvent;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTimer;
class QTranslator;
class QVBoxLayout;
class RangeBox;
class ScanDialog;
class Session;
struct FoundRead;
struct SaveOutcome;
struct SavePlan;
struct SaveRecorded;
template <typename W> class SteadyWidth;

// The message bar's two looks; the same box in both, so that its size never changes.
inline constexpr const char *MSG_SUCCESS_STYLE =
    "color:#1F7A00; background-color:#E4F3D0; border:1px solid #1F7A00; border-radius:4px; "
    "padding:6px;";
inline constexpr const char *MSG_ERROR_STYLE =
    "color:#C00000; background-color:#FBDCDC; border:1px solid #C00000; border-radius:4px; "
    "padding:6px;";

// The one window, and the owner of everything the operator's actions share. Its state is
// written on the GUI thread only; the jobs it starts get copies of what they need.
class MainWindow : public QWidget {
    Q_OBJECT
  public:
    MainWindow();
    ~MainWindow() override;

    // Configuration (read once, never changed): the file in use, or the fallback and why.
    static ConfigLoad load_config();

    // What the operator's controls do.
    void toggle_connect();
    void read_all();
    void save_all();
    void load_ports();
    void detect_transmitter();
    void apply_language(const QString &lang);
    // Whether the operator's link is open.
    bool link_open() const;

    // Every widget under the key the window knows it by, in the order it was built.
    const WidgetRegistry &ui() const { return registry; }

  protected:
    void paintEvent(QPaintEvent *e) override;
    // A close during a save waits for the save's end: it is one configuration.
    void closeEvent(QCloseEvent *e) override;

  private:
    // What the tests look at and drive: tests/window_seams.h.
    friend struct WindowSeams;

    using Job = std::function<JobResult()>;
    using OkHandler = std::function<void(const QVariant &)>;
    using FailHandler = std::function<void(const JobFailure &)>;

    // Construction.
    void build_ui();
    QWidget *build_header();
    void build_connection_row(QVBoxLayout *column);
    void build_settings(QVBoxLayout *column);
    void build_message_bar(QVBoxLayout *column);
    void connect_controls();
    // What waits for the window's first frame (or the first turn of the event loop when it is
    // not shown): the window icon and the port list. Listing the ports takes longer than
    // drawing the window.
    void after_first_turn();
    void finish_start();
    void ensure_logo();
    QString footer_html() const;
    void show_config_problem();
    Converted<int> reg(const QString &key) const;

    // Texts and languages: the catalogue's text under `key`, in the window's language.
    QString say(const QString &key) const;
    void on_language(int idx);
    void load_qt_texts(const QString &code);

    // Feedback.
    // A text on screen, worded again in the window's language each time the language changes.
    using Wording = std::function<QString()>;
    // What the status line says, and what it says it for: a cause the window can see go (a
    // range box's refusal) clears the line when it goes.
    void status(Wording words, bool error = false, const char *cause = nullptr);
    // A text that is the same in every language (a path, a system's own words).
    void status(const QString &msg, bool error = false);
    void notify(const QString &msg, bool error = false);
    void show_msg(Wording words, bool error = false);
    void show_msg(const QString &msg, bool error = false);
    // The cause that the status line's text is for, gone: the line is cleared if it still
    // says it.
    void cause_gone(const char *cause);
    void hide_msg();
    void set_conn_indicator(LinkState state);
    // A failure in the current language: the link's, worded now, or a worded text.
    QString failure_text(const JobFailure &f) const;

    // Background tasks.
    SerialWorker *start_worker(Job fn, OkHandler on_ok, FailHandler on_fail);
    void wait_for_workers();
    void run_task(Job fn, OkHandler on_ok = nullptr, FailHandler on_fail = nullptr);
    void task_done(const QVariant &result, const OkHandler &on_ok);
    void task_fail(const JobFailure &error, const FailHandler &on_fail);

    // Connection and link watch.
    void poll_device();
    // Starts a check of the link (the watch's, or a live sample): `on_ok` and `on_fail` run
    // only for the link it was started on, while that link is open.
    void start_check(Job fn, OkHandler on_ok, FailHandler on_fail);
    void poll_ok(const QVariant &value);
    void poll_fail(const JobFailure &error);
    void lose_connection();
    // Closes the operator's link (or drops one waiting to open) without waiting for its job.
    void retire_link();
    // Opens `link` on a worker (a port may take seconds to open); the button meanwhile offers
    // to call it off.
    void open_link(const std::shared_ptr<Session> &link, const QString &port);
    void opened(const std::shared_ptr<Session> &link, const QString &port,
                const std::optional<LinkError> &why);
    void retry_open();

    // The port chooser: the serial ports, then the gateways the operator added, then the entry
    // that adds one ("Network...").
    enum class PortKind { serial, gateway, add_gateway };
    // The chooser's least width, in letters, whatever it lists: a usual port name.
    static constexpr int MIN_PORT_LETTERS = 10;
    PortKind port_kind(int index) const;
    // The entries that name a port: all but the last.
    int port_entries() const;
    void port_activated(int index);
    void port_changed(int index);
    void open_network_dialog();
    void network_dialog_done(NetworkDialog *dialog, int result);
    void add_gateway(const QString &name);
    void remove_gateway(const QString &name);
    // Lists the gateways after the serial ports, and the entry that adds one after them.
    void list_gateways();

    // The search.
    void detect_watchdog();
    void detect_done(const QVariant &result);
    void detect_fail(const JobFailure &error);

    // The scan of the chosen port's bus for the IDs that answer (window/scan_dialog.cpp).
    void scan_ids();

    // The line monitor and the live temperature.
    void open_monitor();
    void set_live(bool on);
    // Runs the live reading in place of the link watch while the switch is on and the link
    // open, and the watch otherwise; tells the monitor of the link.
    void update_live();
    void live_tick();
    // A sample taken (its times those of its start), with how it went, into the trend.
    void live_sample(Sample sample, const QString &outcome);
    // After a sample: the next one at once if its tick went by meanwhile.
    void live_after_sample();
    // The taps the operator's links and the search's probes tell: one log for both, the
    // probes' frames marked, so that the monitor shows them on its switch.
    FrameTap link_tap() const { return tap_into(frames); }
    FrameTap search_tap() const;

    void read_done(const QVariant &values);
    // A save's end, whatever happened to its link meanwhile: `generation` is the link's when
    // the save began; `broke`, the text of a job that broke on its own.
    void save_ended(unsigned generation, const SavePlan &plan, const SaveOutcome &outcome,
                    const QString &broke = {});
    void save_done();
    // The record of saves (window/history_save.cpp). The outcome of a save on the status line,
    // kept for the record's own outcome to follow it.
    void told_save(Wording words, bool error);
    // What a save's end makes of the last read: the registers as read back, or unknown once a
    // write or the read-back failed.
    void after_save_read(const SaveOutcome &outcome);
    // The save's job has ended, its record written or not: the operator is told when it was not
    // (or waits for a server), and what waited for the save is done.
    void save_recorded(const SaveRecorded &recorded);
    // Whether a save's job (its record included) has not yet told its end.
    bool save_under_way() const;
    // The temperature as read now, or the last one read, marked as such, once the link is gone.
    void show_temperature(const QString &text);
    void mark_temperature_stale();
    void word_temperature();
    // What the operator asked for while a save was on the wire, done once it has ended.
    void after_save();

    // The operator's entries: a box holding what the window does not accept is marked and
    // says why; these tell whether each holds an accepted value.
    void check_range_box(RangeBox *box, const char *key);
    bool check_slave_box();
    // Marks `box` (a red frame from the style sheet) or clears the mark.
    void mark(QWidget *box, bool invalid);

    // The widgets the window drives, typed; the registry holds them too, by key.
    struct Controls {
        QLabel *lbl_title = nullptr;
        QLabel *lbl_subtitle = nullptr;
        QComboBox *com_port = nullptr;
        QPushButton *btn_refresh = nullptr;
        QComboBox *com_baud = nullptr;
        QSpinBox *spn_slave = nullptr;
        QPushButton *btn_scan = nullptr;
        SteadyWidth<QPushButton> *btn_connect = nullptr;
        SteadyWidth<QLabel> *lbl_conn = nullptr;
        LineLabel *status = nullptr;
        QGroupBox *grp = nullptr;
        QComboBox *combo_type = nullptr;
        RangeBox *spn_min = nullptr;
        RangeBox *spn_max = nullptr;
        QLabel *lbl_type = nullptr;
        QLabel *lbl_temp = nullptr;
        QLabel *lbl_temp_value = nullptr;
        QLabel *lbl_min = nullptr;
        QLabel *lbl_max = nullptr;
        QPushButton *btn_read = nullptr;
        QPushButton *btn_save = nullptr;
        LineLabel *msg_bar = nullptr;
        QPushButton *btn_monitor = nullptr;
        QComboBox *combo_lang = nullptr;
        QLabel *footer = nullptr;
    };
    // Adds `widget` to the registry under `key` and gives it back.
    template <typename W> W *enrol(const char *key, W *widget) {
        registry.add(QLatin1String(key), widget);
        return widget;
    }

    const ConfigLoad config_load;
    // What the window uses of it, read once.
    const TransmitterMap config{config_load.config};
    Controls controls;
    WidgetRegistry registry;

    std::shared_ptr<Session> client;
    QPointer<SerialWorker> worker;
    QString lang;
    LinkState conn_state = LinkState::inactive;
    LinkWatch watch;
    bool polling = false;
    bool busy = false;
    // The save jobs that have not yet told their end (one at a time per link, but a link lost
    // during a save leaves its job running while the next link may save); what to do once they
    // have.
    std::vector<QPointer<SerialWorker>> save_jobs;
    enum class AfterSave { nothing, disconnect, close } pending = AfterSave::nothing;
    QTimer *poll_timer = nullptr;
    // The live reading's tick, once a second, while it stands in for the watch.
    QTimer *live_timer = nullptr;
    bool live_wanted = false; // the monitor's switch is on
    // Every frame of the window's links, kept whether or not the monitor is open, so that it
    // shows what came before it was.
    const std::shared_ptr<FrameLog> frames = std::make_shared<FrameLog>();
    // Where a link's adapter is looked up as it opens: the machine's own, or the tests'.
    AdapterSources adapter_sources;
    Trend trend;
    QPointer<MonitorWindow> monitor;
    QPointer<ScanDialog> scan_dialog;
    QTimer *msg_timer = nullptr;
    // The run's one search, 600 ms after construction.
    QTimer *search_start = nullptr;
    // The search's 15000 ms watchdog, started with each search.
    QTimer *detect_timer = nullptr;

    // Tells an outcome for the current link from a late one: bumped whenever `client` changes.
    unsigned link_generation = 0;
    // The port `client` was opened on.
    QString client_port;
    // The gateways the operator added, in the order added (window/user_settings.h keeps them
    // between runs), and the port chosen before the entry that adds one was: the chooser goes
    // back to it when the dialog is cancelled.
    QStringList gateways;
    QString chosen_port;
    QPointer<NetworkDialog> network_dialog;
    // Links closed while a job still ran on them: until it ends, a link may hold its port.
    RetiredLinks retired;
    // A link waiting for a retired one to let its port go (re-checked by `open_retry`), or
    // being opened on a worker.
    std::shared_ptr<Session> opening;
    QString opening_port;
    QDeadlineTimer opening_deadline;
    QTimer *open_retry = nullptr;
    // The operator's link's last successful read (window/history_keeper.h): what the record of
    // a save holds as found. None before the first read of a link. Never changed once made: a
    // save's job keeps the one it began with.
    std::shared_ptr<const FoundRead> last_read;
    // How the last save ended, as the status line said it: the record's outcome is told after it.
    Wording save_words;
    bool save_error = false;
    // The last temperature read, and when: shown marked as the last reading once the link is
    // gone, so that nothing stale passes for current.
    QString last_temperature;
    QDateTime last_temperature_time;
    bool temperature_stale = false;
    // The configuration notice stands on the message bar until another message replaces it.
    bool config_notice_shown = false;
    // What the status line and the message bar say, to be worded again in another language.
    Wording status_words;
    bool status_error = false;
    const char *status_cause = nullptr;
    Wording msg_words;
    // Qt's own texts (dialog buttons, context menus) in the language `qt_texts_lang`.
    std::unique_ptr<QTranslator> qt_texts;
    QString qt_texts_lang = QStringLiteral("en");
    QPointer<SerialWorker> search_worker;
    bool drawn = false;
    bool start_finished = false;
    // Set when the window goes, so that a search stops at its next probe.
    std::shared_ptr<std::atomic<bool>> closing = std::make_shared<std::atomic<bool>>(false);
    // The search's probes; the last member, so that it goes (and waits for them) after the
    // window's workers have ended.
    ProbeThreads search_probes;
};
