// The window's saves on record and the monitor's History tab: saves made through the real slave
// on a pseudo-terminal, recorded in SQLite files of the test's own; the tab's filters, its CSV
// export and certificate; and the same history read and written by korvel-cli.

#include "drawn_tone.h"
#include "slave_fixture.h"
#include "window_fixture.h"

#include "app/startup.h"
#include "base/text.h"
#include "cli_run.h"
#include "record/history.h"
#include "record/stamp.h"
#include "texts/catalogue.h"
#include "texts/failure_texts.h"
#include "texts/record_texts.h"
#include "window/history_keeper.h"
#include "window/history_tab.h"
#include "window/user_settings.h"
#include "window/widgets.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace {

QString text_of(MainWindow &w, const char *key) {
    return w.ui().get<QLabel>(key)->text();
}

QString t(const QString &lang, const char *key) {
    return catalogue_text(lang, QLatin1String(key));
}

QByteArray file_bytes(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The records of the history at `url`, newest first, read by a History of the test's own.
std::vector<StoredRecord> records_at(const std::string &url, int limit = 100000) {
    auto opened = History::open(url);
    if (!opened.ok())
        qFatal("the history %s does not open: %s", url.c_str(), describe(*opened.error).c_str());
    HistoryFilter f;
    f.limit = limit;
    auto listed = (*opened.value)->list(f);
    if (!listed.ok())
        qFatal("the history %s does not list: %s", url.c_str(), describe(*listed.error).c_str());
    return *listed.value;
}

// A record as another program would have made it, for the tab to list.
SaveRecord made_record(const QString &technician, const QString &tag, int id, const QString &port,
                       std::int64_t utc_ms, Verdict verdict) {
    SaveRecord r = stamped_record();
    r.utc_ms = utc_ms;
    r.technician = technician.toStdString();
    r.tag = tag.toStdString();
    r.port = port.toStdString();
    r.baud = 9600;
    r.device_id = id;
    r.found = FoundSetting{{3, std::string("TC K"), -20.0, 1372.0}, 25.37};
    r.asked = {0, std::string("Pt100"), -12.5, 100.0};
    r.verdict = verdict;
    if (verdict == Verdict::mismatch) {
        r.left = SensorSetting{0, std::string("Pt100"), -12.5, 90.0};
        r.differences = {{"max", 100.0, 90.0}};
    } else if (verdict == Verdict::verified) {
        r.left = r.asked;
    } else {
        r.failure = "the save failed: no answer in time";
    }
    return r;
}

// Noon of the day `days` from today, on this computer's clock.
std::int64_t noon(int days) {
    return QDateTime(QDate::currentDate().addDays(days), QTime(12, 0)).toMSecsSinceEpoch();
}

// The immutable flag, which keeps even root from writing a file (where chmod does not): set for
// the guard's life.
class Immutable {
  public:
    explicit Immutable(const QString &path) : path_(QFile::encodeName(path)) { ok_ = set(true); }
    ~Immutable() {
        if (ok_)
            set(false);
    }
    bool ok() const { return ok_; }

  private:
    bool set(bool on) {
        const int fd = ::open(path_.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        int flags = 0;
        bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
            done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return done;
    }
    QByteArray path_;
    bool ok_ = false;
};

// A file the program may read and never write: mode 0444, and for root (whom no mode stops)
// the immutable flag too.
struct ReadOnlyFile {
    explicit ReadOnlyFile(const QString &path) : path_(path) {
        ::chmod(QFile::encodeName(path).constData(), 0444);
        if (geteuid() == 0)
            immutable_ = std::make_unique<Immutable>(path);
    }
    ~ReadOnlyFile() {
        immutable_.reset();
        ::chmod(QFile::encodeName(path_).constData(), 0644);
    }
    bool ok() const { return !immutable_ || immutable_->ok(); }

    QString path_;
    std::unique_ptr<Immutable> immutable_;
};

// Answers the next save dialog from inside its own loop: `path` typed as the name, then Save,
// and Yes when the dialog asks whether to replace a file that is there. What it offered is kept
// for the test to look at.
struct SaveDialogAnswer {
    QString title;
    QString offered;
    bool answered = false;
    bool replaced = false; // the dialog asked to replace the file, and was told yes
    QTimer timer;
    explicit SaveDialogAnswer(const QString &path) {
        QObject::connect(&timer, &QTimer::timeout, [this, path] {
            QWidget *modal = QApplication::activeModalWidget();
            if (auto *box = qobject_cast<QMessageBox *>(modal)) {
                if (QAbstractButton *yes = box->button(QMessageBox::Yes)) {
                    replaced = true;
                    yes->click();
                }
                return;
            }
            auto *dialog = qobject_cast<QFileDialog *>(modal);
            if (!dialog || answered)
                return;
            answered = true;
            title = dialog->windowTitle();
            offered = QFileInfo(dialog->selectedFiles().value(0)).fileName();
            if (auto *name = qobject_cast<QLineEdit *>(dialog->focusWidget()))
                name->setText(path);
            // QFileDialog's own accept, as its Save button; queued, so that this returns and the
            // timer can answer the question the dialog may ask in a loop of its own.
            QMetaObject::invokeMethod(
                dialog, [dialog] { static_cast<QDialog *>(dialog)->accept(); },
                Qt::QueuedConnection);
        });
        timer.start(20);
    }
};

// The records of a CSV text (RFC 4180: quoted fields may hold separators, doubled quotes and
// line breaks), read here on their own rather than by the code that writes them.
std::vector<std::vector<std::string>> csv_rows(const std::string &text, char separator) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == separator) {
            row.push_back(field);
            field.clear();
        } else if (c == '\n') {
            row.push_back(field);
            field.clear();
            rows.push_back(row);
            row.clear();
        } else if (c != '\r') {
            field += c;
        }
    }
    return rows;
}

