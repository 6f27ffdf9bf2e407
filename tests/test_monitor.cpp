// The line monitor and the live temperature, driven as the technician drives them, against a
// real slave behind the faulty line.

#include "fault_line.h"
#include "slave_fixture.h"
#include "transmitter_fixture.h"
#include "window_fixture.h"

#include "device/session.h"
#include "texts/catalogue.h"
#include "texts/frame_texts.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDirIterator>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

// What these tests look at in the monitor beyond the window's seams: the note under its tabs,
// and an export to a path as the save dialog hands it over.
struct MonitorSeams {
    MonitorWindow &m;
    QLabel &note() const { return *m.note_; }
    TrendView &trend_view() const { return *m.trend_view_; }
    void export_frames(const QString &path) const {
        m.export_to(MonitorWindow::Export::frames, path);
    }
    void export_samples(const QString &path) const {
        m.export_to(MonitorWindow::Export::samples, path);
    }
    QPushButton &export_button(MonitorWindow::Export what) const {
        return what == MonitorWindow::Export::frames ? *m.export_ : *m.export_samples_;
    }
};

namespace {

QString text_of(MainWindow &w, const char *key) {
    return w.ui().get<QLabel>(key)->text();
}

QByteArray file_bytes(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

FrameRecord record(FrameKind kind, uint8_t tag) {
    FrameRecord r;
    r.time = std::chrono::system_clock::now();
    r.port = "/dev/ttyUSB0";
    r.kind = kind;
    r.bytes = {1, 3, 2, 0, tag};
    return r;
}

// A sample taken at `t`, its wall-clock time as far before the wall clock's now.
Sample sample_at(std::chrono::steady_clock::time_point t, std::optional<uint16_t> word,
                 std::string outcome = "ok") {
    using namespace std::chrono;
    const auto wall =
        system_clock::now() - duration_cast<system_clock::duration>(steady_clock::now() - t);
    return {t, word, std::move(outcome), wall};
}

void write_bytes(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// The file type at `path` itself, a link not followed.
mode_t type_of(const QString &path) {
    struct stat st;
    return lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & S_IFMT : 0;
}

QString failure_text(const QString &lang, const QString &path, const char *why) {
    return fill_all(catalogue_text(lang, "mon_export_failed"),
                    {path, catalogue_text(lang, QLatin1String(why))});
}

// Counts the paint events of the widget it watches.
struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject *, QEvent *e) override {
        if (e->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// The rightmost column holding the trend's line, or -1.
int line_end(const QImage &img) {
    for (int x = img.width() - 1; x >= 0; --x)
        for (int y = 0; y < img.height(); ++y) {
            const QColor c = img.pixelColor(x, y);
            if (std::abs(c.red() - 0x0B) < 24 && std::abs(c.green() - 0x5C) < 24 &&
                std::abs(c.blue() - 0xAD) < 24)
                return x;
        }
    return -1;
}

// The records of a CSV file, fields split as RFC 4180 says (a quoted field may hold a line
// break); written apart from the writer under test.
QList<QStringList> csv_records(QByteArray bytes) {
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes = bytes.mid(3);
    const QString text = QString::fromUtf8(bytes);
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted && c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
            field += '"';
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && c == ',') {
            row << field;
            field.clear();
        } else if (!quoted && c == '\n') {
            rows << (row << field);
            row.clear();
            field.clear();
        } else {
            field += c;
        }
    }
    return rows;
}

// Every name under `dir`, hidden ones too, as paths relative to it.
QStringList entries_in(const QString &dir) {
    QStringList names;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        names << QDir(dir).relativeFilePath(it.next());
    names.sort();
    return names;
}

std::vector<FrameKind> kinds_in(const FrameTable &t, int from = 0) {
    std::vector<FrameKind> k;
    for (int i = from; i < t.rowCount(); ++i)
        k.push_back(t.record(i).kind);
    return k;
}

// Pixels of `color` in the image, give or take the antialiasing.
int pixels_near(const QImage &img, QColor color) {
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            if (std::abs(c.red() - color.red()) < 24 && std::abs(c.green() - color.green()) < 24 &&
                std::abs(c.blue() - color.blue()) < 24)
                ++n;
        }
    return n;
}

// How many separate stretches of columns hold `color` (give or take the antialiasing).
int marks_of(const QImage &img, QColor color) {
    int marks = 0;
    bool in = false;
    for (int x = 0; x < img.width(); ++x) {
        bool here = false;
        for (int y = 0; y < img.height() && !here; ++y) {
            const QColor c = img.pixelColor(x, y);
            here = std::abs(c.red() - color.red()) < 24 &&
                   std::abs(c.green() - color.green()) < 24 &&
                   std::abs(c.blue() - color.blue()) < 24;
        }
        marks += here && !in ? 1 : 0;
        in = here;
    }
    return marks;
}

// An RTU frame's meaning ("ID 1 - ...") as the same unit and PDU read in a Modbus TCP frame
// of transaction `n`: the transaction after the ID.
QString with_transaction(const QString &rtu, int n, const QString &lang) {
    const int id_end = rtu.indexOf(" - ");
    return rtu.left(id_end) + ", " +
           fill(catalogue_text(lang, "m_transaction"), QString::number(n)) + rtu.mid(id_end);
}

// Whether every cell of the monitor's table but the meaning's (which ends in the table's edge,
// whole in its tooltip) shows whole in its column: empty when so, else the first one cut. The
// bytes only up to an RTU request's eight (longer ones are elided in their middle, the meaning
// reads them); a port's name is elided in its middle where it is longer than /dev/ttyUSB0.
QString first_cut_cell(const QTableView &view) {
    const QAbstractItemModel &model = *view.model();
    for (int row = 0; row < model.rowCount(); ++row) {
        for (int c = 0; c < int(FrameColumn::meaning); ++c) {
            const QString text = model.index(row, c).data().toString();
            if (view.isColumnHidden(c) || c == int(FrameColumn::port) ||
                (c == int(FrameColumn::bytes) && text.size() > 8 * 3 - 1))
                continue;
            const QModelIndex i = model.index(row, c);
            const QVariant font = i.data(Qt::FontRole);
            const QFontMetrics fm(font.isValid() ? font.value<QFont>() : view.font());
            // The margins a view leaves each side of a cell's text.
            if (fm.horizontalAdvance(text) + 8 > view.columnWidth(c))
                return QString("row %1, column %2: \"%3\" in %4 px")
                    .arg(row)
                    .arg(c)
                    .arg(text)
                    .arg(view.columnWidth(c));
        }
    }
    return {};
}

} // namespace

class TestMonitor : public QObject {
    Q_OBJECT
    SlaveFixture slave;
    std::unique_ptr<FaultLine> line;
    TcpSlaveFixture gateway;
    QTemporaryDir dir;

    // A window connected through a gateway on loopback with the transmitter behind it (a Modbus
    // TCP one, or a serial device server passing RTU frames), its monitor open, and the rows of
    // one read of its own: the gateway's log holds the requests of those rows last.
    std::unique_ptr<MainWindow> gateway_window(bool rtu_framer, int language = 0) {
        if (!gateway.start(transmitter_tcp_slave(rtu_framer)))
            qFatal("%s", qPrintable(gateway.error()));
        auto w = make_window(TRANSMITTER_CONFIG);
        seams(*w).search_start->stop();
        list_ports({{gateway.url(), "gateway"}});
        w->load_ports();
        w->ui().get<QComboBox>("combo_lang")->setCurrentIndex(language);
        w->toggle_connect();
        if (!QTest::qWaitFor([&] { return w->link_open() && !seams(*w).busy; }, 10000))
            qFatal("the window did not connect to %s", qPrintable(gateway.url()));
        seams(*w).poll_timer->stop();
        open_monitor(*w);
        seams(*w).clear().click();
        w->read_all();
        if (!QTest::qWaitFor([&] { return !seams(*w).busy; }, 10000))
            qFatal("the read through %s did not end", qPrintable(gateway.url()));
        seams(*w).pull();
        return w;
    }

    // A window on the slave behind the faulty line, connected, its watch and search stopped so
    // that the rows are the test's own.
    // `before`: what the test sets on the window before it connects.
    std::unique_ptr<MainWindow>
    connected_window(const QByteArray &config = TRANSMITTER_CONFIG,
                     const std::function<void(MainWindow &)> &before = nullptr) {
        line = std::make_unique<FaultLine>();
        if (!line->start(slave.port()))
            qFatal("%s", qPrintable(line->error()));
        auto w = make_window(config);
        seams(*w).search_start->stop();
        list_ports({{line->port(), "test line"}});
        w->load_ports();
        if (before)
            before(*w);
        w->toggle_connect();
        // The port opens on a worker, then the first read runs: both over before the test.
        if (!QTest::qWaitFor([&] { return w->link_open() && !seams(*w).busy; }, 10000))
            qFatal("the window did not connect");
        seams(*w).poll_timer->stop();
        return w;
    }

    MonitorWindow &open_monitor(MainWindow &w) {
        w.ui().get<QPushButton>("btn_monitor")->click();
        return *seams(w).monitor;
    }

    // A window with no link, its monitor open on `frames` rows of the test's own and a trend
    // of `samples` seconds.
    std::unique_ptr<MainWindow> monitor_with(int frames, int samples) {
        auto w = make_window(TRANSMITTER_CONFIG);
        seams(*w).search_start->stop();
        open_monitor(*w);
        FrameLog &log = *seams(*w).frames;
        log.clear();
        seams(*w).pull();
        seams(*w).table().clear();
        for (int i = 0; i < frames; ++i)
            log.add(record(i % 2 ? FrameKind::answer : FrameKind::request, uint8_t(i)));
        seams(*w).pull();
        Trend &trend = seams(*w).trend;
        trend.clear();
        const auto start = std::chrono::steady_clock::now() - std::chrono::seconds(samples);
        for (int i = 0; i < samples; ++i)
            trend.add(sample_at(start + std::chrono::seconds(i), uint16_t(2500 + i % 50)));
        return w;
    }

  private slots:
    void initTestCase() {
        const QString missing = SlaveFixture::missing();
        if (!missing.isEmpty())
            QFAIL(qPrintable(missing));
        QVERIFY(dir.isValid());
    }
    void init() { QVERIFY2(slave.start(transmitter_slave()), qPrintable(slave.error())); }
    void cleanup() {
        line.reset();
        slave.stop();
        gateway.stop();
        remove_config();
    }

    // The button opens one monitor, and raises it again; it speaks the window's language, and
    // shows the frames that came before it was opened.
    void opens_once_with_what_came_before() {
        auto w = connected_window();
        auto *button = w->ui().get<QPushButton>("btn_monitor");
        QCOMPARE(button->text(), QString("Monitor"));
        QVERIFY(!seams(*w).monitor);
        MonitorWindow &m = open_monitor(*w);
        QVERIFY(m.isVisible());
        QVERIFY(m.isWindow());
        button->click();
        QCOMPARE(seams(*w).monitor.data(), &m);
        QCOMPARE(w->findChildren<MonitorWindow *>().size(), 1);
        QCOMPARE(m.windowTitle(), QString("Monitor da linha"));
        // The connect's read: its requests and answers are there.
        QVERIFY(seams(*w).table().rowCount() >= 4);
        QCOMPARE(seams(*w).table().record(0).kind, FrameKind::request);
        QCOMPARE(seams(*w).table().record(1).kind, FrameKind::answer);
        w->ui().get<QComboBox>("combo_lang")->setCurrentIndex(1);
        QCOMPARE(m.windowTitle(), QString("Line monitor"));
        QCOMPARE(seams(*w).tabs().tabText(1), QString("Live temperature"));
        QCOMPARE(seams(*w)
                     .table()
                     .headerData(int(FrameColumn::event), Qt::Horizontal, Qt::DisplayRole)
                     .toString(),
                 QString("Event"));
    }

