/*
 * Searches a port for the transmitter IDs that answer and lists them while the search runs. The
 * GUI thread builds the plan and picks the session in start(); a second thread then asks the IDs
 * and hands what it learns to post(), which stores it under a lock and queues take_news() back on
 * the GUI thread, where the widgets are updated. A scan counts as running for as long as its
 * thread is joinable, so it ends when take_news() receives a report and joins. Closing the dialog
 * earlier only asks the scan to stop, and deletion waits for that report.
 */
#include "window/scan_dialog.h"

#include "device/rules.h"
#include "device/session.h"
#include "device/settings.h"
#include "texts/catalogue.h"
#include "texts/failure_texts.h"
#include "window/main_window.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <system_error>
#include <variant>

namespace {

// The widgets come in without a parent; the dialog takes ownership when the layout they are put in
// becomes part of its own.
template <typename W> W *enrolled(WidgetRegistry &registry, const char *key, W *widget) {
    registry.add(QLatin1String(key), widget);
    widget->setObjectName(QLatin1String(key));
    return widget;
}

QString number(size_t n) {
    return QString::number(qulonglong(n));
}

} // namespace

ScanDialog::ScanDialog(const TransmitterMap &config, ScanLine line, const QString &lang,
                       QWidget *parent)
    : QDialog(parent), config_(config), line_(std::move(line)), lang_(lang) {
    setWindowTitle(say("scan_title"));
    setWindowModality(Qt::WindowModal);
    auto *column = new QVBoxLayout(this);

    const QString port = QString::fromStdString(line_.target.port);
    port_ = enrolled(registry_, "scan_port", new QLabel);
    port_->setText(fill(say(line_.open ? "scan_on_link" : "scan_on_port"), port));
    column->addWidget(port_);

    auto *range = new QHBoxLayout;
    from_ = enrolled(registry_, "scan_from", new QSpinBox);
    to_ = enrolled(registry_, "scan_to", new QSpinBox);
    for (QSpinBox *box : {from_, to_})
        box->setRange(SLAVE_LOW, SLAVE_HIGH);
    from_->setValue(SLAVE_LOW);
    to_->setValue(SLAVE_HIGH);
    // Never a range that runs backwards: the other end follows.
    connect(from_, QOverload<int>::of(&QSpinBox::valueChanged), this, [this](int v) {
        if (to_->value() < v)
            to_->setValue(v);
    });
    // The two handlers settle at once: with 5 to 9, setting From to 12 moves To to 12, and this
    // handler then finds that 12 is not above 12 and changes nothing.
    connect(to_, QOverload<int>::of(&QSpinBox::valueChanged), this, [this](int v) {
        if (from_->value() > v)
            from_->setValue(v);
    });
    start_ = enrolled(registry_, "scan_start", new QPushButton(say("scan_start")));
    cancel_button_ = enrolled(registry_, "scan_cancel", new QPushButton(say("scan_cancel")));
    range->addWidget(new QLabel(say("scan_from")));
    range->addWidget(from_);
    range->addWidget(new QLabel(say("scan_to")));
    range->addWidget(to_);
    range->addStretch(1);
    range->addWidget(start_);
    range->addWidget(cancel_button_);
    column->addLayout(range);

    progress_ = enrolled(registry_, "scan_progress", new QProgressBar);
    // A range of 0 to 0 would make Qt show a busy indicator, so the idle bar gets one step, not
    // yet done.
    progress_->setRange(0, 1);
    progress_->setValue(0);
    column->addWidget(progress_);
    status_ = enrolled(registry_, "scan_status", new QLabel);
    status_->setWordWrap(true);
    column->addWidget(status_);

    list_ = enrolled(registry_, "scan_list", new QTreeWidget);
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setHeaderLabels({QStringLiteral("ID"), field_name("type", lang_),
                            field_name("min", lang_), field_name("max", lang_),
                            field_name("temperature", lang_)});
    list_->header()->setStretchLastSection(true);
    list_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    list_->setMinimumHeight(160);
    column->addWidget(list_, 1);

    auto *buttons = new QHBoxLayout;
    use_ = enrolled(registry_, "scan_use", new QPushButton(say("scan_use")));
    close_ = enrolled(registry_, "scan_close", new QPushButton(say("scan_close")));
    buttons->addStretch(1);
    buttons->addWidget(use_);
    buttons->addWidget(close_);
    column->addLayout(buttons);

    connect(start_, &QPushButton::clicked, this, &ScanDialog::start);
    connect(cancel_button_, &QPushButton::clicked, this, &ScanDialog::cancel);
    connect(use_, &QPushButton::clicked, this, &ScanDialog::use_chosen);
    connect(close_, &QPushButton::clicked, this, &QDialog::reject);
    connect(list_, &QTreeWidget::itemDoubleClicked, this, &ScanDialog::use_chosen);
    // Rows can be selected while the scan still adds to them, but Use stays disabled until the
    // thread is joined.
    connect(list_, &QTreeWidget::itemSelectionChanged, this,
            [this] { use_->setEnabled(!scanning() && !list_->selectedItems().isEmpty()); });
    // Comes after all the widgets are made, since it reaches into the buttons, the boxes and the
    // list.
    set_scanning(false);
    resize(sizeHint().expandedTo(QSize(560, 360)));
}