// pdftotext's text of a PDF, empty when it cannot read one.
QString pdf_text(const QString &path) {
    QProcess p;
    p.start("pdftotext", {"-layout", path, "-"});
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return {};
    // The PDF's ligatures ("fi" in one glyph) as their letters; every run of spaces and line
    // breaks as one space.
    return QString::fromUtf8(p.readAllStandardOutput())
        .normalized(QString::NormalizationForm_KC)
        .simplified();
}

} // namespace

class TestWindowRecord : public QObject {
    Q_OBJECT
    SlaveFixture slave;
    QTemporaryDir dir;
    // The history of the test running now: a file of its own.
    std::string url;
    QString history_file;
    int test_number = 0;

    std::unique_ptr<MainWindow> window_on_slave(const QByteArray &config = TRANSMITTER_CONFIG) {
        auto w = make_window(config, {{slave.port(), "test slave"}});
        seams(*w).search_start->stop();
        return w;
    }

    // Connected, and the first read over (whatever it found).
    static bool connected(MainWindow &w) {
        return seams(w).open_link() && QTest::qWaitFor([&] { return !seams(w).busy; }, 10000) &&
               w.link_open();
    }

    // Saves the fields as the operator does, and waits for the save's job, its record included.
    static bool saved(MainWindow &w, const QString &type, double min, double max) {
        w.ui().get<QComboBox>("combo_type")->setCurrentText(type);
        w.ui().get<QDoubleSpinBox>("spn_min")->setValue(min);
        w.ui().get<QDoubleSpinBox>("spn_max")->setValue(max);
        w.ui().get<QPushButton>("btn_save")->click();
        return seams(w).saving() && QTest::qWaitFor([&] { return !seams(w).saving(); }, 20000);
    }

    // The monitor opened by its button, on its History tab, with the tab's first listing over.
    static HistoryTab &history_tab(MainWindow &w) {
        w.ui().get<QPushButton>("btn_monitor")->click();
        MonitorWindow *monitor = seams(w).monitor.data();
        auto *tab = monitor->findChild<HistoryTab *>();
        if (!tab)
            qFatal("the monitor has no History tab");
        seams(w).tabs().setCurrentWidget(tab);
        if (!settled(*tab))
            qFatal("the History tab's first listing did not end");
        return *tab;
    }

    static bool settled(HistoryTab &tab) {
        return QTest::qWaitFor([&] { return !tab.working(); }, 20000);
    }

    static bool refreshed(HistoryTab &tab) {
        tab.ui().get<QPushButton>("hist_refresh")->click();
        return settled(tab);
    }

    static QTableWidget &list(HistoryTab &tab) { return *tab.ui().get<QTableWidget>("hist_list"); }

    // The column whose title is the catalogue's `key` in `lang`.
    static int column(HistoryTab &tab, const char *key, const QString &lang = "pt") {
        QTableWidget &l = list(tab);
        for (int c = 0; c < l.columnCount(); ++c)
            if (l.horizontalHeaderItem(c)->text() == t(lang, key))
                return c;
        qFatal("no column %s", key);
    }

    static QString cell(HistoryTab &tab, int row, const char *key, const QString &lang = "pt") {
        const QTableWidgetItem *item = list(tab).item(row, column(tab, key, lang));
        return item ? item->text() : QString();
    }

    // What the tab's columns show of a record, as the record texts word it.
    static QString found_shown(const SaveRecord &r, const QString &lang) {
        if (!r.found)
            return t(lang, "rec_not_read");
        return setting_text(r.found->setting, lang) + ", " + record_number(*r.found->temperature) +
               QString::fromUtf8(" °C");
    }

