#pragma once

#include "app/config.h"
#include "device/search.h"
#include "window/serial_worker.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QTimer;
class QTranslator;

// The widget registry: key to widget, in the order the window was built.
class WidgetRegistry {
  public:
    void add(const QString &key, QWidget *widget) { entries_.emplace_back(key, widget); }
    QWidget *operator[](const QString &key) const {
        for (const auto &e : entries_)
            if (e.first == key)
                return e.second;
        return nullptr;
    }
    template <typename T> T *get(const QString &key) const {
        return qobject_cast<T *>((*this)[key]);
    }
    QStringList keys() const {
        QStringList k;
        for (const auto &e : entries_)
            k << e.first;
        return k;
    }

  private:
    std::vector<std::pair<QString, QWidget *>> entries_;
};

class Session;

// The message bar's two looks; the same box in both, so that its size never changes.
inline constexpr const char *MSG_SUCCESS_STYLE =
    "color:#1F7A00; background-color:#E4F3D0; border:1px solid #1F7A00; border-radius:4px; "
    "padding:6px;";
inline constexpr const char *MSG_ERROR_STYLE =
    "color:#C00000; background-color:#FBDCDC; border:1px solid #C00000; border-radius:4px; "
    "padding:6px;";

// The one window, and the owner of everything the operator's actions share. It declares no
// signals or slots of its own, so it needs no Q_OBJECT; that also keeps QObject's static
// translator out of the way of `tr`, which here is the catalogue lookup.
class MainWindow : public QWidget {
  public:
    using Job = std::function<JobResult()>;
    using OkHandler = std::function<void(const QVariant &)>;
    using FailHandler = std::function<void(const JobFailure &)>;

    MainWindow();
    ~MainWindow() override;

    // Configuration (read once, never changed): the file in use, or the fallback and why.
    static ConfigLoad load_config();
    Converted<int> reg(const QString &key) const;

    // Construction.
    void build_ui();
    // What waits for the window's first frame (or the first turn of the event loop when it is
    // not shown): the window icon and the port list. Listing the ports takes longer than
    // drawing the window.
    void finish_start();
    void ensure_logo();
    QString footer_html() const;

    // Texts and languages.
    QString tr(const QString &key) const;
    void on_language(int idx);
    void apply_language(const QString &lang);

    // Feedback.
    void status(const QString &msg, bool error = false);
    void notify(const QString &msg, bool error = false);
    void show_msg(const QString &msg, bool error = false);
    void _hide_msg();
    void set_conn_indicator(const QString &state);
    // A failure in the current language: the link's, worded now, or a worded text.
    QString failure_text(const JobFailure &f) const;

    // Background tasks.
    void run_task(Job fn, OkHandler on_ok = nullptr, FailHandler on_fail = nullptr);
    void task_done(const QVariant &result, const OkHandler &on_ok);
    void task_fail(const JobFailure &error, const FailHandler &on_fail);

    // Connection and link watch.
    void toggle_connect();
    void poll_device();
    void poll_ok(const QVariant &value);
    void poll_fail(const JobFailure &error);
    void lose_connection();

    // Ports and the transmitter search.
    void load_ports();
    void detect_transmitter();
    void _detect_watchdog();
    void detect_done(const QVariant &result);
    void detect_fail(const JobFailure &error);

    // Reading and saving the transmitter's settings.
    void read_all();
    void read_done(const QVariant &values);
    void save_all();
    void save_done();

    // The state the operations share; written on the GUI thread only.
    const ConfigLoad config_load;
    const Json &config = config_load.config;
    std::shared_ptr<Session> client;
    QPointer<SerialWorker> worker;
    QString lang;
    QString conn_state;
    int poll_failures = 0;
    bool polling = false;
    bool busy = false;
    QTimer *poll_timer = nullptr;
    QTimer *msg_timer = nullptr;
    // The run's one search, 600 ms after construction.
    QTimer *search_start = nullptr;
    // The search's 15000 ms watchdog, started with each search.
    QTimer *detect_timer = nullptr;
    WidgetRegistry ui;

    // Whether `client` holds a link that is open.
    bool link_open() const;

  protected:
    bool event(QEvent *e) override;

  private:
    SerialWorker *start_worker(Job fn, OkHandler on_ok, FailHandler on_fail);
    void wait_for_workers();
    // Closes the operator's link (or drops one waiting to open) without waiting for its job.
    void retire_link();
    void open_link(const std::shared_ptr<Session> &link, const QString &port);
    bool port_held(const QString &port);
    void _retry_open();
    void show_config_problem();
    void load_qt_texts(const QString &code);

    // Tells an outcome for the current link from a late one: bumped whenever `client` changes.
    unsigned link_generation = 0;
    // The port `client` was opened on.
    QString client_port;
    // Links closed while a job still ran on them: until it ends, a link may hold its port.
    struct Retired {
        std::weak_ptr<Session> link;
        QString port;
    };
    std::vector<Retired> retired;
    // A link waiting for a retired one to let its port go, re-checked by `open_retry`.
    std::shared_ptr<Session> opening;
    QString opening_port;
    QDeadlineTimer opening_deadline;
    QTimer *open_retry = nullptr;
    // The configuration notice stands on the message bar until another message replaces it.
    bool config_notice_shown = false;
    // Qt's own texts (dialog buttons, context menus) in the language `qt_texts_lang`.
    std::unique_ptr<QTranslator> qt_texts;
    QString qt_texts_lang = QStringLiteral("en");
    QPointer<SerialWorker> search_worker;
    // The search's probes; the last member, so that it goes (and waits for them) after the
    // window's workers have ended.
    void after_first_turn();
    bool drawn = false;
    bool start_finished = false;
    // Set when the window goes, so that a search stops at its next probe.
    std::shared_ptr<std::atomic<bool>> closing = std::make_shared<std::atomic<bool>>(false);
    ProbeThreads search_probes;
};
