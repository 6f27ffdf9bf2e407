#pragma once

#include "record/store.h"
#include "window/widget_registry.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;
class SerialWorker;

// The monitor's History tab: the record of saves, newest first, filtered by tag, ID, port,
// dates and verdict; its export to CSV and the certificate of one record; and the technician
// and tag that the window's saves that follow carry (kept in the user's settings). Every look
// at the history runs on a thread of its own, which opens a History of its own: a locked file or
// a server far away never freezes the window.
class HistoryTab : public QWidget {
    Q_OBJECT
  public:
    // The most records the list shows: the newest of those that match.
    static constexpr int LIST_LIMIT = 500;

    explicit HistoryTab(QWidget *parent = nullptr);
    ~HistoryTab() override;

    void apply_language(const QString &lang);
    // Lists the records that match the filters again (once more after the listing under way,
    // if one is).
    void refresh();
    // A record was added: the list follows it when shown, else the next time it is.
    void history_changed();
    // Whether a look at the history (a listing, an export, a certificate) is under way.
    bool working() const;
    // Every widget under its key.
    const WidgetRegistry &ui() const { return registry_; }

  signals:
    // A listing, an export or a certificate ended, and the tab says how.
    void job_ended();

  protected:
    void showEvent(QShowEvent *e) override;

  private:
    friend struct HistorySeams;

    QString say(const char *key) const;
    void build();
    HistoryFilter filter(int limit) const;
    void listed(const QVariant &result);
    // The rows of `records_`; the record `chosen` (its uid) selected again where it is listed.
    void show_rows(const std::optional<std::string> &chosen);
    void show_count();
    void ask_export();
    void export_to(const QString &path);
    void ask_certificate();
    void certificate_to(const QString &path);
    // The record of the selected row, if one is.
    const StoredRecord *selected() const;
    void selection_changed();
    // The note under the list, worded in the tab's language each time it changes.
    using Wording = std::function<QString()>;
    void tell(Wording words, bool error);
    // Runs `job` on a thread of its own (which opens a History of its own); `done` gets its
    // value on the GUI thread, or no value when the job broke.
    void start(std::function<QVariant()> job, std::function<void(const QVariant &)> done);

    QString lang_ = QStringLiteral("pt");
    bool stale_ = true;                 // the list may miss records: listed again when next shown
    bool listing_ = false;              // a listing is under way
    bool list_again_ = false;           // and another is asked for after it
    int jobs_ = 0;                      // looks at the history under way
    std::vector<StoredRecord> records_; // as listed, newest first, at most LIST_LIMIT
    bool more_ = false;                 // more records match than the list shows
    Wording list_words_;                // what the listing said (a failure, a server not reached)
    bool list_error_ = false;
    Wording note_words_;

    WidgetRegistry registry_;
    QLabel *next_label_ = nullptr;
    QLabel *technician_label_ = nullptr;
    QLineEdit *technician_ = nullptr;
    QLabel *next_tag_label_ = nullptr;
    QLineEdit *next_tag_ = nullptr;
    QLabel *tag_label_ = nullptr;
    QLineEdit *tag_ = nullptr;
    QLabel *id_label_ = nullptr;
    QSpinBox *id_ = nullptr;
    QLabel *port_label_ = nullptr;
    QLineEdit *port_ = nullptr;
    QCheckBox *from_on_ = nullptr;
    QDateEdit *from_ = nullptr;
    QCheckBox *to_on_ = nullptr;
    QDateEdit *to_ = nullptr;
    QLabel *verdict_label_ = nullptr;
    QComboBox *verdict_ = nullptr;
    QPushButton *refresh_ = nullptr;
    QTableWidget *table_ = nullptr;
    QLabel *count_ = nullptr;
    QPushButton *export_ = nullptr;
    QPushButton *certificate_ = nullptr;
    QLabel *note_ = nullptr;
};