  private slots:
    void initTestCase() {
        const QString missing = SlaveFixture::missing();
        if (!missing.isEmpty())
            QFAIL(qPrintable(missing));
        QVERIFY(dir.isValid());
        // Where a server's records wait (the program's data folder): one of the test's own.
        qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath("data")));
    }
    void init() {
        QVERIFY2(slave.start(transmitter_slave()), qPrintable(slave.error()));
        history_file = dir.filePath(QString("history-%1.sqlite").arg(++test_number));
        url = ("sqlite:" + history_file).toStdString();
        use_history_url(url);
        remember_technician({});
        remember_tag({});
    }
    void cleanup() {
        slave.stop();
        remove_config();
    }

    // A save through the window: recorded with what the link read before it as found, what was
    // asked, the read-back as left, and who and what it was for as typed in the History tab;
    // and listed there, newest first.
    void a_window_save_is_on_record() {
        auto w = window_on_slave();
        HistoryTab &tab = history_tab(*w);
        QCOMPARE(list(tab).rowCount(), 0);
        QCOMPARE(tab.ui().get<QLabel>("hist_count")->text(), fill(t("pt", "hist_count"), "0"));
        QTest::keyClicks(tab.ui().get<QLineEdit>("hist_technician"), "Ana Souza");
        QTest::keyClicks(tab.ui().get<QLineEdit>("hist_next_tag"), "TT-101");
        // Kept for the next runs too.
        QCOMPARE(remembered_technician(), QString("Ana Souza"));
        QCOMPARE(remembered_tag(), QString("TT-101"));

        QVERIFY(connected(*w));
        QVERIFY(saved(*w, "Pt100", -12.5, 100.0));
        QCOMPARE(text_of(*w, "status"), t("pt", "saved"));

        const auto kept = records_at(url);
        QCOMPARE(int(kept.size()), 1);
        const SaveRecord &r = kept[0].record;
        QCOMPARE(r.program, std::string(APP_NAME)); // the window's own name
        QCOMPARE(r.technician, std::string("Ana Souza"));
        QCOMPARE(r.tag, std::string("TT-101"));
        QCOMPARE(r.port, slave.port().toStdString());
        QCOMPARE(r.baud,
                 std::optional<int>(w->ui().get<QComboBox>("com_baud")->currentText().toInt()));
        QCOMPARE(r.device_id, 1);
        // As the slave held it (transmitter_fixture.h), read when the window connected.
        QVERIFY(r.found);
        QCOMPARE(r.found->setting, (SensorSetting{3, std::string("TC K"), -20.0, 1372.0}));
        QCOMPARE(r.found->temperature, std::optional<double>(25.37));
        QCOMPARE(r.asked, (SensorSetting{0, std::string("Pt100"), -12.5, 100.0}));
        QCOMPARE(r.left, std::optional<SensorSetting>(r.asked));
        QCOMPARE(r.verdict, Verdict::verified);
        QVERIFY(r.differences.empty() && r.failure.empty());

        // The tab, open meanwhile, lists it by itself.
        QVERIFY(settled(tab));
        QCOMPARE(list(tab).rowCount(), 1);
        QCOMPARE(cell(tab, 0, "rec_when"), local_time_text(r));
        QCOMPARE(cell(tab, 0, "rec_tag"), QString("TT-101"));
        QCOMPARE(cell(tab, 0, "rec_technician"), QString("Ana Souza"));
        QCOMPARE(cell(tab, 0, "rec_port"), slave.port());
        QCOMPARE(cell(tab, 0, "rec_id"), QString("1"));
        QCOMPARE(cell(tab, 0, "rec_found"), QString::fromUtf8("TC K, -20.0 a 1372.0, 25.37 °C"));
        QCOMPARE(cell(tab, 0, "rec_left"), QString("Pt100, -12.5 a 100.0"));
        QCOMPARE(cell(tab, 0, "rec_verdict"), t("pt", "rec_verified"));
        QCOMPARE(tab.ui().get<QLabel>("hist_count")->text(), fill(t("pt", "hist_count"), "1"));

        // The next save is listed above it, its as found the first one's read-back.
        QVERIFY(saved(*w, "TC J", 0.0, 500.0));
        QVERIFY(settled(tab));
        QCOMPARE(list(tab).rowCount(), 2);
        QCOMPARE(cell(tab, 0, "rec_found"), QString::fromUtf8("Pt100, -12.5 a 100.0, 25.37 °C"));
        QCOMPARE(cell(tab, 0, "rec_left"), QString("TC J, 0.0 a 500.0"));
        QCOMPARE(cell(tab, 1, "rec_left"), QString("Pt100, -12.5 a 100.0"));
    }

    // A transmitter that keeps another value than the one written (the slave clamps the
    // maximum): the record's verdict is a mismatch naming the field, as left what it holds.
    void a_clamped_save_is_a_mismatch() {
        slave.stop();
        SlaveOptions o = transmitter_slave();
        o.clamp[2] = 10000; // 1000.0 at the maximum's scale of 10
        QVERIFY(slave.start(o));
        auto w = window_on_slave();
        QVERIFY(connected(*w));
        QVERIFY(saved(*w, "TC K", 0.0, 1200.0));
        QCOMPARE(text_of(*w, "status"),
                 fill_all(t("pt", "save_mismatch"), {field_name("max", "pt"), "1000.0", "1200.0"}));

        const auto kept = records_at(url);
        QCOMPARE(int(kept.size()), 1);
        const SaveRecord &r = kept[0].record;
        QCOMPARE(r.verdict, Verdict::mismatch);
        QCOMPARE(r.differences, (std::vector<Difference>{{"max", 1200.0, 1000.0}}));
        QCOMPARE(r.left,
                 std::optional<SensorSetting>(SensorSetting{3, std::string("TC K"), 0.0, 1000.0}));

        HistoryTab &tab = history_tab(*w);
        QCOMPARE(list(tab).rowCount(), 1);
        QCOMPARE(cell(tab, 0, "rec_verdict"), verdict_line(r, "pt"));
        QVERIFY(cell(tab, 0, "rec_verdict").startsWith(t("pt", "rec_mismatch") + ": "));
        QCOMPARE(cell(tab, 0, "rec_left"), QString("TC K, 0.0 a 1000.0"));
        // Drawn in red, as the operator sees it.
        QTableWidgetItem *verdict = list(tab).item(0, column(tab, "rec_verdict"));
        list(tab).scrollToItem(verdict);
        QCOMPARE(drawn_tone(list(tab).viewport(), list(tab).visualItemRect(verdict)), Tone::error);
    }

    // A history that takes no record: the save goes through (the transmitter is written), its
    // outcome is told, and then, plainly, that the change was not recorded and why, on the
    // status line and the message bar.
    void an_unwritable_history_is_told_data() {
        QTest::addColumn<QString>("why");
        QTest::newRow("read-only file") << "read_only";
        QTest::newRow("from a newer program") << "newer_schema";
    }
    void an_unwritable_history_is_told() {
        QFETCH(QString, why);
        {
            auto history = History::open(url);
            QVERIFY(history.ok());
            QVERIFY((*history.value)
                        ->append(made_record("X", "T", 1, "p", noon(0), Verdict::verified))
                        .ok());
        }
        if (why == "newer_schema") {
            const QString name = "newer";
            {
                QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name);
                db.setDatabaseName(history_file);
                QVERIFY(db.open());
                QVERIFY(QSqlQuery(db).exec("UPDATE schema_version SET version = 99"));
                db.close();
            }
            QSqlDatabase::removeDatabase(name);
        }
        std::unique_ptr<ReadOnlyFile> read_only;
        if (why == "read_only") {
            read_only = std::make_unique<ReadOnlyFile>(history_file);
            QVERIFY2(read_only->ok(),
                     "the file cannot be made read-only for root (no immutable flag)");
        }
        // What the history itself answers an append now.
        std::optional<HistoryError> refused;
        {
            auto history = History::open(url);
            QVERIFY(history.ok());
            const auto appended =
                (*history.value)->append(made_record("Y", "T", 1, "p", noon(0), Verdict::verified));
            QVERIFY(!appended.ok());
            refused = *appended.error;
            QCOMPARE(QString(fault_key(refused->fault)), why);
        }

        auto w = window_on_slave();
        QVERIFY(connected(*w));
        const int before = slave.requests().size();
        QVERIFY(saved(*w, "Pt100", -12.5, 100.0));
        const QString told = t("pt", "saved") + "\n" + not_recorded_text(*refused, url, "pt");
        QCOMPARE(text_of(*w, "status"), told);
        QCOMPARE(drawn_tone(w->ui().get<QLabel>("status")), Tone::error);
        QVERIFY(w->ui().get<QLabel>("msg_bar")->isVisibleTo(w.get()));
        QCOMPARE(text_of(*w, "msg_bar"), breakable(told));
        QCOMPARE(drawn_tone(w->ui().get<QLabel>("msg_bar")), Tone::error);
        // The transmitter was written all the same: the three writes, the read-back.
        const auto log = slave.requests().mid(before);
        QCOMPARE(log.size(), 6);
        QCOMPARE(log[0].function, 16);
        QCOMPARE(log[0].values, QList<int>({0}));
        QCOMPARE(log[1].values, QList<int>({65411}));
        QCOMPARE(log[2].values, QList<int>({1000}));
        read_only.reset();
        QCOMPARE(int(records_at(url).size()), 1);

        // Worded again in the language the operator switches to.
        w->apply_language("en");
        QCOMPARE(text_of(*w, "status"),
                 t("en", "saved") + "\n" + not_recorded_text(*refused, url, "en"));
    }

    // The save's outcome is never held up by its record: another program holds the history's
    // write lock, the status line says the save is done while the record still waits, and the
    // record is written once the lock goes.
    void the_outcome_is_told_before_the_record() {
        QVERIFY(History::open(url).ok());
        auto w = window_on_slave();
        QVERIFY(connected(*w));
        const QString name = "holder";
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name);
            db.setDatabaseName(history_file);
            QVERIFY(db.open());
            QVERIFY(QSqlQuery(db).exec("BEGIN IMMEDIATE"));
            w->ui().get<QComboBox>("combo_type")->setCurrentText("TC J");
            w->ui().get<QPushButton>("btn_save")->click();
            QTRY_COMPARE_WITH_TIMEOUT(text_of(*w, "status"), t("pt", "saved"), 10000);
            QVERIFY2(seams(*w).saving(), "the record was written under another writer's lock");
            QVERIFY(QSqlQuery(db).exec("ROLLBACK"));
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
        QVERIFY(QTest::qWaitFor([&] { return !seams(*w).saving(); }, 20000));
        QCOMPARE(text_of(*w, "status"), t("pt", "saved"));
        const auto kept = records_at(url);
        QCOMPARE(int(kept.size()), 1);
        QCOMPARE(kept[0].record.verdict, Verdict::verified);
    }

    // No read succeeded on the link before the save (the configuration names no temperature
    // register, so the window never reads): nothing is recorded as found, and the tab says so.
    void no_read_no_as_found() {
        auto w = window_on_slave(
            R"({"registers": {"sensor_type": 0, "min_value": 1, "max_value": 2},
                "sensor_types": {"Pt100": 0, "TC J": 2, "TC K": 3}, "timeout": 0.2,
                "min_scale": 10, "max_scale": 10})");
        QVERIFY(connected(*w));
        QCOMPARE(slave.requests().size(), 0);
        QVERIFY(saved(*w, "TC J", 0.0, 500.0));
        const auto kept = records_at(url);
        QCOMPARE(int(kept.size()), 1);
        QVERIFY(!kept[0].record.found);
        QCOMPARE(kept[0].record.verdict, Verdict::verified);
        HistoryTab &tab = history_tab(*w);
        QCOMPARE(cell(tab, 0, "rec_found"), t("pt", "rec_not_read"));
    }

    // A server that cannot be reached: the record waits in the local file, and the operator is
    // told where, after the save's outcome.
    void an_unreachable_server_keeps_the_record_locally() {
        // Nothing listens on port 1 of this computer.
        url = "postgresql://korvel@127.0.0.1:1/history";
        use_history_url(url);
        auto w = window_on_slave();
        QVERIFY(connected(*w));
        QVERIFY(saved(*w, "TC J", 0.0, 500.0));
        auto history = History::open(url);
        QVERIFY(history.ok());
        QVERIFY((*history.value)->server_error());
        const auto waiting = (*history.value)->pending();
        QVERIFY(waiting.ok());
        QCOMPARE(int(waiting.value->size()), 1);
        Appended a;
        a.place = Place::local_pending;
        a.seq = waiting.value->front().seq;
        a.uid = waiting.value->front().uid;
        a.server_error = (*history.value)->server_error();
        QCOMPARE(text_of(*w, "status"),
                 t("pt", "saved") + "\n" +
                     recorded_text(a, (*history.value)->location(), {}, "pt"));
        QVERIFY(text_of(*w, "status").contains(QString::fromStdString(default_local_path())));
    }

    // The filters: each narrows the list to the records it names, newest first.
    void filters_data() {
        QTest::addColumn<QString>("tag");
        QTest::addColumn<int>("id"); // 0: any
        QTest::addColumn<QString>("port");
        QTest::addColumn<int>("from");           // days from today; 1: none
        QTest::addColumn<int>("to");             // days from today; 1: none
        QTest::addColumn<int>("verdict");        // -1: any
        QTest::addColumn<QStringList>("listed"); // their technicians, as listed
        QTest::newRow("none") << "" << 0 << "" << 1 << 1 << -1
                              << QStringList{"T6", "T5", "T4", "T3", "T2", "T1"};
        QTest::newRow("tag") << "TT-1" << 0 << "" << 1 << 1 << -1 << QStringList{"T4", "T1"};
        QTest::newRow("ID") << "" << 7 << "" << 1 << 1 << -1 << QStringList{"T5", "T3"};
        QTest::newRow("port") << "" << 0 << "tcp://10.0.0.5:502" << 1 << 1 << -1
                              << QStringList{"T6", "T3"};
        QTest::newRow("from") << "" << 0 << "" << -5 << 1 << -1 << QStringList{"T6", "T5", "T4"};
        QTest::newRow("to, its whole day")
            << "" << 0 << "" << 1 << -5 << -1 << QStringList{"T4", "T3", "T2", "T1"};
        QTest::newRow("from and to") << "" << 0 << "" << -10 << -5 << -1 << QStringList{"T4", "T3"};
        QTest::newRow("verdict") << "" << 0 << "" << 1 << 1 << int(Verdict::mismatch)
                                 << QStringList{"T5", "T2"};
        QTest::newRow("tag and verdict")
            << "TT-1" << 0 << "" << 1 << 1 << int(Verdict::failed) << QStringList{"T4"};
        QTest::newRow("nothing matches") << "TT-9" << 0 << "" << 1 << 1 << -1 << QStringList{};
    }
    void filters() {
        QFETCH(QString, tag);
        QFETCH(int, id);
        QFETCH(QString, port);
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(int, verdict);
        QFETCH(QStringList, listed);
        {
            auto history = History::open(url);
            QVERIFY(history.ok());
            const QString serial = "/dev/ttyUSB0", gateway = "tcp://10.0.0.5:502";
            for (const SaveRecord &r :
                 {made_record("T1", "TT-1", 1, serial, noon(-20), Verdict::verified),
                  made_record("T2", "TT-2", 1, serial, noon(-15), Verdict::mismatch),
                  made_record("T3", "TT-2", 7, gateway, noon(-10), Verdict::verified),
                  made_record("T4", "TT-1", 1, serial, noon(-5), Verdict::failed),
                  made_record("T5", "TT-3", 7, serial, noon(-2), Verdict::mismatch),
                  made_record("T6", "TT-3", 1, gateway, noon(0), Verdict::verified)})
                QVERIFY((*history.value)->append(r).ok());
        }
        auto w = window_on_slave();
        HistoryTab &tab = history_tab(*w);
        QCOMPARE(list(tab).rowCount(), 6);
        tab.ui().get<QLineEdit>("hist_tag")->setText(tag);
        tab.ui().get<QSpinBox>("hist_id")->setValue(id);
        tab.ui().get<QLineEdit>("hist_port")->setText(port);
        tab.ui().get<QCheckBox>("hist_from_on")->setChecked(from <= 0);
        if (from <= 0)
            tab.ui().get<QDateEdit>("hist_from")->setDate(QDate::currentDate().addDays(from));
        tab.ui().get<QCheckBox>("hist_to_on")->setChecked(to <= 0);
        if (to <= 0)
            tab.ui().get<QDateEdit>("hist_to")->setDate(QDate::currentDate().addDays(to));
        auto *verdicts = tab.ui().get<QComboBox>("hist_verdict");
        verdicts->setCurrentIndex(verdicts->findData(verdict));
        QVERIFY(verdicts->currentIndex() >= 0);
        QVERIFY(refreshed(tab));
        QStringList shown;
        for (int row = 0; row < list(tab).rowCount(); ++row)
            shown << cell(tab, row, "rec_technician");
        QCOMPARE(shown, listed);
        QCOMPARE(tab.ui().get<QLabel>("hist_count")->text(),
                 fill(t("pt", "hist_count"), QString::number(listed.size())));
    }

    // More records match than the list shows: the newest LIST_LIMIT, and a note that says so;
    // the export takes every one.
    void the_list_shows_the_newest() {
        const int total = HistoryTab::LIST_LIMIT + 3;
        {
            auto history = History::open(url);
            QVERIFY(history.ok());
            for (int i = 1; i <= total; ++i)
                QVERIFY((*history.value)
                            ->append(made_record(QString("T%1").arg(i), "TT", 1, "/dev/ttyUSB0",
                                                 noon(0) + i, Verdict::verified))
                            .ok());
        }
        auto w = window_on_slave();
        HistoryTab &tab = history_tab(*w);
        QCOMPARE(list(tab).rowCount(), HistoryTab::LIST_LIMIT);
        QCOMPARE(cell(tab, 0, "rec_technician"), QString("T%1").arg(total));
        QCOMPARE(cell(tab, HistoryTab::LIST_LIMIT - 1, "rec_technician"), QString("T4"));
        QCOMPARE(tab.ui().get<QLabel>("hist_count")->text(),
                 fill(t("pt", "hist_count_capped"), QString::number(HistoryTab::LIST_LIMIT)));
        const QString path = dir.filePath("all.csv");
        SaveDialogAnswer answer(path);
        tab.ui().get<QPushButton>("hist_export")->click();
        QVERIFY(answer.answered);
        QVERIFY(settled(tab));
        QCOMPARE(int(csv_rows(file_bytes(path).toStdString(), ';').size()), 1 + total);
    }

    // The export: every record the filters take, in the operator's spreadsheet dialect, texts
    // that a spreadsheet would run as formulas made harmless; an existing file replaced whole.
    void csv_export_data() {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("separator");
        QTest::addColumn<QString>("minimum"); // the found minimum's cell
        QTest::newRow("pt") << "pt"
                            << ";"
                            << "-20,0";
        QTest::newRow("en") << "en"
                            << ","
                            << "-20.0";
        QTest::newRow("es") << "es"
                            << ";"
                            << "-20,0";
    }
    void csv_export() {
        QFETCH(QString, lang);
        QFETCH(QString, separator);
        QFETCH(QString, minimum);
        {
            auto history = History::open(url);
            QVERIFY(history.ok());
            QVERIFY((*history.value)
                        ->append(made_record("T1", "TT-1", 1, "/dev/ttyUSB0", noon(-1),
                                             Verdict::mismatch))
                        .ok());
            QVERIFY((*history.value)
                        ->append(made_record(QString::fromUtf8("João"), "=1+1", 2, "/dev/ttyUSB0",
                                             noon(0), Verdict::verified))
                        .ok());
        }
        auto w = window_on_slave();
        w->apply_language(lang);
        HistoryTab &tab = history_tab(*w);
        QCOMPARE(list(tab).rowCount(), 2);
        const QString path = dir.filePath(QString("export-%1.csv").arg(lang));
        {
            QFile earlier(path);
            QVERIFY(earlier.open(QIODevice::WriteOnly));
            earlier.write("an earlier export\n");
        }
        SaveDialogAnswer answer(path);
        tab.ui().get<QPushButton>("hist_export")->click();
        QVERIFY2(answer.answered, "no save dialog opened");
        // The file there is replaced only once the operator says so.
        QVERIFY(answer.replaced);
        QCOMPARE(answer.title, t(lang, "hist_export"));
        QVERIFY2(answer.offered.endsWith(".csv"), qPrintable(answer.offered));
        QVERIFY(settled(tab));
        QCOMPARE(tab.ui().get<QLabel>("hist_note")->text(),
                 fill_all(t(lang, "hist_exported"), {"2", path}));

        const std::string bytes = file_bytes(path).toStdString();
        QVERIFY(bytes.rfind(UTF8_BOM, 0) == 0);
        const char sep = separator.at(0).toLatin1();
        const auto csv = csv_rows(bytes.substr(3), sep);
        QCOMPARE(int(csv.size()), 3);
        const std::vector<std::string> &titles = csv[0];
        const auto at = [&](const QString &title) {
            const auto it = std::find(titles.begin(), titles.end(), title.toStdString());
            if (it == titles.end())
                qFatal("no column %s", qPrintable(title));
            return size_t(it - titles.begin());
        };
        const auto &newest = csv[1], &oldest = csv[2];
        QCOMPARE(titles.size(), newest.size());
        const auto kept = records_at(url);
        QCOMPARE(newest[at(t(lang, "rec_seq"))], std::to_string(kept[0].seq));
        QCOMPARE(newest[at(t(lang, "rec_when"))], local_time_text(kept[0].record).toStdString());
        QCOMPARE(newest[at(t(lang, "rec_technician"))], std::string("João"));
        // A tag a spreadsheet would compute is shown as typed.
        QCOMPARE(newest[at(t(lang, "rec_tag"))], std::string("'=1+1"));
        QCOMPARE(newest[at(t(lang, "rec_found") + ": " + field_name("min", lang))],
                 minimum.toStdString());
        QCOMPARE(newest[at(t(lang, "rec_verdict"))],
                 verdict_text(Verdict::verified, lang).toStdString());
        QCOMPARE(oldest[at(t(lang, "rec_verdict"))],
                 verdict_text(Verdict::mismatch, lang).toStdString());
        QCOMPARE(oldest[at(t(lang, "hist_detail"))],
                 verdict_detail(kept[1].record, lang).toStdString());
        QCOMPARE(oldest[at(t(lang, "cert_uid"))], kept[1].uid);

        // A history that cannot be read exports nothing, and the file stays as it was.
        QFile::remove(history_file);
        {
            QFile junk(history_file);
            QVERIFY(junk.open(QIODevice::WriteOnly));
            junk.write(QByteArray(8192, 'k'));
        }
        SaveDialogAnswer again(path);
        tab.ui().get<QPushButton>("hist_export")->click();
        QVERIFY(again.answered);
        QVERIFY(settled(tab));
        QCOMPARE(file_bytes(path).toStdString(), bytes);
        QCOMPARE(
            tab.ui().get<QLabel>("hist_note")->text(),
            fill(t(lang, "hist_list_failed"), history_error_text(*History::open(url).error, lang)));
        QCOMPARE(drawn_tone(tab.ui().get<QLabel>("hist_note")), Tone::error);
    }

    // The certificate of the chosen record, as a PDF in the operator's language.
    void certificate_data() {
        QTest::addColumn<QString>("lang");
        QTest::newRow("pt") << "pt";
        QTest::newRow("en") << "en";
        QTest::newRow("es") << "es";
    }
    void certificate() {
        QFETCH(QString, lang);
        auto w = window_on_slave();
        w->apply_language(lang);
        HistoryTab &tab = history_tab(*w);
        QTest::keyClicks(tab.ui().get<QLineEdit>("hist_technician"), "Ana Souza");
        QTest::keyClicks(tab.ui().get<QLineEdit>("hist_next_tag"), "TT-204");
        QVERIFY(connected(*w));
        QVERIFY(saved(*w, "Pt100", -12.5, 100.0));
        QVERIFY(settled(tab));
        QCOMPARE(list(tab).rowCount(), 1);
        auto *button = tab.ui().get<QPushButton>("hist_certificate");
        QCOMPARE(button->text(), t(lang, "hist_certificate"));
        QVERIFY2(!button->isEnabled(), "a certificate with no record chosen");
        list(tab).selectRow(0);
        QVERIFY(button->isEnabled());
        const QString path = dir.filePath(QString("certificate-%1.pdf").arg(lang));
        SaveDialogAnswer answer(path);
        button->click();
        QVERIFY2(answer.answered, "no save dialog opened");
        QCOMPARE(answer.title, button->text());
        QVERIFY2(answer.offered.endsWith(".pdf"), qPrintable(answer.offered));
        QVERIFY(settled(tab));
        QCOMPARE(tab.ui().get<QLabel>("hist_note")->text(), fill(t(lang, "hist_certified"), path));
        QVERIFY(file_bytes(path).startsWith("%PDF"));
        const QString text = pdf_text(path);
        QVERIFY2(!text.isEmpty(), "pdftotext (poppler-utils) read nothing");
        const SaveRecord r = records_at(url)[0].record;
        for (const QString &expected :
             {t(lang, "cert_title"), QString("Ana Souza"), QString("TT-204"), slave.port(),
              verdict_text(Verdict::verified, lang), QString("Pt100")})
            QVERIFY2(text.contains(expected, Qt::CaseInsensitive),
                     qPrintable(expected + " not in:\n" + text));
    }

    // korvel-cli and the window keep one history: a save made by korvel-cli on the same file is
    // listed in the window's tab, and the window's is in korvel-cli's history.
    void one_history_for_both_programs() {
        QDir cli_dir(dir.filePath(QString("cli-%1").arg(test_number)));
        QVERIFY(cli_dir.mkpath("."));
        {
            QFile config(cli_dir.filePath("config.json"));
            QVERIFY(config.open(QIODevice::WriteOnly));
            config.write(TRANSMITTER_CONFIG);
        }
        const QStringList common{"--config",  cli_dir.filePath("config.json"), "--lang", "en",
                                 "--history", QString::fromStdString(url)};
        const Run wrote = run_cli(QStringList{"write", "--port", slave.port(), "--type", "TC J",
                                              "--min", "-12.5", "--max", "100", "--technician",
                                              "Rui Lima", "--tag", "FROM-THE-CLI"} +
                                      common,
                                  cli_dir.path());
        QVERIFY2(wrote.exit == 0, qPrintable(wrote.out + wrote.err));

        auto w = window_on_slave();
        HistoryTab &tab = history_tab(*w);
        QCOMPARE(list(tab).rowCount(), 1);
        QCOMPARE(cell(tab, 0, "rec_tag"), QString("FROM-THE-CLI"));
        QCOMPARE(cell(tab, 0, "rec_technician"), QString("Rui Lima"));
        QCOMPARE(cell(tab, 0, "rec_port"), slave.port());
        QCOMPARE(cell(tab, 0, "rec_found"), QString::fromUtf8("TC K, -20.0 a 1372.0, 25.37 °C"));
        QCOMPARE(cell(tab, 0, "rec_left"), QString("TC J, -12.5 a 100.0"));
        QCOMPARE(cell(tab, 0, "rec_verdict"), t("pt", "rec_verified"));

        QTest::keyClicks(tab.ui().get<QLineEdit>("hist_next_tag"), "FROM-THE-WINDOW");
        QVERIFY(connected(*w));
        QVERIFY(saved(*w, "Pt100", 0.0, 200.0));
        const auto kept = records_at(url);
        QCOMPARE(int(kept.size()), 2);
        QCOMPARE(kept[0].record.tag, std::string("FROM-THE-WINDOW"));
        // The window found what korvel-cli left.
        QCOMPARE(kept[0].record.found->setting,
                 (SensorSetting{2, std::string("TC J"), -12.5, 100.0}));
        w.reset();

        const Run history = run_cli(QStringList{"history"} + common, cli_dir.path());
        QVERIFY2(history.exit == 0, qPrintable(history.out + history.err));
        QVERIFY2(history.out.contains("FROM-THE-WINDOW"), qPrintable(history.out));
        QVERIFY2(history.out.contains(QString::number(kept[0].seq)), qPrintable(history.out));
        const Run verify = run_cli(QStringList{"history", "verify"} + common, cli_dir.path());
        QVERIFY2(verify.exit == 0, qPrintable(verify.out + verify.err));
    }

    // --history URL and --history=URL at start-up, as korvel-cli takes them; without a value,
    // or with one that names no history, the window does not start.
    void start_options_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("history");  // the history taken; empty when none
        QTest::addColumn<QString>("refusal");  // empty when the window starts
        QTest::addColumn<QStringList>("left"); // what stays for QApplication
        const QString missing = fill(t("pt", "missing_value"), "--history");
        const QString bad =
            "--history: " + history_error_text(*parse_location("ftp://x").error, "pt");
        QTest::newRow("two words")
            << QStringList{"-style", "x", "--history", "sqlite:/tmp/h.sqlite"}
            << "sqlite:/tmp/h.sqlite"
            << "" << QStringList{"-style", "x"};
        QTest::newRow("one word") << QStringList{"--history=postgresql://k@h/db", "-platform", "y"}
                                  << "postgresql://k@h/db"
                                  << "" << QStringList{"-platform", "y"};
        QTest::newRow("the last stands")
            << QStringList{"--history", "sqlite:/a", "--history=sqlite:/b"} << "sqlite:/b"
            << "" << QStringList{};
        // A configuration file that is there: this program's own.
        QTest::newRow("with --config")
            << QStringList{"--config", QCoreApplication::applicationFilePath(), "--history",
                           "sqlite:/a"}
            << "sqlite:/a"
            << "" << QStringList{};
        QTest::newRow("no value") << QStringList{"--history"} << "" << missing << QStringList{};
        QTest::newRow("no history")
            << QStringList{"--history", "ftp://x"} << "ftp://x" << bad << QStringList{};
        QTest::newRow("after --") << QStringList{"--", "--history", "sqlite:/a"} << ""
                                  << "" << QStringList{"--", "--history", "sqlite:/a"};
    }
    void start_options() {
        QFETCH(QStringList, args);
        QFETCH(QString, history);
        QFETCH(QString, refusal);
        QFETCH(QStringList, left);
        std::vector<QByteArray> owned{"korvel-configurator"};
        for (const QString &a : args)
            owned.push_back(a.toUtf8());
        std::vector<char *> argv;
        for (QByteArray &a : owned)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int argc = int(owned.size());
        const StartOptions options = take_start_options(argc, argv.data());
        QCOMPARE(QString::fromStdString(options.history.value_or(std::string())), history);
        QCOMPARE(start_refusal(options, "pt"), refusal);
        QStringList kept;
        for (int i = 1; i < argc; ++i)
            kept << QString::fromUtf8(argv[size_t(i)]);
        QCOMPARE(kept, left);
    }

    // What the operator sees of the tab, in each language: nothing cut, every title whole. With
    // KORVEL_SCREENSHOTS set, the monitor is saved there.
    void the_tab_looks_whole_data() {
        QTest::addColumn<QString>("lang");
        QTest::newRow("pt") << "pt";
        QTest::newRow("en") << "en";
        QTest::newRow("es") << "es";
    }
    void the_tab_looks_whole() {
        QFETCH(QString, lang);
        const ProgramLook look;
        QVERIFY(look.ok());
        {
            auto history = History::open(url);
            QVERIFY(history.ok());
            // As on a bench: a USB adapter, and a gateway.
            const QString port = "/dev/ttyUSB0";
            for (const SaveRecord &r :
                 {made_record(QString::fromUtf8("João Pereira"), "TT-101", 1, port, noon(-3),
                              Verdict::verified),
                  made_record("Ana Souza", "FT-7", 7, "tcp://10.0.0.5:502", noon(-2),
                              Verdict::mismatch),
                  made_record("Ana Souza", "TT-102", 1, port, noon(-1), Verdict::failed)})
                QVERIFY((*history.value)->append(r).ok());
        }
        auto w = window_on_slave();
        w->apply_language(lang);
        HistoryTab &tab = history_tab(*w);
        QTest::keyClicks(tab.ui().get<QLineEdit>("hist_technician"), "Ana Souza");
        QTest::keyClicks(tab.ui().get<QLineEdit>("hist_next_tag"), "TT-101");
        list(tab).selectRow(0);
        MonitorWindow &monitor = *seams(*w).monitor;
        QCOMPARE(seams(*w).tabs().tabText(2), t(lang, "hist_tab"));
        const QString shots = qEnvironmentVariable("KORVEL_SCREENSHOTS");
        // As the screen lets it be (the test's screen is small: the monitor at its narrowest),
        // and at the size it opens with on a usual one.
        for (const bool narrowest : {true, false}) {
            if (!narrowest)
                monitor.resize(1360, 580);
            QTest::qWait(50);
            const QImage shot = monitor.grab().toImage();
            QVERIFY(!shot.isNull());
            if (!shots.isEmpty())
                QVERIFY(shot.save(shots + "/history-" + lang + (narrowest ? "-narrowest" : "") +
                                  ".png"));
        }
        monitor.resize(monitor.minimumSizeHint());
        QTest::qWait(50);
        // Every label and button as wide as its text asks, within the tab.
        for (QWidget *widget : tab.findChildren<QWidget *>()) {
            if (!widget->isVisible() ||
                !(qobject_cast<QLabel *>(widget) || qobject_cast<QAbstractButton *>(widget)))
                continue;
            const auto *label = qobject_cast<QLabel *>(widget);
            if (label && label->wordWrap())
                continue;
            QVERIFY2(widget->width() >= widget->minimumSizeHint().width(),
                     qPrintable(widget->objectName() + " cut: " +
                                (label ? label->text()
                                       : qobject_cast<QAbstractButton *>(widget)->text())));
            QVERIFY2(tab.rect().contains(QRect(widget->mapTo(&tab, QPoint(0, 0)), widget->size())),
                     qPrintable(widget->objectName() + " outside the tab"));
        }
        // No wider than the monitor's widest other tab: the monitor fits where it did.
        int widest = 0;
        for (int i = 0; i < seams(*w).tabs().count(); ++i)
            if (seams(*w).tabs().widget(i) != &tab)
                widest = std::max(widest, seams(*w).tabs().widget(i)->minimumSizeHint().width());
        QVERIFY2(tab.minimumSizeHint().width() <= widest,
                 qPrintable(QString("%1 > %2").arg(tab.minimumSizeHint().width()).arg(widest)));
        // The column titles whole.
        QTableWidget &l = list(tab);
        for (int c = 0; c < l.columnCount() - 1; ++c)
            QVERIFY2(l.columnWidth(c) >= l.horizontalHeader()->sectionSizeHint(c),
                     qPrintable(l.horizontalHeaderItem(c)->text()));
    }
};

QTEST_MAIN(TestWindowRecord)
#include "test_window_record.moc"