ScanDialog::~ScanDialog() {
    // The job uses this dialog's members, so they may go only after the join, and destroying a
    // joinable std::thread would end the program. The flag and the close come first to keep that
    // join short. The window's link is never in `own_`, so it stays open.
    cancel_ = true;
    // Its waits end at once; the exchange on the wire ends within its timeout.
    if (own_)
        own_->close();
    if (thread_.joinable())
        thread_.join();
}

QString ScanDialog::say(const char *key) const {
    return catalogue_text(lang_, QLatin1String(key));
}

// Sets the widgets only; whether a scan runs is read from the thread itself.
void ScanDialog::set_scanning(bool on) {
    start_->setEnabled(!on);
    from_->setEnabled(!on);
    to_->setEnabled(!on);
    cancel_button_->setEnabled(on);
    use_->setEnabled(!on && !list_->selectedItems().isEmpty());
}

void ScanDialog::start() {
    if (scanning())
        return;
    list_->clear();
    ScanPlan plan;
    // Both ends are asked: 3 to 5 gives 3, 4 and 5, and equal ends give one ID.
    for (int id = from_->value(); id <= to_->value(); ++id)
        plan.ids.push_back(id);
    const auto read = plan_read(config_);
    if (read.error) {
        status_->setText(fill(say("scan_failed"), refusal_text(*read.error, lang_)));
        return;
    }
    plan.read = *read.value;
    std::shared_ptr<Session> link = line_.open;
    if (!link) {
        auto made = Session::make(config_, line_.target, line_.tap, line_.adapters);
        if (made.error) {
            const auto *refusal = std::get_if<Refusal>(&*made.error);
            status_->setText(fill(say("bad_config"),
                                  refusal
                                      ? QString::fromStdString(config_issue_text(*refusal->issue))
                                      : link_error_text(std::get<LinkError>(*made.error), lang_)));
            return;
        }
        // Kept here besides the job's own copy so that done() and the destructor can close the
        // session from the GUI thread.
        own_ = *made.value;
        link = own_;
    }
    // Cleared before the thread starts, or an earlier Cancel would stop this scan too.
    cancel_ = false;
    progress_->setRange(0, int(plan.ids.size()));
    progress_->setValue(0);
    status_->setText(line_.open ? QString()
                                : fill(say("opening"), QString::fromStdString(line_.target.port)));
    set_scanning(true);
    const bool own = !line_.open;
    const QString port = QString::fromStdString(line_.target.port);
    // The job's captures are its own: the session (shared with the window's, or the dialog's),
    // the plan by value; the configuration is the dialog's, which outlives the thread.
    auto job = [this, link, own, plan, port] {
        if (own) {
            if (const auto opened = link->open(); opened.error) {
                post([&](News &n) {
                    n.failed = connect_failure_text(port, opened.error, lang_);
                    // An empty report goes along because take_news() ends a scan only on a report;
                    // without it the thread would never be joined there.
                    n.report = ScanReport{};
                });
                return;
            }
        }
        ScanReport report = scan_bus(*link, plan, config_, cancel_, [this](const ScanStep &s) {
            post([&](News &n) {
                if (s.found)
                    n.found.push_back(*s.found);
                // Finds pile up but only the latest step is kept, so several steps between two
                // looks of the GUI thread lose no row.
                n.step = s;
                n.step->found = nullptr;
            });
        });
        // The dialog's own session goes as the scan ends: nothing is kept open past it.
        if (own)
            link->close();
        report.found.clear(); // told one by one already
        post([&](News &n) { n.report = std::move(report); });
    };
    try {
        thread_ = std::thread(std::move(job));
    } catch (const std::system_error &) {
        // No thread was started, so scanning() is already false and no report will come: the
        // session and the widgets are put back here.
        own_.reset();
        set_scanning(false);
        status_->setText(fill(say("scan_failed"), QStringLiteral("no thread")));
    }
}

