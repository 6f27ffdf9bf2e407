#pragma once

#include "adapter/latency.h"
#include "app/transmitter_map.h"
#include "device/connection.h"
#include "device/failure.h"
#include "device/scan.h"
#include "link/frame.h"
#include "window/widget_registry.h"

#include <QDialog>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTreeWidget;
class Session;

// The line a scan runs on: the window's link when it is open on the chosen port (the scan's
// exchanges take turns with the window's on it), else a session of the dialog's own to that
// port, opened on the scan's thread and closed as the scan ends.
struct ScanLine {
    Target target;                 // the chosen port, for a session of the dialog's own
    std::shared_ptr<Session> open; // the window's link on that port, when it is open
    FrameTap tap;                  // told the frames of the dialog's own session
    AdapterSources adapters;
};

// The IDs that answer on a port: a range to ask, a progress bar, Cancel, and the list of the
// IDs found with their sensor type, range and temperature; choosing one tells `chosen`. The
// scan runs on a thread of the dialog's own, joined before the dialog goes.
class ScanDialog : public QDialog {
    Q_OBJECT
  public:
    ScanDialog(const TransmitterMap &config, ScanLine line, const QString &lang,
               QWidget *parent = nullptr);
    ~ScanDialog() override;

    // Scans the IDs of the From and To boxes; nothing while a scan runs.
    void start();
    // Ends the scan after the ID being asked; what was found stays listed.
    void cancel();
    bool scanning() const { return thread_.joinable(); }
    // Every widget under its key, as the window's registry holds its own.
    const WidgetRegistry &ui() const { return registry_; }

  signals:
    void chosen(int id);
    // The scan ended (to its end, cancelled, or on a failure), its list complete.
    void scan_ended();

  protected:
    // A dialog closed during a scan goes once the scan's thread has ended, so that the GUI
    // thread never waits for an exchange.
    void done(int result) override;

  private:
    // What the scan's thread has to tell since the GUI thread last looked.
    struct News {
        std::vector<ScanFound> found;
        std::optional<ScanStep> step; // the last; its `found` is not kept
        std::optional<ScanReport> report;
        std::optional<QString> failed; // the scan could not begin: why, worded
    };
    void post(const std::function<void(News &)> &add);
    // On the GUI thread.
    void take_news();
    void add_row(const ScanFound &f);
    void use_chosen();
    void set_scanning(bool on);
    QString say(const char *key) const;

    const TransmitterMap config_; // a copy: the window's may go before this thread ends
    const ScanLine line_;
    const QString lang_;
    std::shared_ptr<Session> own_; // the dialog's own session, while a scan runs on it
    bool delete_when_ended_ = false;

    WidgetRegistry registry_;
    QLabel *port_ = nullptr;
    QSpinBox *from_ = nullptr;
    QSpinBox *to_ = nullptr;
    QPushButton *start_ = nullptr;
    QPushButton *cancel_button_ = nullptr;
    QProgressBar *progress_ = nullptr;
    QLabel *status_ = nullptr;
    QTreeWidget *list_ = nullptr;
    QPushButton *use_ = nullptr;
    QPushButton *close_ = nullptr;

    std::atomic<bool> cancel_{false};
    std::mutex lock_; // guards `news_`, which passes from the scan's thread to the GUI thread
    News news_;
    std::thread thread_; // touched on the GUI thread only
};