    // The monitor goes beside the operator's window: right of it where the screen has room, else
    // left, else below, else where it covers least of it; never off the screen.
    void placed_beside_data() {
        QTest::addColumn<QRect>("screen");
        QTest::addColumn<QRect>("main");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QRect>("placed");
        const int g = MONITOR_GAP;
        const QRect full(0, 0, 1920, 1080);
        const QSize monitor(1240, 580);
        QTest::newRow("right") << full << QRect(0, 0, 600, 500) << monitor
                               << QRect(600 + g, 0, 1240, 580);
        QTest::newRow("right, lifted to stay on the screen")
            << full << QRect(0, 700, 600, 380) << monitor << QRect(600 + g, 500, 1240, 580);
        QTest::newRow("left") << full << QRect(1300, 200, 600, 500) << monitor
                              << QRect(1300 - g - 1240, 200, 1240, 580);
        QTest::newRow("below") << full << QRect(660, 0, 600, 400) << monitor
                               << QRect(660, 400 + g, 1240, 580);
        QTest::newRow("below, moved in from the right edge")
            << full << QRect(1000, 0, 900, 400) << QSize(1000, 580)
            << QRect(920, 400 + g, 1000, 580);
        // Covering 20 x 100 of it, in the screen's corner.
        QTest::newRow("no room: the least covered")
            << full << QRect(100, 100, 600, 500) << monitor << QRect(680, 500, 1240, 580);
        QTest::newRow("a screen smaller than the monitor")
            << QRect(0, 0, 800, 600) << QRect(0, 0, 400, 300) << monitor << QRect(0, 20, 800, 580);
        QTest::newRow("a second screen, to the right of the first")
            << QRect(1920, 0, 1280, 1024) << QRect(1920, 100, 600, 400) << monitor
            << QRect(1960, 444, 1240, 580);
        QTest::newRow("a screen below a panel") << QRect(0, 32, 1920, 1048) << QRect(0, 0, 600, 500)
                                                << monitor << QRect(600 + g, 32, 1240, 580);
    }
    void placed_beside() {
        QFETCH(QRect, screen);
        QFETCH(QRect, main);
        QFETCH(QSize, size);
        QFETCH(QRect, placed);
        const QRect got = place_beside(main, size, screen);
        QCOMPARE(got, placed);
        QVERIFY(screen.contains(got));
    }

    // Opened, the monitor stands beside the window, whole on its screen; opened again, it stays
    // where the operator moved it.
    void opens_beside_the_window() {
        auto w = make_window(TRANSMITTER_CONFIG);
        seams(*w).search_start->stop();
        w->move(20, 30);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        const QRect screen = w->screen()->availableGeometry();
        MonitorWindow &m = open_monitor(*w);
        const QRect at = m.frameGeometry();
        QVERIFY2(screen.contains(at), qPrintable(QString("%1,%2 %3x%4 on %5x%6")
                                                     .arg(at.x())
                                                     .arg(at.y())
                                                     .arg(at.width())
                                                     .arg(at.height())
                                                     .arg(screen.width())
                                                     .arg(screen.height())));
        QCOMPARE(at, place_beside(w->frameGeometry(), at.size(), screen));
        QVERIFY(at.topLeft() != QPoint(0, 0));
        m.move(at.topLeft() + QPoint(-5, 5));
        const QPoint moved = m.pos();
        m.close();
        open_monitor(*w);
        QCOMPARE(m.pos(), moved);
    }

    // Under the frames, the adapter's latency timer, with the fix when it holds answers back.
    void adapter_line_data() {
        QTest::addColumn<int>("latency"); // -1: the port is no known adapter
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("slow");
        QTest::newRow("16 ms") << 16 << "Adaptador {} (FTDIBUS) com latencia de 16 ms" << true;
        QTest::newRow("1 ms") << 1 << "Adaptador {} (FTDIBUS): temporizador de latencia em 1 ms"
                              << false;
        QTest::newRow("no adapter") << -1 << "Porta {}: nenhum adaptador" << false;
    }
    void adapter_line() {
        QFETCH(int, latency);
        QFETCH(QString, text);
        QFETCH(bool, slow);
        // The link looks its adapter up as it opens: the sources are the window's.
        const auto sources = [this, latency](MainWindow &w) {
            const std::string port = line->port().toStdString();
            seams(w).adapter_sources().registry = [port, latency] {
                std::vector<RegistryEntry> e;
                if (latency >= 0)
                    e.push_back({port, latency});
                return e;
            };
        };
        auto w = connected_window(TRANSMITTER_CONFIG, sources);
        open_monitor(*w);
        const QLabel &label = seams(*w).adapter();
        QVERIFY(!label.isHidden());
        QVERIFY2(label.text().startsWith(fill(text, line->port())), qPrintable(label.text()));
        QCOMPARE(label.text().contains("Gerenciador de Dispositivos"), slow);
        QCOMPARE(label.styleSheet().contains("#C00000"), slow);
        // Disconnected: no adapter to speak of.
        w->toggle_connect();
        QVERIFY(label.isHidden());
    }