// `add` runs under the lock and before this returns, so it may capture the caller's locals by
// reference, but it must not call post() itself.
void ScanDialog::post(const std::function<void(News &)> &add) {
    {
        const std::lock_guard<std::mutex> guard(lock_);
        add(news_);
    }
    QMetaObject::invokeMethod(
        this, [this] { take_news(); }, Qt::QueuedConnection);
}

void ScanDialog::take_news() {
    News news;
    {
        const std::lock_guard<std::mutex> guard(lock_);
        // Takes everything at once, so the lock is not held while rows are built. If two posts
        // came before the first call, that call takes both and the second finds nothing to do.
        std::swap(news, news_);
    }
    // Rows go in before the step is worded, as its text counts them.
    for (const ScanFound &f : news.found)
        add_row(f);
    if (news.step) {
        const ScanStep &s = *news.step;
        progress_->setValue(int(s.done));
        status_->setText(
            fill_all(say("scan_step"), {QString::number(s.id), number(s.done), number(s.count),
                                        QString::number(list_->topLevelItemCount())}));
    }
    if (!news.report)
        return;
    // The thread has told its last: it ends now, if it has not already.
    thread_.join();
    own_.reset();
    set_scanning(false);
    const ScanReport &r = *news.report;
    const QStringList figures{QString::number(list_->topLevelItemCount()), number(r.asked)};
    // The order matters: when the port could not be opened the report is empty, and would
    // otherwise read as a scan that found nothing.
    if (news.failed)
        status_->setText(*news.failed);
    else if (r.line_failure)
        status_->setText(fill(say("scan_failed"), link_error_text(*r.line_failure, lang_)));
    else if (r.stopped)
        status_->setText(fill_all(say("scan_cancelled"), figures));
    else if (list_->topLevelItemCount() == 0)
        status_->setText(fill(say("scan_none"), number(r.asked)));
    else
        status_->setText(fill_all(say("scan_summary"), figures));
    // Selecting the first row fires the selection handler, which enables Use now that the thread
    // is joined. A row already selected during the scan is kept.
    if (list_->topLevelItemCount() > 0 && list_->selectedItems().isEmpty())
        list_->setCurrentItem(list_->topLevelItem(0));
    emit scan_ended();
    if (delete_when_ended_)
        deleteLater();
}

// An ID that answered but could not be read still gets a row, with the reason in the type column;
// `failure` must be set whenever `shown` is not. A type without a name is shown by its code.
void ScanDialog::add_row(const ScanFound &f) {
    QStringList cells{QString::number(f.id)};
    if (f.shown) {
        const Shown &s = *f.shown;
        cells << (s.type_name ? QString::fromStdString(*s.type_name) : QString::number(s.type_code))
              << QString::number(s.min, 'f', 1) << QString::number(s.max, 'f', 1)
              << QString::fromStdString(s.temperature);
    } else {
        cells << fill(say("scan_unread"), link_error_text(*f.failure, lang_));
    }
    auto *item = new QTreeWidgetItem(cells);
    item->setData(0, Qt::UserRole, f.id);
    list_->addTopLevelItem(item);
}

void ScanDialog::use_chosen() {
    const auto items = list_->selectedItems();
    // A double click arrives here too, even while the Use button is disabled.
    if (scanning() || items.isEmpty())
        return;
    emit chosen(items.front()->data(0, Qt::UserRole).toInt());
    accept();
}

void ScanDialog::cancel() {
    // Only raises the flag; the widgets change when the scan's report arrives.
    cancel_ = true;
}

// Accepting, rejecting and closing the dialog all pass through here. It deletes itself either way,
// so it must be created with new.
void ScanDialog::done(int result) {
    QDialog::done(result);
    if (!scanning()) {
        deleteLater();
        return;
    }
    cancel_ = true;
    if (own_)
        own_->close();
    delete_when_ended_ = true;
}

void MainWindow::scan_ids() {
    // One at a time: a dialog closed during its scan goes once that scan has ended.
    if (scan_dialog)
        return;
    const QString port = controls.com_port->currentText();
    if (port.isEmpty()) {
        notify(say("need_port"), true);
        return;
    }
    ScanLine line;
    line.target = {port.toStdString(), controls.com_baud->currentText().toInt(),
                   preselected_slave(config)};
    // On another port, or with no link open, `open` stays null and the dialog makes a session from
    // `target`.
    if (link_open() && client_port == port)
        line.open = client;
    line.tap = link_tap();
    line.adapters = adapter_sources;
    scan_dialog = new ScanDialog(config, std::move(line), lang, this);
    connect(scan_dialog, &ScanDialog::chosen, this,
            [this](int id) { controls.spn_slave->setValue(id); });
    // Returns at once, so the choice comes back through the signal and not as a result.
    scan_dialog->open();
}
