#pragma once

#include "app/config.h"
#include "window/serial_worker.h"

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

class ModbusRTU;

// The one window, and the owner of everything the operator's actions share. It declares no
// signals or slots of its own, so it needs no Q_OBJECT; that also keeps QObject's static
// translator out of the way of `tr`, which here is the catalogue lookup.
class MainWindow : public QWidget {
  public:
    using Job = std::function<JobResult()>;
    using OkHandler = std::function<void(const QVariant &)>;
    using FailHandler = std::function<void(const QString &)>;

    MainWindow();
    ~MainWindow() override;

    // Configuration (read once, never changed).
    static Json load_config();
    Converted<int> reg(const QString &key) const;

    // Construction.
    void build_ui();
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

    // Background tasks.
    void run_task(Job fn, OkHandler on_ok = nullptr, FailHandler on_fail = nullptr);
    void task_done(const QVariant &result, const OkHandler &on_ok);
    void task_fail(const QString &error, const FailHandler &on_fail);

    // Connection and link watch.
    void toggle_connect();
    void poll_device();
    void poll_ok(const QVariant &value);
    void poll_fail(const QString &error);
    void lose_connection();

    // Ports and the transmitter search.
    void load_ports();
    void detect_transmitter();
    void _detect_watchdog();
    void detect_done(const QVariant &result);
    void detect_fail(const QString &error);

    // Reading and saving the transmitter's settings.
    void read_all();
    void read_done(const QVariant &values);
    void save_all();
    void save_done();

    // The state the operations share; written on the GUI thread only.
    const Json config;
    std::shared_ptr<ModbusRTU> client;
    QPointer<SerialWorker> worker;
    QString lang;
    QString conn_state;
    int poll_failures = 0;
    bool polling = false;
    bool busy = false;
    QTimer *poll_timer = nullptr;
    QTimer *msg_timer = nullptr;
    WidgetRegistry ui;

    // Whether `client` holds a link that is open.
    bool link_open() const;

  private:
    SerialWorker *start_worker(Job fn, OkHandler on_ok, FailHandler on_fail);
    void wait_for_workers();

    // Tells a poll's outcome from a late one: bumped whenever `client` changes.
    unsigned link_generation = 0;
    QPointer<SerialWorker> search_worker;
    // Set when the window goes, so that a search stops at its next probe.
    std::shared_ptr<std::atomic<bool>> closing = std::make_shared<std::atomic<bool>>(false);
};