    // During a failing read the technician sees the request, what came back or that nothing
    // did, and exports it.
    void failing_read_is_seen_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("status");
        QTest::newRow("no answer") << "drop_answer" << int(FrameKind::timeout)
                                   << "Sem resposta do dispositivo (tempo esgotado). Confira o "
                                      "ID, a velocidade (Baud) e a ligacao.";
        QTest::newRow("bad CRC") << "bad_crc" << int(FrameKind::bad_crc)
                                 << "CRC invalido na resposta";
    }
    void failing_read_is_seen() {
        QFETCH(QString, fault);
        QFETCH(int, kind);
        QFETCH(QString, status);
        auto w = connected_window();
        open_monitor(*w);
        seams(*w).clear().click();
        QCOMPARE(seams(*w).table().rowCount(), 0);
        // Both attempts of the first read fail.
        QVERIFY(line->arm(fault, 2));
        w->read_all();
        QTRY_COMPARE_WITH_TIMEOUT(text_of(*w, "status"), status, 10000);
        seams(*w).pull();
        const FrameKind k = FrameKind(kind);
        QCOMPARE(kinds_in(seams(*w).table()),
                 (std::vector<FrameKind>{FrameKind::request, k, FrameKind::request, k}));
        const FrameRecord &req = seams(*w).table().record(0);
        QCOMPARE(req.port, line->port().toStdString());
        QCOMPARE(req.bytes, with_crc({1, 3, 0, 0, 0, 1}));

        // Failures only, exported: the rows shown, in the window's language.
        seams(*w).failures_only().setChecked(true);
        QCOMPARE(seams(*w).table().rowCount(), 2);
        const QString path = dir.filePath(fault + ".csv");
        QCOMPARE(seams(*w).monitor->export_csv(MonitorWindow::Export::frames, path), QString());
        const QByteArray csv = file_bytes(path);
        QVERIFY(csv.startsWith("\xEF\xBB\xBF"));
        const QList<QByteArray> rows = csv.mid(3).split('\n');
        QCOMPARE(rows.size(), 4); // the titles, two rows, the end
        QCOMPARE(QString::fromUtf8(rows[0]), frame_column_titles("pt").join(','));
        const QByteArray event =
            catalogue_text("pt", kind == int(FrameKind::timeout) ? "fk_timeout" : "fk_bad_crc")
                .toUtf8();
        QVERIFY2(rows[1].contains(",RX," + event + ","), rows[1].constData());
        QVERIFY(rows[2].contains(",RX," + event + ","));
        // A folder that does not exist: the export says why, and nothing is written.
        QVERIFY(!seams(*w)
                     .monitor->export_csv(MonitorWindow::Export::frames, dir.filePath("none/x.csv"))
                     .isEmpty());
    }

    // Through a Modbus TCP gateway each row is the MBAP frame that went over the network: the
    // transaction number the gateway logged and the unit ID lead its meaning, its CRC column
    // says it has none, and the rate (the gateway's own) is left empty. Through a serial device
    // server the rows are RTU frames, shown as a serial line's are. Nothing is cut, the
    // adapter's line (this computer's USB adapter) is not shown, and the export carries it all.
    void gateway_frames_shown_data() {
        QTest::addColumn<bool>("rtu_framer");
        QTest::newRow("Modbus TCP") << false;
        QTest::newRow("RTU over TCP") << true;
    }
    void gateway_frames_shown() {
        QFETCH(bool, rtu_framer);
        if (!TcpSlaveFixture::missing().isEmpty())
            QFAIL(qPrintable(TcpSlaveFixture::missing()));
        auto w = gateway_window(rtu_framer);
        const FrameTable &table = seams(*w).table();
        const int rows = table.rowCount();
        QVERIFY2(rows >= 2 && rows % 2 == 0, qPrintable(QString::number(rows)));
        QVERIFY(gateway.wait_for_requests(rows / 2));
        const QList<TcpSlaveRequest> logged = gateway.requests();
        const QList<TcpSlaveRequest> asked = logged.mid(logged.size() - rows / 2);
        const QString crc = catalogue_text("pt", rtu_framer ? "crc_good" : "crc_none");
        for (int row = 0; row < rows; ++row) {
            const FrameRecord &r = table.record(row);
            const TcpSlaveRequest &req = asked[row / 2];
            QCOMPARE(r.kind, row % 2 ? FrameKind::answer : FrameKind::request);
            QCOMPARE(r.mbap, !rtu_framer);
            QCOMPARE(r.port, gateway.url().toStdString());
            const QStringList shown = frame_columns(r, "pt");
            QCOMPARE(shown[int(FrameColumn::baud)], QString());
            QCOMPARE(shown[int(FrameColumn::crc)], crc);
            // The PDU reads as the same RTU frame would; a Modbus TCP one after its transaction.
            FrameRecord twin = r;
            twin.mbap = false;
            if (!rtu_framer) {
                QCOMPARE(int(word_at(r.bytes, 0)), req.transaction);
                twin.bytes = with_crc({r.bytes.begin() + 6, r.bytes.end()});
            }
            QCOMPARE(int(twin.bytes[0]), req.unit);
            const QString rtu_meaning = frame_meaning_text(twin, "pt");
            QVERIFY2(rtu_meaning.startsWith(QString("ID %1 - ").arg(req.unit)),
                     qPrintable(rtu_meaning));
            QCOMPARE(shown[int(FrameColumn::meaning)],
                     rtu_framer ? rtu_meaning
                                : with_transaction(rtu_meaning, req.transaction, "pt"));
            // What the table draws is that.
            for (int c = 0; c < FRAME_COLUMNS; ++c)
                QCOMPARE(table.index(row, c).data().toString(), shown[c]);
        }
        QCOMPARE(first_cut_cell(seams(*w).frames_view()), QString());
        // Only a gateway's frames: no rate to tell, no column for it.
        QVERIFY(seams(*w).frames_view().isColumnHidden(int(FrameColumn::baud)));
        QVERIFY(seams(*w).adapter().isHidden());

        const QString path = dir.filePath(rtu_framer ? "rtu-over-tcp.csv" : "modbus-tcp.csv");
        QCOMPARE(seams(*w).monitor->export_csv(MonitorWindow::Export::frames, path), QString());
        const QList<QStringList> csv = csv_records(file_bytes(path));
        QCOMPARE(csv.size(), rows + 1);
        for (int row = 0; row < rows; ++row) {
            const QStringList shown = frame_columns(table.record(row), "pt");
            const QStringList &cells = csv[row + 1];
            QCOMPARE(cells.size(), FRAME_COLUMNS);
            for (const FrameColumn c : {FrameColumn::port, FrameColumn::baud, FrameColumn::crc,
                                        FrameColumn::bytes, FrameColumn::meaning})
                QCOMPARE(cells[int(c)], shown[int(c)]);
        }
    }

    // The RTU frames of a serial line keep their columns as they were before any gateway was
    // seen: widened for a gateway's frames, they stay readable after them too.
    void serial_frames_keep_their_columns() {
        auto w = connected_window();
        MonitorWindow &m = open_monitor(*w);
        QTableView &view = seams(*w).frames_view();
        QList<int> widths;
        for (int c = 0; c < FRAME_COLUMNS - 1; ++c)
            widths << view.columnWidth(c);
        for (int row = 0; row < seams(*w).table().rowCount(); ++row)
            QVERIFY(!seams(*w).table().record(row).mbap);
        QCOMPARE(first_cut_cell(view), QString());
        // A Modbus TCP frame from another link on the same monitor widens its columns only.
        FrameRecord far;
        far.time = std::chrono::system_clock::now();
        far.port = "tcp://192.168.100.200:502";
        far.mbap = true;
        far.bytes = {0, 7, 0, 0, 0, 6, 1, 3, 0, 0, 0, 3};
        seams(*w).frames->add(far);
        seams(*w).pull();
        QCOMPARE(first_cut_cell(view), QString());
        // The serial line's rates are still there to read.
        QVERIFY(!view.isColumnHidden(int(FrameColumn::baud)));
        for (int c = 0; c < FRAME_COLUMNS - 1; ++c) {
            const bool fits_more = c == int(FrameColumn::crc);
            QVERIFY2(fits_more ? view.columnWidth(c) >= widths[c]
                               : view.columnWidth(c) == widths[c],
                     qPrintable(QString::number(c)));
        }
        // A change of language words them again, as wide as they need.
        w->ui().get<QComboBox>("combo_lang")->setCurrentIndex(1);
        QCOMPARE(first_cut_cell(view), QString());
        Q_UNUSED(m);
    }

    // An export is whole or nothing: a disk that fills up part-way leaves the file there as it
    // was and nothing beside it, and the operator reads why, in red, in the window's language.
    void export_on_a_full_disk_data() {
        QTest::addColumn<bool>("samples");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("room"); // the bytes a file may grow to
        QTest::addColumn<QString>("lang");
        // Most under 16 KiB, which a buffered writer holds until it closes the file: a write that
        // fails there is the one most easily missed.
        QTest::newRow("frames, no room at all") << false << 100 << 0 << "pt";
        QTest::newRow("frames, cut short") << false << 100 << 2048 << "en";
        QTest::newRow("samples, no room at all") << true << 250 << 0 << "es";
        QTest::newRow("samples, cut short") << true << 250 << 2048 << "pt";
        QTest::newRow("many frames, cut short") << false << 2000 << 65536 << "en";
    }
    void export_on_a_full_disk() {
        QFETCH(bool, samples);
        QFETCH(int, rows);
        QFETCH(int, room);
        QFETCH(QString, lang);
        auto w = monitor_with(samples ? 0 : rows, samples ? rows : 0);
        w->ui()
            .get<QComboBox>("combo_lang")
            ->setCurrentIndex(QStringList{"pt", "en", "es"}.indexOf(lang));
        const MonitorSeams m{*seams(*w).monitor};
        QTemporaryDir here;
        const QString path = here.filePath("export.csv");
        const QByteArray earlier = "an earlier export\n";
        write_bytes(path, earlier);
        const auto export_now = [&] {
            if (samples)
                m.export_samples(path);
            else
                m.export_frames(path);
        };

        // A full disk as this process meets it: no file may grow past `room` bytes, and with the
        // signal that would end the process ignored, the write fails (EFBIG) where a full disk's
        // would (ENOSPC). A small filesystem of the test's own would take root to mount.
        const auto handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit old{};
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit small = old;
        small.rlim_cur = rlim_t(room);
        setrlimit(RLIMIT_FSIZE, &small);
        export_now();
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, handler);

        QCOMPARE(file_bytes(path), earlier);
        QCOMPARE(QDir(here.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
                 QStringList{"export.csv"});
        QVERIFY(!m.note().isHidden());
        QCOMPARE(m.note().text(), failure_text(lang, path, "mon_why_no_space"));
        QVERIFY2(m.note().styleSheet().contains("#C00000"), qPrintable(m.note().styleSheet()));

        // With room again, the same export replaces the file whole.
        export_now();
        QCOMPARE(m.note().text(), fill(catalogue_text(lang, "mon_exported"), path));
        QVERIFY(!m.note().styleSheet().contains("#C00000"));
        const QByteArray csv = file_bytes(path);
        QVERIFY(csv.size() > room);
        QCOMPARE(csv.count('\n'), 1 + rows);
    }

    // The name chosen may be a link: the file it points at is written, and the link stays. A
    // device (a link to /dev/null here, never a serial port), a pipe or a folder is refused and
    // left as it was.
    void export_targets_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("why"); // empty: written
        QTest::newRow("a new file") << "new"
                                    << "";
        QTest::newRow("a file") << "file"
                                << "";
        QTest::newRow("a link to a file") << "link"
                                          << "";
        QTest::newRow("a relative link to a link to a file") << "relative links"
                                                             << "";
        QTest::newRow("a link to a file not yet there") << "dangling link"
                                                        << "";
        QTest::newRow("a link to /dev/null") << "link to /dev/null"
                                             << "mon_why_not_a_file";
        QTest::newRow("a pipe") << "pipe"
                                << "mon_why_not_a_file";
        QTest::newRow("a link to a pipe") << "link to a pipe"
                                          << "mon_why_not_a_file";
        QTest::newRow("a folder") << "folder"
                                  << "mon_why_not_a_file";
        QTest::newRow("in a folder that is not there") << "no folder"
                                                       << "mon_why_no_folder";
    }
    void export_targets() {
        QFETCH(QString, target);
        QFETCH(QString, why);
        auto w = monitor_with(3, 0);
        const MonitorSeams m{*seams(*w).monitor};
        QTemporaryDir here;
        QVERIFY(QDir(here.path()).mkdir("sub"));
        const QString chosen = here.filePath(target == "no folder" ? "none/x.csv" : "x.csv");
        const auto link = [&](const QString &to, const QString &at) {
            QCOMPARE(symlink(QFile::encodeName(to).constData(), QFile::encodeName(at).constData()),
                     0);
        };
        // Where the export lands when it is written.
        QString file = chosen;
        if (target == "file") {
            write_bytes(chosen, "earlier\n");
            QCOMPARE(chmod(QFile::encodeName(chosen).constData(), 0640), 0);
        } else if (target == "link" || target == "dangling link") {
            file = here.filePath("sub/real.csv");
            if (target == "link")
                write_bytes(file, "earlier\n");
            link(file, chosen);
        } else if (target == "relative links") {
            file = here.filePath("sub/real.csv");
            write_bytes(file, "earlier\n");
            link("real.csv", here.filePath("sub/middle.csv"));
            link("sub/middle.csv", chosen);
        } else if (target == "link to /dev/null") {
            QCOMPARE(type_of("/dev/null"), mode_t(S_IFCHR));
            link("/dev/null", chosen);
        } else if (target == "pipe" || target == "link to a pipe") {
            const QString fifo = here.filePath(target == "pipe" ? "x.csv" : "sub/fifo");
            QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
            if (target != "pipe")
                link(fifo, chosen);
        } else if (target == "folder") {
            QVERIFY(QDir(here.path()).mkdir("x.csv"));
        }
        // What the folder holds after: what it held, and the file if the export made it.
        QStringList expected = entries_in(here.path());
        const QString made = QDir(here.path()).relativeFilePath(file);
        if (why.isEmpty() && !expected.contains(made))
            expected << made;
        expected.sort();
        const QStringList devices =
            QDir("/dev").entryList({"null*"}, QDir::AllEntries | QDir::System);

        m.export_frames(chosen);

        if (why.isEmpty()) {
            QCOMPARE(m.note().text(), fill(catalogue_text("pt", "mon_exported"), chosen));
            const QList<QByteArray> rows = file_bytes(file).split('\n');
            QCOMPARE(rows.size(), 5); // the titles, three rows, the end
            QVERIFY(
                rows[0].startsWith("\xEF\xBB\xBF" + frame_column_titles("pt").join(',').toUtf8()));
        } else {
            QCOMPARE(m.note().text(), failure_text("pt", chosen, why.toLatin1().constData()));
            QVERIFY(m.note().styleSheet().contains("#C00000"));
        }
        // Nothing left beside it, and every link where it was.
        QCOMPARE(entries_in(here.path()), expected);
        if (target.contains("link"))
            QCOMPARE(type_of(chosen), mode_t(S_IFLNK));
        if (target == "file") { // the file replaced keeps its permissions
            struct stat st;
            QCOMPARE(stat(QFile::encodeName(chosen).constData(), &st), 0);
            QCOMPARE(st.st_mode & 0777, mode_t(0640));
        }
        if (type_of("/dev/null") != S_IFCHR) {
            // Replaced by a file: the machine's null device is put back before the test fails.
            unlink("/dev/null");
            mknod("/dev/null", S_IFCHR | 0666, makedev(1, 3));
            chmod("/dev/null", 0666);
            QFAIL("the export replaced /dev/null");
        }
        QCOMPARE(QDir("/dev").entryList({"null*"}, QDir::AllEntries | QDir::System), devices);
        if (target.contains("pipe"))
            QCOMPARE(type_of(here.filePath(target == "pipe" ? "x.csv" : "sub/fifo")),
                     mode_t(S_IFIFO));
        if (target == "folder")
            QCOMPARE(type_of(chosen), mode_t(S_IFDIR));
    }

    // A text cell that a spreadsheet would take for a formula (a port, an outcome) goes as text,
    // an apostrophe before it; the time, the turnaround and the temperature go as they are.
    void exports_keep_text_as_text_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("cell");
        QTest::newRow("=") << "=1+1"
                           << "'=1+1";
        QTest::newRow("+") << "+1+1"
                           << "'+1+1";
        QTest::newRow("-") << "-1+1"
                           << "'-1+1";
        QTest::newRow("@") << "@SUM(A1:A9)"
                           << "'@SUM(A1:A9)";
        QTest::newRow("tab") << "\t=1+1"
                             << "'\t=1+1";
        QTest::newRow("carriage return") << "\r=1+1"
                                         << "'\r=1+1";
        QTest::newRow("plain") << "/dev/ttyUSB0"
                               << "/dev/ttyUSB0";
    }
    void exports_keep_text_as_text() {
        QFETCH(QString, text);
        QFETCH(QString, cell);
        auto w = monitor_with(0, 0);
        MonitorWindow &m = *seams(*w).monitor;
        FrameRecord r = record(FrameKind::answer, 7); // cut short: its CRC is "-"
        r.port = text.toStdString();
        r.baud = 19200;
        r.turnaround_ms = 8.04;
        seams(*w).frames->add(r);
        seams(*w).pull();
        Trend &trend = seams(*w).trend;
        const auto now = std::chrono::steady_clock::now();
        trend.add(sample_at(now, uint16_t(2537), text.toStdString()));
        trend.add(sample_at(now + std::chrono::seconds(1), std::nullopt, text.toStdString()));

        const QString frames = dir.filePath("formula-frames.csv");
        QCOMPARE(m.export_csv(MonitorWindow::Export::frames, frames), QString());
        const QList<QStringList> f = csv_records(file_bytes(frames));
        QCOMPARE(f.size(), 2);
        QCOMPARE(f[1].size(), FRAME_COLUMNS);
        const auto field = [&](FrameColumn c) { return f[1][int(c)]; };
        QVERIFY2(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:")
                     .match(field(FrameColumn::time))
                     .hasMatch(),
                 qPrintable(f[1][0]));
        QCOMPARE(field(FrameColumn::port), cell);
        QCOMPARE(field(FrameColumn::baud), QString("19200"));
        QCOMPARE(field(FrameColumn::crc), QString("'-"));
        QCOMPARE(field(FrameColumn::turnaround), QString("8.0"));
        QCOMPARE(field(FrameColumn::bytes), QString("01 03 02 00 07"));
        QVERIFY(field(FrameColumn::meaning).startsWith("ID 1 - "));

        const QString samples = dir.filePath("formula-samples.csv");
        QCOMPARE(m.export_csv(MonitorWindow::Export::samples, samples), QString());
        const QList<QStringList> t = csv_records(file_bytes(samples));
        QCOMPARE(t.size(), 3);
        QCOMPARE(t[1].mid(1), (QStringList{"25.37", cell}));
        QCOMPARE(t[2].mid(1), (QStringList{"", cell}));
        QVERIFY(t[1][0].at(0).isDigit());
    }

    // The search's probes are recorded too, marked: shown on the switch only, so that the
    // operator's link reads alone by default.
    void search_frames_on_the_switch() {
        auto w = make_window(TRANSMITTER_CONFIG);
        seams(*w).search_start->stop();
        list_ports({{slave.port(), "test slave"}});
        w->load_ports();
        w->detect_transmitter();
        QTRY_COMPARE_WITH_TIMEOUT(text_of(*w, "status"),
                                  "Transmissor encontrado na porta " + slave.port(), 10000);
        open_monitor(*w);
        seams(*w).pull();
        const FrameTable &table = seams(*w).table();
        QVERIFY(table.total() >= 2);
        for (size_t i = 0; i < table.total(); ++i)
            QVERIFY(table.stored(i).search);
        QCOMPARE(table.rowCount(), 0);
        seams(*w).probes().setChecked(true);
        QCOMPARE(size_t(table.rowCount()), table.total());
        QCOMPARE(table.record(0).kind, FrameKind::request);
        QCOMPARE(table.record(0).port, slave.port().toStdString());
    }

    // With the search shown, a probe and the connect's identical request differ in where they
    // came from and the rate they went at, in the table and in the CSV.
    void probe_and_link_told_apart() {
        auto w = make_window(TRANSMITTER_CONFIG);
        seams(*w).search_start->stop();
        list_ports({{slave.port(), "test slave"}});
        w->load_ports();
        w->detect_transmitter();
        QTRY_COMPARE_WITH_TIMEOUT(text_of(*w, "status"),
                                  fill(catalogue_text("pt", "detected"), slave.port()), 10000);
        QVERIFY(seams(*w).open_link());
        QTRY_VERIFY_WITH_TIMEOUT(!seams(*w).busy, 10000);
        seams(*w).poll_timer->stop();
        const int baud = w->ui().get<QComboBox>("com_baud")->currentText().toInt();
        open_monitor(*w);
        seams(*w).probes().setChecked(true);
        seams(*w).pull();
        const FrameTable &table = seams(*w).table();
        // The link's first request, and the last probe that sent the same bytes.
        int link = -1, probe = -1;
        for (int r = 0; r < table.rowCount() && link < 0; ++r)
            if (table.record(r).sent() && !table.record(r).search)
                link = r;
        QVERIFY(link >= 0);
        for (int r = 0; r < link; ++r)
            if (table.record(r).search && table.record(r).bytes == table.record(link).bytes)
                probe = r;
        QVERIFY2(probe >= 0, "no probe sent the connect's request");
        QCOMPARE(table.record(link).baud, baud);
        QVERIFY(table.record(probe).baud > 0);
        const auto cell = [&](int row, FrameColumn c) {
            return table.data(table.index(row, int(c)), Qt::DisplayRole).toString();
        };
        QCOMPARE(cell(probe, FrameColumn::origin), catalogue_text("pt", "origin_search"));
        QCOMPARE(cell(link, FrameColumn::origin), catalogue_text("pt", "origin_link"));
        QCOMPARE(cell(link, FrameColumn::baud), QString::number(baud));
        QCOMPARE(cell(probe, FrameColumn::baud), QString::number(table.record(probe).baud));
        QCOMPARE(cell(probe, FrameColumn::bytes), cell(link, FrameColumn::bytes));

        const QString shots = qEnvironmentVariable("KORVEL_SCREENSHOTS");
        if (!shots.isEmpty()) {
            MonitorWindow &m = *seams(*w).monitor;
            m.resize(1360, 560);
            seams(*w).frames_view().scrollTo(table.index(std::max(0, link - 6), 0),
                                             QAbstractItemView::PositionAtTop);
            QCoreApplication::processEvents();
            m.grab().save(QDir(shots).filePath("monitor-search-and-link.png"));
        }
        const QString path = dir.filePath("probe-and-link.csv");
        QCOMPARE(seams(*w).monitor->export_csv(MonitorWindow::Export::frames, path), QString());
        const QList<QStringList> rows = csv_records(file_bytes(path));
        QCOMPARE(rows.size(), table.rowCount() + 1);
        for (const int r : {probe, link}) {
            const QStringList &row = rows[r + 1];
            QCOMPARE(row.size(), FRAME_COLUMNS);
            for (const FrameColumn c :
                 {FrameColumn::origin, FrameColumn::port, FrameColumn::baud, FrameColumn::bytes})
                QCOMPARE(row[int(c)], cell(r, c));
        }
    }

    // However long the shift, the table holds the last 10,000 frames; paused, it holds still
    // and says what waits; cleared, it starts again; copied, it pastes as a sheet.
    void bounded_pause_clear_copy() {
        auto w = make_window(TRANSMITTER_CONFIG);
        seams(*w).search_start->stop();
        open_monitor(*w);
        FrameLog &log = *seams(*w).frames;
        log.clear();
        seams(*w).pull();
        seams(*w).table().clear();
        QCOMPARE(log.capacity(), size_t(10000));
        for (int i = 0; i < 10050; ++i)
            log.add(record(i % 2 ? FrameKind::answer : FrameKind::request, uint8_t(i)));
        seams(*w).pull();
        QCOMPARE(seams(*w).table().rowCount(), 10000);
        QCOMPARE(int(seams(*w).table().record(0).bytes[4]), 50);
        for (int i = 0; i < 100; ++i)
            log.add(record(FrameKind::timeout, 7));
        seams(*w).pull();
        QCOMPARE(seams(*w).table().rowCount(), 10000);
        QCOMPARE(int(seams(*w).table().record(0).bytes[4]), 150);

        seams(*w).pause().click();
        QCOMPARE(seams(*w).pause().text(), QString("Continuar"));
        log.add(record(FrameKind::bad_crc, 1));
        log.add(record(FrameKind::bad_crc, 2));
        seams(*w).pull();
        QCOMPARE(seams(*w).table().record(9999).kind, FrameKind::timeout);
        QCOMPARE(seams(*w).count().text(), QString("Em pausa: 2 quadros novos aguardam"));
        seams(*w).pause().click();
        QCOMPARE(seams(*w).table().record(9999).kind, FrameKind::bad_crc);
        // The first 50 went before the monitor took them: never shown, and told.
        QCOMPARE(seams(*w).count().text(),
                 QString("10000 quadros (max. 10000); 50 nao mostrados, descartados pelo limite"));

        seams(*w).clear().click();
        QCOMPARE(seams(*w).table().rowCount(), 0);
        log.add(record(FrameKind::request, 9));
        log.add(record(FrameKind::other_device, 9));
        seams(*w).pull();
        QCOMPARE(seams(*w).table().rowCount(), 2);
        seams(*w).copy().click();
        const QStringList pasted =
            QApplication::clipboard()->text().split('\n', Qt::SkipEmptyParts);
        QCOMPARE(pasted.size(), 3);
        QCOMPARE(pasted[0], frame_column_titles("pt").join('\t'));
        QVERIFY2(pasted[2].contains("\tRX\tOutro dispositivo\t-\t\t01 03 02 00 09\t"),
                 qPrintable(pasted[2]));
    }

    // Paused while more frames come than the log keeps: the count says what Resume brings and
    // how many the bound has already dropped; after Resume, that those were never shown, until
    // the table is cleared. In each language.
    void pause_past_the_bound_data() {
        QTest::addColumn<QString>("lang");
        QTest::newRow("pt") << "pt";
        QTest::newRow("en") << "en";
        QTest::newRow("es") << "es";
    }
    void pause_past_the_bound() {
        QFETCH(QString, lang);
        auto w = monitor_with(0, 0);
        w->ui()
            .get<QComboBox>("combo_lang")
            ->setCurrentIndex(QStringList{"pt", "en", "es"}.indexOf(lang));
        FrameLog &log = *seams(*w).frames;
        const int kept = int(log.capacity());
        const int over = 1058;
        const auto n = [](int v) { return QString::number(v); };
        seams(*w).pause().click();
        for (int i = 0; i < kept / 2; ++i)
            log.add(record(FrameKind::request, uint8_t(i)));
        seams(*w).pull();
        QCOMPARE(seams(*w).count().text(), fill(catalogue_text(lang, "mon_paused"), n(kept / 2)));
        for (int i = kept / 2; i < kept + over; ++i)
            log.add(
                record(i == kept + over - 1 ? FrameKind::timeout : FrameKind::request, uint8_t(i)));
        seams(*w).pull();
        QCOMPARE(seams(*w).count().text(), fill_all(catalogue_text(lang, "mon_paused_over"),
                                                    {n(kept + over), n(kept), n(over)}));
        QCOMPARE(seams(*w).table().rowCount(), 0);

        seams(*w).pause().click();
        const FrameTable &table = seams(*w).table();
        QCOMPARE(table.rowCount(), kept);
        QCOMPARE(int(table.record(0).bytes[4]), over & 0xFF); // the first kept
        QCOMPARE(table.record(kept - 1).kind, FrameKind::timeout);
        const QString dropped =
            fill_all(catalogue_text(lang, "mon_count_dropped"), {n(kept), n(kept), n(over)});
        QCOMPARE(seams(*w).count().text(), dropped);
        // Frames that come on after Resume are shown as they come; the loss is still told.
        log.add(record(FrameKind::answer, 1));
        seams(*w).pull();
        QCOMPARE(seams(*w).count().text(), dropped);
        // A short pause after it drops nothing more.
        seams(*w).pause().click();
        log.add(record(FrameKind::answer, 2));
        seams(*w).pull();
        QCOMPARE(seams(*w).count().text(), fill(catalogue_text(lang, "mon_paused"), n(1)));
        seams(*w).pause().click();
        QCOMPARE(seams(*w).count().text(), dropped);
        seams(*w).clear().click();
        QCOMPARE(seams(*w).count().text(),
                 fill_all(catalogue_text(lang, "mon_count"), {n(0), n(kept)}));
    }

    // Filtered, the table still holds the last N of every kind: a shown row goes when its
    // record does, and switching back shows every record held, in order.
    void filtered_table_keeps_its_bound() {
        FrameTable t(10);
        t.set_failures_only(true);
        std::vector<FrameRecord> batch;
        for (int i = 0; i < 12; ++i)
            batch.push_back(
                record(i % 3 == 0 ? FrameKind::timeout : FrameKind::answer, uint8_t(i)));
        t.append(batch); // a batch larger than the table: its last 10
        QCOMPARE(t.total(), size_t(10));
        QCOMPARE(t.rowCount(), 3); // 3, 6, 9
        QCOMPARE(int(t.record(0).bytes[4]), 3);
        batch.clear();
        for (int i = 12; i < 17; ++i)
            batch.push_back(
                record(i % 3 == 0 ? FrameKind::timeout : FrameKind::answer, uint8_t(i)));
        t.append(batch); // 7..16 held: 9, 12, 15 shown
        QCOMPARE(t.total(), size_t(10));
        QCOMPARE(int(t.stored(0).bytes[4]), 7);
        QCOMPARE(t.rowCount(), 3);
        QCOMPARE(int(t.record(0).bytes[4]), 9);
        QCOMPARE(int(t.record(2).bytes[4]), 15);
        t.set_failures_only(false);
        QCOMPARE(t.rowCount(), 10);
        QCOMPARE(int(t.record(0).bytes[4]), 7);
        QCOMPARE(int(t.record(9).bytes[4]), 16);
        // The words follow the language: drawn in Portuguese, then asked in English.
        const int event = int(FrameColumn::event);
        QCOMPARE(t.data(t.index(0, event), Qt::DisplayRole).toString(), QString("Resposta"));
        t.set_language("en");
        QCOMPARE(t.data(t.index(0, event), Qt::DisplayRole).toString(), QString("Answer"));
        t.clear();
        QCOMPARE(t.rowCount(), 0);
        QCOMPARE(t.total(), size_t(0));
    }

    // A table that follows the newest row draws every row once as it comes: it keeps the words
    // of the rows drawn last only, whatever it holds, and words again a row drawn long ago, the
    // same as before (in the language of the moment). Kept for every row, the words of a full
    // table are a shift's growth of memory.
    void drawn_rows_keep_their_words_within_a_bound() {
        const size_t kept = 4 * FrameTable::WORDED;
        FrameTable t(kept);
        const int event = int(FrameColumn::event), bytes = int(FrameColumn::bytes);
        for (size_t i = 0; i < kept + 100; ++i) {
            t.append({record(i % 3 ? FrameKind::answer : FrameKind::timeout, uint8_t(i))});
            // As the view draws the newest row: each of its cells.
            for (int c = 0; c < t.columnCount(); ++c)
                t.data(t.index(t.rowCount() - 1, c), Qt::DisplayRole);
            QVERIFY2(t.worded() <= FrameTable::WORDED, qPrintable(QString::number(t.worded())));
        }
        QCOMPARE(t.worded(), FrameTable::WORDED);
        QCOMPARE(size_t(t.rowCount()), kept);
        // The oldest row held, drawn again: worded as it was when it came.
        const QString first = frame_columns(t.record(0), "pt").value(bytes);
        QCOMPARE(t.data(t.index(0, bytes), Qt::DisplayRole).toString(), first);
        QVERIFY(t.worded() <= FrameTable::WORDED);
        t.set_language("en");
        QCOMPARE(t.worded(), size_t(0));
        QCOMPARE(t.data(t.index(0, event), Qt::DisplayRole).toString(),
                 frame_columns(t.record(0), "en").value(event));
        QCOMPARE(t.worded(), size_t(1));
        t.clear();
        QCOMPARE(t.worded(), size_t(0));
    }

    // The table shrinks (Clear, a filter, the oldest rows going, a batch larger than the table)
    // as its readers see it: every row about to go still reads whole while the model tells it
    // goes, and after, the accessible table (what a screen reader walks) has the model's rows,
    // each cell readable, and Qt has nothing to warn of. Qt's offscreen platform has no
    // accessibility bridge: the reads on the model's signals are this test's own client; on a
    // platform with one (xcb with AT-SPI), the update handler reads each event's cell too.
    void table_shrinks_as_its_readers_see_it_data() {
        QTest::addColumn<QString>("change");
        QTest::newRow("clear") << "clear";
        QTest::newRow("failures only") << "filter";
        QTest::newRow("the search hidden") << "search";
        QTest::newRow("the oldest go") << "evict";
        QTest::newRow("the oldest go, filtered") << "evict filtered";
        QTest::newRow("a batch larger than the table") << "flood";
        QTest::newRow("a batch larger than the table, filtered") << "flood filtered";
    }
    void table_shrinks_as_its_readers_see_it() {
        QFETCH(QString, change);
        const size_t kept = 40;
        FrameTable t(kept);
        QAbstractItemModelTester tester(&t, QAbstractItemModelTester::FailureReportingMode::QtTest);
        t.set_search_shown(true);
        if (change.endsWith("filtered"))
            t.set_failures_only(true);
        std::vector<FrameRecord> first;
        for (size_t i = 0; i < kept; ++i) {
            first.push_back(record(i % 3 ? FrameKind::answer : FrameKind::timeout, uint8_t(i)));
            first.back().search = i % 2;
        }
        t.append(first);
        QTableView view;
        view.setModel(&t);
        view.resize(900, 400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.selectRow(t.rowCount() - 1);
        view.setCurrentIndex(t.index(t.rowCount() - 1, 3));

        static QStringList messages;
        messages.clear();
        const QtMessageHandler before = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext &, const QString &text) { messages << text; });
        const QAccessible::UpdateHandler bridge =
            QAccessible::installUpdateHandler([](QAccessibleEvent *e) {
                if (e->type() == QAccessible::TableModelChanged)
                    return;
                if (QAccessibleInterface *i = e->accessibleInterface())
                    i->text(QAccessible::Name);
            });
        QAccessible::setActive(true);
        QAccessibleInterface *table = QAccessible::queryAccessibleInterface(&view);
        QVERIFY(table && table->tableInterface());
        // A row reads whole: its time, never empty, in its first cell.
        const auto reads = [&](int row) {
            QAccessibleInterface *cell = table->tableInterface()->cellAt(row, 0);
            return cell && !cell->text(QAccessible::Name).isEmpty() &&
                   t.data(t.index(row, int(FrameColumn::time)), Qt::DisplayRole) ==
                       cell->text(QAccessible::Name);
        };
        int unread = 0;
        QObject client;
        connect(&t, &QAbstractItemModel::rowsAboutToBeRemoved, &client,
                [&](const QModelIndex &, int from, int to) {
                    for (int r = from; r <= to; ++r)
                        unread += reads(r) ? 0 : 1;
                });
        connect(&t, &QAbstractItemModel::modelAboutToBeReset, &client, [&] {
            for (int r = 0; r < t.rowCount(); ++r)
                unread += reads(r) ? 0 : 1;
        });
        for (int r = 0; r < t.rowCount(); ++r)
            QVERIFY(reads(r));
        const int shown = t.rowCount();

        if (change == "clear") {
            t.clear();
        } else if (change == "filter") {
            t.set_failures_only(true);
        } else if (change == "search") {
            t.set_search_shown(false);
        } else if (change.startsWith("evict")) {
            std::vector<FrameRecord> more;
            for (size_t i = 0; i < kept / 2; ++i)
                more.push_back(record(FrameKind::answer, uint8_t(i)));
            t.append(more);
        } else {
            std::vector<FrameRecord> flood;
            for (size_t i = 0; i < kept + 10; ++i)
                flood.push_back(record(FrameKind::answer, uint8_t(100 + i)));
            t.append(flood);
        }
        QCoreApplication::processEvents();
        view.grab();
        const int rows = table->tableInterface()->rowCount();
        bool all_read = true;
        for (int r = 0; r < t.rowCount(); ++r)
            all_read = all_read && !t.data(t.index(r, 0), Qt::DisplayRole).toString().isEmpty();
        // The cells cached before follow the change only where Qt tells the accessible table of
        // it, which it does while a bridge is active.
        if (QAccessible::isActive()) {
            for (int r = 0; r < rows; ++r)
                all_read = all_read && reads(r);
            for (int i = 0; i < table->childCount(); ++i)
                if (QAccessibleInterface *cell = table->child(i))
                    cell->text(QAccessible::Name);
        }
        QAccessible::setActive(false);
        QAccessible::installUpdateHandler(bridge);
        qInstallMessageHandler(before);

        QVERIFY2(messages.isEmpty(), qPrintable(messages.join('\n')));
        QCOMPARE(unread, 0);
        QCOMPARE(rows, t.rowCount());
        QVERIFY(all_read);
        // Something went, or the test shows nothing.
        QVERIFY2(change.startsWith("flood") || change == "evict" ? t.stored(0).bytes[4] >= kept / 2
                                                                 : t.rowCount() < shown,
                 qPrintable(QString("%1 rows of %2").arg(t.rowCount()).arg(shown)));
    }

    // The live switch reads the temperature once a second in place of the watch; a failed
    // sample is a gap; the operator's window shows the live value; off, the watch is back.
    void live_temperature() {
        auto w = connected_window();
        MonitorWindow &m = open_monitor(*w);
        seams(*w).poll_timer->start();
        w->ui().get<QLabel>("lbl_temp_value")->setText("--");
        const int before = slave.requests().size();
        seams(*w).live().setChecked(true);
        QVERIFY(seams(*w).live_timer->isActive());
        QVERIFY(!seams(*w).poll_timer->isActive());
        QCOMPARE(seams(*w).live_state().text(), QString("Uma leitura por segundo"));
        QTRY_VERIFY_WITH_TIMEOUT(seams(*w).trend.samples().size() >= 2, 10000);
        QCOMPARE(text_of(*w, "lbl_temp_value"), QString::fromUtf8("25.37 °C"));
        QCOMPARE(seams(*w).current().text(), QString::fromUtf8("25.37 °C"));
        // One sample fails: both attempts of its read are lost.
        QVERIFY(line->arm("drop_answer", 2));
        QTRY_VERIFY_WITH_TIMEOUT(!seams(*w).trend.samples().back().word, 10000);
        QCOMPARE(seams(*w).current().text(), QString("--"));
        // The operator's window keeps the last value read.
        QCOMPARE(text_of(*w, "lbl_temp_value"), QString::fromUtf8("25.37 °C"));
        const size_t failed_at = seams(*w).trend.samples().size();
        QTRY_VERIFY_WITH_TIMEOUT(seams(*w).trend.samples().size() >= failed_at + 2 &&
                                     seams(*w).trend.samples().back().word,
                                 15000);
        const Trend &trend = seams(*w).trend;
        const auto runs =
            trend.runs(std::chrono::minutes(10), trend.samples().back().time, TrendView::MAX_GAP);
        QVERIFY2(runs.size() >= 2, qPrintable(QString::number(runs.size())));
        QVERIFY2(seams(*w).figures().text().contains("Falhas: <b>1/"),
                 qPrintable(seams(*w).figures().text()));

        // Only the temperature went out, a second apart (the watch made no request).
        const auto requests = slave.requests().mid(before);
        for (const SlaveRequest &r : requests)
            QCOMPARE(r.function, 4);

        // The samples export as time, value, outcome; the failed one has no value.
        const QString path = dir.filePath("samples.csv");
        QCOMPARE(m.export_csv(MonitorWindow::Export::samples, path), QString());
        const QList<QByteArray> rows = file_bytes(path).split('\n');
        QCOMPARE(rows[0], QByteArray("time,value,outcome"));
        QCOMPARE(rows.size(), int(trend.samples().size()) + 2);
        QVERIFY(rows[1].endsWith(",25.37,ok"));
        QCOMPARE(std::count_if(rows.begin(), rows.end(),
                               [](const QByteArray &r) {
                                   return r.contains(",,no response from the device (timeout)");
                               }),
                 1);

        seams(*w).live().setChecked(false);
        QVERIFY(!seams(*w).live_timer->isActive());
        QVERIFY(seams(*w).poll_timer->isActive());
        // Disconnected, the switch waits for the next link.
        seams(*w).live().setChecked(true);
        w->toggle_connect();
        QVERIFY(!seams(*w).live_timer->isActive());
        QCOMPARE(seams(*w).live_state().text(), QString("Conecte ao transmissor para ler ao vivo"));
    }

    // A sample starts a whole period after the one before started, never sooner: not when it
    // was retried (the link then holds the line a while for a late answer, and the next sample
    // waits its turn), not after a tick the GUI delivered late, not when the switch goes off
    // and on again.
    void samples_a_period_apart_data() {
        QTest::addColumn<QString>("what");
        QTest::newRow("retried samples") << "retries";
        QTest::newRow("a late tick") << "late tick";
        QTest::newRow("the switch off and on") << "switch";
    }
    void samples_a_period_apart() {
        QFETCH(QString, what);
        using namespace std::chrono;
        auto w = connected_window();
        open_monitor(*w);
        const Trend &trend = seams(*w).trend;
        QTimer *ticks = seams(*w).live_timer;
        if (what == "retries") {
            // From the second sample on, each first answer is lost: every sample is retried.
            QVERIFY(line->arm("drop_answer", 1, 1));
            for (int i = 0; i < 5; ++i)
                QVERIFY(line->then("drop_answer", 1, 1));
        }
        seams(*w).live().setChecked(true);
        QTRY_VERIFY_WITH_TIMEOUT(trend.samples().size() >= 2 && !seams(*w).polling, 10000);
        if (what == "late tick") {
            // The GUI busy for a moment just before a tick is due (a long repaint, a dialog
            // opening): the tick comes late.
            QTimer::singleShot(std::max(0, ticks->remainingTime() - 100),
                               [] { QThread::msleep(600); });
        } else if (what == "switch") {
            seams(*w).live().setChecked(false);
            seams(*w).live().setChecked(true);
        }
        const size_t from = trend.samples().size() - 1;
        QTRY_VERIFY_WITH_TIMEOUT(trend.samples().size() >= from + 5, 20000);
        seams(*w).live().setChecked(false);
        const milliseconds period(ticks->interval());
        QCOMPARE(period, milliseconds(1000));
        const std::vector<Sample> taken(trend.samples().begin(), trend.samples().end());
        for (size_t i = 1; i < taken.size(); ++i) {
            const auto apart = duration_cast<milliseconds>(taken[i].time - taken[i - 1].time);
            QVERIFY2(apart >= period, qPrintable(QString("samples %1 and %2 started %3 ms apart")
                                                     .arg(i - 1)
                                                     .arg(i)
                                                     .arg(apart.count())));
            QVERIFY(taken[i].word);
        }
        if (what == "retries") {
            seams(*w).pull();
            const std::vector<FrameKind> kinds = kinds_in(seams(*w).table());
            QVERIFY(std::count(kinds.begin(), kinds.end(), FrameKind::timeout) >= 4);
        }
    }

    // Once samples stop (the link disconnected or lost, the switch off), the large value is no
    // longer the measure: it stays as the last reading, greyed, with its time; with samples
    // coming again, it is the measure again.
    void live_value_marked_when_samples_stop_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("lang");
        QTest::newRow("disconnected") << "disconnect"
                                      << "pt";
        QTest::newRow("the link lost") << "lose"
                                       << "en";
        QTest::newRow("the switch off") << "switch off"
                                        << "es";
    }
    void live_value_marked_when_samples_stop() {
        QFETCH(QString, how);
        QFETCH(QString, lang);
        auto w = connected_window();
        w->ui()
            .get<QComboBox>("combo_lang")
            ->setCurrentIndex(QStringList{"pt", "en", "es"}.indexOf(lang));
        open_monitor(*w);
        const Trend &trend = seams(*w).trend;
        QLabel &value = seams(*w).current();
        const QString measured = QString::fromUtf8("25.37 \u00B0C");
        seams(*w).live().setChecked(true);
        QTRY_VERIFY_WITH_TIMEOUT(trend.samples().size() >= 2, 10000);
        QCOMPARE(value.text(), measured);
        QVERIFY(value.font().bold());
        const QFont big = value.font();

        if (how == "disconnect") {
            w->toggle_connect();
        } else if (how == "lose") {
            // Every sample fails from here: three in a row are a lost link.
            QVERIFY(line->arm("drop_answer", 1000));
            QTRY_VERIFY_WITH_TIMEOUT(!w->link_open(), 20000);
        } else {
            seams(*w).live().setChecked(false);
        }
        const Sample *last = trend.last_good();
        QVERIFY(last);
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(last->wall.time_since_epoch())
                .count();
        const QString at = QDateTime::fromMSecsSinceEpoch(ms).toString("HH:mm:ss");
        QCOMPARE(value.text(), fill_all(catalogue_text(lang, "temp_last"), {measured, at}));
        QVERIFY(!value.font().bold());
        QVERIFY(value.font().pointSizeF() < big.pointSizeF());
        QVERIFY2(value.styleSheet().contains("#8A9096"), qPrintable(value.styleSheet()));
        // It stays so as time passes and the trend slides.
        QTest::qWait(1200);
        QCOMPARE(value.text(), fill_all(catalogue_text(lang, "temp_last"), {measured, at}));

        // Samples again: the measure, as large as before.
        QVERIFY(line->reset());
        if (how == "switch off")
            seams(*w).live().setChecked(true);
        else
            QVERIFY(seams(*w).open_link());
        const size_t before = trend.samples().size();
        QTRY_VERIFY_WITH_TIMEOUT(trend.samples().size() > before && trend.samples().back().word,
                                 10000);
        QCOMPARE(value.text(), measured);
        QCOMPARE(value.font(), big);
        QCOMPARE(value.styleSheet(), QString());
    }

    // The note under the tabs ("Exported to ...", or why not) is worded again in each language
    // the window switches to.
    void export_note_follows_the_language() {
        auto w = monitor_with(3, 5);
        const MonitorSeams m{*seams(*w).monitor};
        QComboBox *languages = w->ui().get<QComboBox>("combo_lang");
        const QString good = dir.filePath("note.csv");
        m.export_frames(good);
        QCOMPARE(m.note().text(), fill(catalogue_text("pt", "mon_exported"), good));
        languages->setCurrentIndex(1);
        QCOMPARE(m.note().text(), fill(catalogue_text("en", "mon_exported"), good));
        const QString bad = dir.filePath("none/note.csv");
        m.export_samples(bad);
        QCOMPARE(m.note().text(), failure_text("en", bad, "mon_why_no_folder"));
        languages->setCurrentIndex(2);
        QCOMPARE(m.note().text(), failure_text("es", bad, "mon_why_no_folder"));
        QVERIFY(m.note().styleSheet().contains("#C00000"));
        languages->setCurrentIndex(0);
        QCOMPARE(m.note().text(), failure_text("pt", bad, "mon_why_no_folder"));
    }

    // Each export's button asks where in a save dialog titled as the button, offering a CSV
    // name, and writes there what that button stands for, saying so under the tabs.
    void export_button_asks_where_data() {
        QTest::addColumn<int>("what");
        QTest::addColumn<QString>("lang");
        QTest::newRow("frames") << int(MonitorWindow::Export::frames) << "pt";
        QTest::newRow("samples") << int(MonitorWindow::Export::samples) << "en";
    }
    void export_button_asks_where() {
        QFETCH(int, what);
        QFETCH(QString, lang);
        const auto exported = MonitorWindow::Export(what);
        auto w = monitor_with(3, 5);
        w->ui()
            .get<QComboBox>("combo_lang")
            ->setCurrentIndex(QStringList{"pt", "en", "es"}.indexOf(lang));
        MonitorWindow &monitor = *seams(*w).monitor;
        const MonitorSeams m{monitor};
        const QString path = dir.filePath(QString("asked-%1.csv").arg(QTest::currentDataTag()));
        QFile::remove(path);
        // The dialog is modal: it is answered from inside its own loop, once it shows.
        QString title, offered;
        QTimer answer;
        connect(&answer, &QTimer::timeout, [&] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            answer.stop();
            title = dialog->windowTitle();
            offered = QFileInfo(dialog->selectedFiles().value(0)).fileName();
            // Typed where the name is asked for (the box that has the focus), then saved.
            auto *name = qobject_cast<QLineEdit *>(dialog->focusWidget());
            if (name)
                name->setText(path);
            static_cast<QDialog *>(dialog)->accept(); // QFileDialog's own, as its Save button
        });
        answer.start(20);
        m.export_button(exported).click();
        QVERIFY2(!answer.isActive(), "no save dialog opened");
        QCOMPARE(title, m.export_button(exported).text());
        QVERIFY2(offered.endsWith(".csv") && offered.size() > 4, qPrintable(offered));
        QCOMPARE(m.note().text(), fill(catalogue_text(lang, "mon_exported"), path));
        // What the button wrote is that export, byte for byte.
        const QString direct = dir.filePath(QString("direct-%1.csv").arg(QTest::currentDataTag()));
        QCOMPARE(monitor.export_csv(exported, direct), QString());
        QCOMPARE(file_bytes(path), file_bytes(direct));
        QCOMPARE(csv_records(file_bytes(path)).size(),
                 exported == MonitorWindow::Export::frames
                     ? 1 + seams(*w).table().rowCount()
                     : 1 + int(seams(*w).trend.samples().size()));
    }

    // Every place the line breaks is a gap, counted once: failed samples and silences longer
    // than the trend's limit, one after another, are one gap. Each second of the pattern is a
    // good sample (g), a failed one (f) or none at all (.).
    void trend_gaps_data() {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("gaps"); // each gap "from-to", then "f" per failed sample and
                                           // "s" per silence
        QTest::newRow("none") << "gggggg"
                              << "";
        QTest::newRow("a failed sample") << "ggfgg"
                                         << "1-3f";
        QTest::newRow("two failed in a row") << "ggffgg"
                                             << "1-4ff";
        QTest::newRow("a second with no sample") << "gg.gg"
                                                 << "1-3s";
        QTest::newRow("three seconds with none") << "gg...gg"
                                                 << "1-5s";
        QTest::newRow("a silence, a failure, a silence") << "gg.f.gg"
                                                         << "1-5sfs";
        QTest::newRow("failed first") << "fggg"
                                      << "0-1f";
        QTest::newRow("failed last") << "gggf"
                                     << "2-3f";
        QTest::newRow("a flaky line: five gaps") << "gggfggg.ggfggg..gggfggggg.gg"
                                                 << "2-4f 6-8s 9-11f 13-16s 18-20f 24-26s";
    }
    void trend_gaps() {
        QFETCH(QString, pattern);
        QFETCH(QString, gaps);
        using namespace std::chrono;
        const steady_clock::time_point t0 = steady_clock::now() - minutes(1);
        Trend trend;
        int failed = 0, taken = 0;
        for (int i = 0; i < pattern.size(); ++i) {
            if (pattern[i] == '.')
                continue;
            const bool good = pattern[i] == 'g';
            trend.add(sample_at(t0 + seconds(i),
                                good ? std::optional<uint16_t>(2500) : std::nullopt,
                                good ? "ok" : "no response from the device (timeout)"));
            failed += good ? 0 : 1;
            ++taken;
        }
        const steady_clock::time_point now = t0 + seconds(pattern.size());
        QStringList got;
        for (const Trend::Gap &g : trend.gaps(minutes(10), now)) {
            const auto second = [&](steady_clock::time_point t) {
                return QString::number(duration_cast<seconds>(t - t0).count());
            };
            QString text = second(g.from) + '-' + second(g.to);
            // In time order: each silence where it falls among the failed samples.
            std::vector<std::pair<steady_clock::time_point, char>> marks;
            for (const Sample &s : trend.samples())
                if (!s.word && s.time >= g.from && s.time <= g.to)
                    marks.emplace_back(s.time, 'f');
            for (const auto &silence : g.silences)
                marks.emplace_back(silence.first + milliseconds(1), 's');
            std::sort(marks.begin(), marks.end());
            for (const auto &m : marks)
                text += QLatin1Char(m.second);
            QCOMPARE(g.failed, int(std::count(text.begin(), text.end(), QChar('f'))));
            got << text;
        }
        QCOMPARE(got.join(' '), gaps);
        const Trend::Stats st = trend.stats(minutes(10), now);
        QCOMPARE(st.gaps, int(got.size()));
        QCOMPARE(st.failed, failed);
        QCOMPARE(st.taken, taken);
    }

    // On a flaky line the technician sees every gap counted and marked: a red tick for each
    // failed sample, an amber bar along each silence, and the figures say how many of each.
    void every_gap_marked() {
        using namespace std::chrono;
        auto w = monitor_with(0, 0);
        MonitorWindow &m = *seams(*w).monitor;
        Trend &trend = seams(*w).trend;
        // 44 samples in 46 s: 3 failed, two seconds that had none, apart.
        const QString pattern = "gggggggfgggggggg.gggggfgggggggg.gggggggfgggggg";
        const steady_clock::time_point t0 = steady_clock::now() - seconds(pattern.size());
        for (int i = 0; i < pattern.size(); ++i)
            if (pattern[i] != '.')
                trend.add(sample_at(t0 + seconds(i),
                                    pattern[i] == 'g' ? std::optional<uint16_t>(2500 + i % 9)
                                                      : std::nullopt,
                                    pattern[i] == 'g' ? "ok" : "CRC error, in the answer"));
        TrendView &view = MonitorSeams{m}.trend_view();
        const steady_clock::time_point now = t0 + seconds(pattern.size());
        view.set_clock([now] { return now; });
        seams(*w).tabs().setCurrentIndex(1);
        seams(*w).span().setCurrentIndex(0); // 1 min
        m.resize(1240, 560);
        m.trend_changed();
        const QString figures = seams(*w).figures().text();
        QVERIFY2(figures.contains(catalogue_text("pt", "live_failed") + ": <b>3/44</b>"),
                 qPrintable(figures));
        QVERIFY2(figures.contains(catalogue_text("pt", "live_gaps") + ": <b>5</b>"),
                 qPrintable(figures));
        view.resize(1000, 260);
        const QImage img = view.grab().toImage();
        QCOMPARE(marks_of(img, QColor(TrendView::FAILED_MARK)), 3);
        QCOMPARE(marks_of(img, QColor(TrendView::SILENCE_MARK)), 2);
        QCOMPARE(marks_of(img, QColor(TrendView::SILENCE_BAND)), 2);
        const QString shots = qEnvironmentVariable("KORVEL_SCREENSHOTS");
        if (!shots.isEmpty())
            m.grab().save(QDir(shots).filePath("monitor-live-gaps.png"));
    }

    // The axes' grid lines go at round steps (1, 2 or 5 times a power of ten), each labelled
    // with its exact value, the lowest and highest holding the range.
    void round_axis_ticks_data() {
        QTest::addColumn<double>("lo");
        QTest::addColumn<double>("hi");
        QTest::addColumn<int>("most");
        QTest::addColumn<QStringList>("labels");
        QTest::newRow("a quarter of a degree either side of 25.12-25.5")
            << 24.87 << 25.75 << 6 << QStringList{"24.8", "25.0", "25.2", "25.4", "25.6", "25.8"};
        QTest::newRow("half a degree, the least a trend shows")
            << 24.75 << 25.25 << 6 << QStringList{"24.6", "24.8", "25.0", "25.2", "25.4"};
        QTest::newRow("after a jump from -32.1 to 312.7")
            << -66.58 << 347.18 << 6 << QStringList{"-100", "0", "100", "200", "300", "400"};
        QTest::newRow("nothing read yet: 0 to 100")
            << 0.0 << 100.0 << 6 << QStringList{"0", "20", "40", "60", "80", "100"};
        QTest::newRow("across zero: no -0.0")
            << -0.3 << 0.2 << 6 << QStringList{"-0.3", "-0.2", "-0.1", "0.0", "0.1", "0.2"};
        QTest::newRow("a thermocouple's top")
            << 1200.0 << 1372.0 << 5 << QStringList{"1200", "1250", "1300", "1350", "1400"};
        QTest::newRow("thousandths")
            << 0.001 << 0.004 << 4 << QStringList{"0.001", "0.002", "0.003", "0.004"};
        QTest::newRow("an empty range: a unit around it")
            << 25.0 << 25.0 << 6 << QStringList{"24.5", "25.0", "25.5"};
        QTest::newRow("ten minutes back, in minutes")
            << -10.0 << 0.0 << 7 << QStringList{"-10", "-8", "-6", "-4", "-2", "0"};
        QTest::newRow("a minute back, in seconds")
            << -60.0 << 0.0 << 7 << QStringList{"-60", "-50", "-40", "-30", "-20", "-10", "0"};
        QTest::newRow("an hour back, in minutes")
            << -60.0 << 0.0 << 4 << QStringList{"-60", "-40", "-20", "0"};
    }
    void round_axis_ticks() {
        QFETCH(double, lo);
        QFETCH(double, hi);
        QFETCH(int, most);
        QFETCH(QStringList, labels);
        const AxisTicks t = round_ticks(lo, hi, most);
        QStringList got;
        for (const double v : t.values)
            got << tick_label(v, t.decimals);
        QCOMPARE(got, labels);
        QVERIFY(int(t.values.size()) <= most);
        // Round: the step's leading digit is 1, 2 or 5; every line a whole multiple of it.
        const double lead = t.step / std::pow(10.0, std::floor(std::log10(t.step) + 1e-9));
        QVERIFY2(std::abs(lead - 1) < 1e-9 || std::abs(lead - 2) < 1e-9 ||
                     std::abs(lead - 5) < 1e-9,
                 qPrintable(QString::number(t.step)));
        for (const double v : t.values)
            QVERIFY(std::abs(v / t.step - std::round(v / t.step)) < 1e-6);
        QVERIFY(t.values.front() <= lo + 1e-9 || lo == hi);
        QVERIFY(t.values.back() >= hi - 1e-9 || lo == hi);
    }

    // What the technician reads on the axes: round values on the value axis whatever the
    // readings (25.12 + k 0.125, or a sensor jumping between 0.5 and 312.7), each label its
    // grid line's value; the time axis at round steps of each span.
    void trend_axes_are_round_data() {
        QTest::addColumn<bool>("jump");
        QTest::addColumn<int>("span"); // the index of the span chosen
        QTest::addColumn<QStringList>("time");
        QTest::newRow("readings an eighth of a degree apart, 1 min")
            << false << 0 << QStringList{"-60 s", "-50 s", "-40 s", "-30 s", "-20 s", "-10 s", "0"};
        QTest::newRow("after a jump, 10 min")
            << true << 2 << QStringList{"-10 min", "-8 min", "-6 min", "-4 min", "-2 min", "0"};
        QTest::newRow("an hour") << false << 4
                                 << QStringList{"-60 min", "-50 min", "-40 min", "-30 min",
                                                "-20 min", "-10 min", "0"};
    }
    void trend_axes_are_round() {
        QFETCH(bool, jump);
        QFETCH(int, span);
        QFETCH(QStringList, time);
        using namespace std::chrono;
        auto w = monitor_with(0, 0);
        MonitorWindow &m = *seams(*w).monitor;
        Trend &trend = seams(*w).trend;
        const steady_clock::time_point t0 = steady_clock::now() - seconds(50);
        for (int k = 0; k < 50; ++k) {
            const double v = jump && k >= 25 ? (k % 2 ? 312.7 : 0.5) : 25.12 + k * 0.125;
            trend.add(sample_at(t0 + seconds(k), uint16_t(std::lround(v * 100))));
        }
        TrendView &view = MonitorSeams{m}.trend_view();
        const steady_clock::time_point now = t0 + seconds(50);
        view.set_clock([now] { return now; });
        seams(*w).tabs().setCurrentIndex(1);
        seams(*w).span().setCurrentIndex(span);
        m.resize(1240, 560);
        m.trend_changed();
        QStringList labels;
        for (const TrendView::Tick &t : view.time_ticks())
            labels << t.label;
        QCOMPARE(labels, time);
        const std::vector<TrendView::Level> levels = view.value_ticks();
        QVERIFY(levels.size() >= 3);
        const double step = levels[1].value - levels[0].value;
        for (size_t i = 0; i < levels.size(); ++i) {
            // Exact: the label is the line's value, to the step's decimals, and round.
            QCOMPARE(levels[i].label.toDouble(), std::round(levels[i].value / step) * step);
            if (i > 0)
                QVERIFY(std::abs(levels[i].value - levels[i - 1].value - step) < 1e-9);
        }
        const double lead = step / std::pow(10.0, std::floor(std::log10(step) + 1e-9));
        QVERIFY2(std::abs(lead - 1) < 1e-9 || std::abs(lead - 2) < 1e-9 ||
                     std::abs(lead - 5) < 1e-9,
                 qPrintable(QString::number(step)));
        // The readings lie within the axis.
        const Trend::Stats st = trend.stats(minutes(60), now);
        QVERIFY(levels.front().value <= *st.min && levels.back().value >= *st.max);
        const QString shots = qEnvironmentVariable("KORVEL_SCREENSHOTS");
        if (!shots.isEmpty())
            m.grab().save(QDir(shots).filePath(QString("monitor-live-axes-%1.png")
                                                   .arg(QTest::currentDataTag())
                                                   .replace(' ', '-')));
    }

    // The wall clock set back or forward (by hand, or by a time server) while samples come
    // moves nothing: they are ordered, kept and drawn by a clock that only goes forward, and
    // exported with the wall clock's times as they were.
    void trend_ignores_the_wall_clock_data() {
        QTest::addColumn<int>("jump"); // seconds the wall clock moves, halfway through
        QTest::newRow("set back an hour") << -3600;
        QTest::newRow("set forward two hours") << 7200;
        QTest::newRow("set back two seconds") << -2;
    }
    void trend_ignores_the_wall_clock() {
        QFETCH(int, jump);
        using namespace std::chrono;
        auto w = monitor_with(0, 0);
        MonitorWindow &m = *seams(*w).monitor;
        Trend &trend = seams(*w).trend;
        const steady_clock::time_point t0 = steady_clock::now() - seconds(120);
        const system_clock::time_point w0 = system_clock::now() - seconds(120);
        for (int i = 0; i < 120; ++i)
            trend.add({t0 + seconds(i), uint16_t(2500 + i), "ok",
                       w0 + seconds(i) + seconds(i >= 60 ? jump : 0)});
        QCOMPARE(trend.samples().size(), size_t(120));
        const steady_clock::time_point now = t0 + seconds(119);
        const auto runs = trend.runs(minutes(10), now, TrendView::MAX_GAP);
        QCOMPARE(runs.size(), size_t(1));
        QCOMPARE(runs[0].size(), size_t(120));
        QCOMPARE(trend.stats(minutes(10), now).taken, 120);
        QCOMPARE(*trend.stats(minutes(10), now).current, 26.19);

        // Drawn up to now: the line ends at the right edge.
        TrendView &view = MonitorSeams{m}.trend_view();
        view.set_clock([now] { return now; });
        seams(*w).tabs().setCurrentIndex(1);
        seams(*w).span().setCurrentIndex(0); // 1 min
        m.trend_changed();
        const QImage img = view.grab().toImage();
        const std::vector<TrendView::Tick> ticks = view.time_ticks();
        QVERIFY2(std::abs(line_end(img) - ticks.back().x) <= 3,
                 qPrintable(QString("%1 vs %2").arg(line_end(img)).arg(ticks.back().x)));

        // The export tells the wall clock's times, the jump in them.
        const QString path = dir.filePath("wall-clock.csv");
        QCOMPARE(m.export_csv(MonitorWindow::Export::samples, path), QString());
        const QList<QStringList> rows = csv_records(file_bytes(path));
        QCOMPARE(rows.size(), 121);
        const auto at = [&](int row) {
            return QDateTime::fromString(rows[row][0], Qt::ISODateWithMs).toMSecsSinceEpoch();
        };
        QCOMPARE(at(61) - at(60), 1000LL * (1 + jump)); // rows 60 and 61: samples 59 and 60
        QCOMPARE(at(2) - at(1), 1000LL);
    }

    // The trend's right edge is now, not the last sample: samples that stopped coming (the link
    // lost, the switch off) slide away from "0", the last one standing at the label of its age.
    void trend_edge_is_now_data() {
        QTest::addColumn<int>("stopped");   // seconds since the last sample
        QTest::addColumn<QString>("label"); // the time label the last sample stands at
        QTest::newRow("just now") << 0 << "0";
        QTest::newRow("a minute ago") << 60 << "-1 min";
        QTest::newRow("two minutes ago") << 120 << "-2 min";
        QTest::newRow("four minutes ago") << 240 << "-4 min";
    }
    void trend_edge_is_now() {
        QFETCH(int, stopped);
        QFETCH(QString, label);
        using namespace std::chrono;
        const steady_clock::time_point now = steady_clock::now();
        Trend trend;
        for (int ago = stopped + 200; ago >= stopped; --ago)
            trend.add(sample_at(now - seconds(ago), uint16_t(2500 + ago % 40)));
        TrendView view(trend);
        view.set_span(minutes(5));
        view.set_clock([now] { return now; });
        view.resize(800, 260);
        const QImage img = view.grab().toImage();
        const std::vector<TrendView::Tick> ticks = view.time_ticks();
        QCOMPARE(ticks.back().label, QString("0"));
        const auto at = std::find_if(ticks.begin(), ticks.end(),
                                     [&](const TrendView::Tick &t) { return t.label == label; });
        QVERIFY(at != ticks.end());
        const int end = line_end(img);
        QVERIFY2(
            std::abs(end - at->x) <= 3,
            qPrintable(
                QString("the line ends at %1, \"%2\" is at %3").arg(end).arg(label).arg(at->x)));
        const QString shots = qEnvironmentVariable("KORVEL_SCREENSHOTS");
        if (!shots.isEmpty())
            img.save(QDir(shots).filePath(QString("trend-stopped-%1s.png").arg(stopped)));
    }

    // With no sample coming, the monitor moves its trend and figures on with the time: half a
    // minute after the last sample it stands at "-30 s"; two minutes after, a one-minute span
    // shows nothing and says so.
    void trend_slides_without_samples() {
        using namespace std::chrono;
        auto w = monitor_with(0, 120);
        MonitorWindow &m = *seams(*w).monitor;
        const MonitorSeams ms{m};
        TrendView &view = ms.trend_view();
        steady_clock::time_point now = seams(*w).trend.samples().back().time;
        view.set_clock([&now] { return now; });
        seams(*w).tabs().setCurrentIndex(1);
        seams(*w).span().setCurrentIndex(0); // 1 min
        m.trend_changed();
        const QString no_min = catalogue_text("pt", "live_min") + ": <b>--</b>";
        QVERIFY2(!seams(*w).figures().text().contains(no_min),
                 qPrintable(seams(*w).figures().text()));

        PaintCounter counter;
        view.installEventFilter(&counter);
        // The repaints asked for so far are done: those counted from here are the slide's own.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        counter.paints = 0;
        now += seconds(30);
        QTRY_VERIFY_WITH_TIMEOUT(counter.paints > 0, 10000);
        view.removeEventFilter(&counter);
        const std::vector<TrendView::Tick> ticks = view.time_ticks();
        const auto half = std::find_if(ticks.begin(), ticks.end(),
                                       [](const TrendView::Tick &t) { return t.label == "-30 s"; });
        QVERIFY(half != ticks.end());
        QVERIFY(std::abs(line_end(view.grab().toImage()) - half->x) <= 3);
        const QString shots = qEnvironmentVariable("KORVEL_SCREENSHOTS");
        if (!shots.isEmpty())
            m.grab().save(QDir(shots).filePath("monitor-live-stopped.png"));

        now += seconds(90);
        QTRY_VERIFY2_WITH_TIMEOUT(seams(*w).figures().text().contains(no_min),
                                  qPrintable(seams(*w).figures().text()), 10000);
        QVERIFY(seams(*w).figures().text().contains(catalogue_text("pt", "live_failed") +
                                                    ": <b>0/0</b>"));
        QCOMPARE(line_end(view.grab().toImage()), -1);
    }

    // The monitor on a Modbus TCP gateway, in each language and the program's look: every
    // column whole but the meaning's end. Saved to $KORVEL_SCREENSHOTS when it is set.
    void gateway_screenshots_data() {
        QTest::addColumn<int>("language");
        QTest::newRow("pt") << 0;
        QTest::newRow("en") << 1;
        QTest::newRow("es") << 2;
    }
    void gateway_screenshots() {
        QFETCH(int, language);
        const ProgramLook look;
        QVERIFY(look.ok());
        auto w = gateway_window(false, language);
        MonitorWindow &m = *seams(*w).monitor;
        m.resize(1360, 560);
        m.show();
        QVERIFY(QTest::qWaitForWindowExposed(&m));
        const QTableView &view = seams(*w).frames_view();
        QCOMPARE(first_cut_cell(view), QString());
        // The meaning's middle gives way in its narrow column; its head, the ID and the
        // transaction, never does.
        const QString lang = QStringList{"pt", "en", "es"}[language];
        const int meaning = int(FrameColumn::meaning);
        for (int row = 0; row < seams(*w).table().rowCount(); ++row) {
            const FrameRecord &r = seams(*w).table().record(row);
            const QString head =
                QString("ID %1, ").arg(r.bytes[6]) +
                fill(catalogue_text(lang, "m_transaction"), QString::number(word_at(r.bytes, 0)));
            const QString drawn =
                view.fontMetrics().elidedText(view.model()->index(row, meaning).data().toString(),
                                              view.textElideMode(), view.columnWidth(meaning) - 8);
            QVERIFY2(drawn.startsWith(head), qPrintable(drawn));
        }
        const QImage frames = m.grab().toImage();
        QVERIFY(pixels_near(frames, QColor(0x1F, 0x4E, 0x9A)) > 100); // the requests' text
        const QString shots = qEnvironmentVariable("KORVEL_SCREENSHOTS");
        if (!shots.isEmpty())
            frames.save(QDir(shots).filePath("monitor-tcp-" + lang + ".png"));
    }

    // What the technician sees, in each language and the program's look: the window connected,
    // the frames of a failing read, and a trend with its gaps. Saved to $KORVEL_SCREENSHOTS
    // when it is set.
    void screenshots_data() {
        QTest::addColumn<int>("language");
        QTest::newRow("pt") << 0;
        QTest::newRow("en") << 1;
        QTest::newRow("es") << 2;
    }
    void screenshots() {
        QFETCH(int, language);
        const ProgramLook look;
        QVERIFY(look.ok());
        // The logo where the program finds it once installed; gone again after.
        const QString logo = QString::fromStdString(LOGO_PATH);
        QFile::remove(logo);
        QVERIFY(QFile::copy(
            QFileInfo(QStringLiteral(__FILE__)).dir().filePath("../resources/logo.png"), logo));
        const auto no_logo = qScopeGuard([&] { QFile::remove(logo); });
        auto w = connected_window();
        w->ui().get<QComboBox>("combo_lang")->setCurrentIndex(language);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        // Connected, its first read and the watch's first check done.
        seams(*w).poll_device();
        QTRY_VERIFY_WITH_TIMEOUT(!seams(*w).polling, 10000);
        QCOMPARE(seams(*w).conn_state, LinkState::active);
        const QString lang = QStringList{"pt", "en", "es"}[language];
        QCOMPARE(text_of(*w, "status"), catalogue_text(lang, "read_done"));
        const QImage window = w->grab().toImage();
        MonitorWindow &m = open_monitor(*w);
        QVERIFY(line->arm("bad_crc", 1));
        w->read_all();
        QTRY_VERIFY_WITH_TIMEOUT(!seams(*w).busy, 10000);
        seams(*w).pull();
        m.resize(1360, 560);
        const QImage frames = m.grab().toImage();
        // The failure rows' ground.
        QVERIFY(pixels_near(frames, QColor(0xFB, 0xEC, 0xEC)) > 500);

        // Twenty minutes of a warming sensor, up to what the slave reads now, with a few failed
        // samples and a pause.
        Trend &trend = seams(*w).trend;
        trend.clear();
        const auto start = std::chrono::steady_clock::now() - std::chrono::minutes(20);
        for (int s = 0; s < 1200; ++s) {
            if (s >= 700 && s < 730)
                continue; // the link was busy
            const bool failed = s % 301 == 300;
            const uint16_t word = uint16_t(2250 + 300 * (1 - std::exp(-s / 400.0)) + (s % 7));
            trend.add(sample_at(start + std::chrono::seconds(s),
                                failed ? std::nullopt : std::optional<uint16_t>(word),
                                failed ? "no response from the device (timeout)" : "ok"));
        }
        seams(*w).tabs().setCurrentIndex(1);
        seams(*w).span().setCurrentIndex(3); // 30 min
        // Live: the slave's own readings carry the line on to now.
        const size_t made = trend.samples().size();
        seams(*w).live().setChecked(true);
        QTRY_VERIFY_WITH_TIMEOUT(trend.samples().size() > made && trend.samples().back().word,
                                 10000);
        m.trend_changed();
        QCoreApplication::processEvents(); // the layout follows the texts' new sizes
        const QImage live = m.grab().toImage();
        QVERIFY(pixels_near(live, QColor(0x0B, 0x5C, 0xAD)) > 300); // the line
        QVERIFY(pixels_near(live, QColor(0xC0, 0x00, 0x00)) > 10);  // the failed samples
        const QString shots = qEnvironmentVariable("KORVEL_SCREENSHOTS");
        if (!shots.isEmpty()) {
            window.save(QDir(shots).filePath("window-" + lang + ".png"));
            frames.save(QDir(shots).filePath("monitor-frames-" + lang + ".png"));
            live.save(QDir(shots).filePath("monitor-live-" + lang + ".png"));
        }
    }
};

QTEST_MAIN(TestMonitor)
#include "test_monitor.moc"
