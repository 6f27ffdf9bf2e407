// The window's scan of a bus: the "IDs..." button beside the ID box, its dialog on the chosen
// port (its own session, or the window's open link), and what choosing an ID does; against the
// real slave on a pseudo-terminal and a real gateway with several units.

#include "device/rules.h"
#include "device/units.h"
#include "link/modbus_client.h"
#include "slave_fixture.h"
#include "tcp_slave_fixture.h"
#include "texts/catalogue.h"
#include "texts/failure_texts.h"
#include "window/scan_dialog.h"
#include "window_fixture.h"

#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTreeWidget>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

QStringList wire(const SlaveFixture &s) {
    QStringList out;
    for (const SlaveRequest &r : s.requests())
        out << QString("%1 fc%2@%3").arg(r.unit).arg(r.function).arg(r.address);
    return out;
}

// The probes the slave saw: one request for each ID asked, and the read of the one it serves
// (four requests) besides.
int asked(const SlaveFixture &s) {
    return wire(s).size() - 4;
}

QStringList row(const QTreeWidget &list, int i) {
    QStringList cells;
    const QTreeWidgetItem *item = list.topLevelItem(i);
    for (int c = 0; c < list.columnCount(); ++c)
        cells << item->text(c);
    return cells;
}

// The fixture's transmitter (transmitter_fixture.h) as the list shows it.
QStringList transmitter_row(int id) {
    return {QString::number(id), "TC K", "-20.0", "1372.0",
            QString::fromStdString(temperature_text(TRANSMITTER_INPUT[0]))};
}

// Whether a port is free: a link of our own opens it (a link holds its port exclusively).
bool port_free(const QString &port) {
    LinkSettings s;
    s.port = port.toStdString();
    ModbusRTU link(s);
    const bool opened = link.connect();
    link.close();
    return opened;
}

} // namespace

class TestScanDialog : public QObject {
    Q_OBJECT
    std::vector<std::unique_ptr<SlaveFixture>> slaves;
    std::vector<std::unique_ptr<TcpSlaveFixture>> gateways;

    SlaveFixture &slave(int unit) {
        SlaveOptions o = transmitter_slave();
        o.unit = unit;
        auto s = std::make_unique<SlaveFixture>();
        if (!s->start(o))
            qFatal("%s", qPrintable(s->error()));
        slaves.push_back(std::move(s));
        return *slaves.back();
    }

    // A window on the slave's port, its search stopped, and the dialog its button opened.
    static std::unique_ptr<MainWindow> window_on(const QString &port) {
        auto w = make_window(TRANSMITTER_CONFIG, {{port, "USB"}});
        seams(*w).search_start->stop();
        return w;
    }
    static ScanDialog *open_dialog(MainWindow &w) {
        w.ui().get<QPushButton>("btn_scan")->click();
        return w.findChild<ScanDialog *>();
    }
    static bool scan(ScanDialog &d, int from, int to) {
        d.ui().get<QSpinBox>("scan_from")->setValue(from);
        d.ui().get<QSpinBox>("scan_to")->setValue(to);
        QSignalSpy ended(&d, &ScanDialog::scan_ended);
        d.ui().get<QPushButton>("scan_start")->click();
        // The scan runs on the dialog's thread: the click returns while it is on the line.
        if (!d.scanning())
            return false;
        return ended.wait(20000);
    }
    static QTreeWidget &list(ScanDialog &d) { return *d.ui().get<QTreeWidget>("scan_list"); }
    static QString status(ScanDialog &d) { return d.ui().get<QLabel>("scan_status")->text(); }

  private slots:
    void initTestCase() {
        for (const QString &missing : {SlaveFixture::missing(), TcpSlaveFixture::missing()})
            if (!missing.isEmpty())
                QFAIL(qPrintable(missing));
    }
    void cleanup() {
        slaves.clear();
        gateways.clear();
        remove_config();
    }

    // Not connected: the dialog opens a session of its own to the chosen port, lists the ID
    // that answers, closes the port at the scan's end, and choosing the ID fills the ID box.
    void choosing_an_id_fills_the_id_box() {
        SlaveFixture &s = slave(5);
        auto w = window_on(s.port());
        QPointer<ScanDialog> d = open_dialog(*w);
        QVERIFY(d);
        QCOMPARE(d->ui().get<QLabel>("scan_port")->text(),
                 fill(catalogue_text("pt", "scan_on_port"), s.port()));
        QVERIFY(scan(*d, 3, 6));
        QCOMPARE(list(*d).topLevelItemCount(), 1);
        QCOMPARE(row(list(*d), 0), transmitter_row(5));
        QCOMPARE(status(*d), fill_all(catalogue_text("pt", "scan_summary"), {"1", "4"}));
        QCOMPARE(d->ui().get<QProgressBar>("scan_progress")->value(), 4);
        QVERIFY(port_free(s.port()));
        QVERIFY(!w->link_open());
        QCOMPARE(w->ui().get<QSpinBox>("spn_slave")->value(), 1);
        // The one found is chosen already: Use takes it.
        d->ui().get<QPushButton>("scan_use")->click();
        QCOMPARE(w->ui().get<QSpinBox>("spn_slave")->value(), 5);
        QTRY_VERIFY(d.isNull());
        QCOMPARE(wire(s), (QStringList{"3 fc3@0", "4 fc3@0", "5 fc3@0", "5 fc3@0", "5 fc3@1",
                                       "5 fc3@2", "5 fc4@0", "6 fc3@0"}));
    }

    // A double click on an ID chooses it too.
    void a_double_click_chooses() {
        SlaveFixture &s = slave(2);
        auto w = window_on(s.port());
        QPointer<ScanDialog> d = open_dialog(*w);
        QVERIFY(QTest::qWaitForWindowExposed(d.data()));
        QVERIFY(scan(*d, 1, 3));
        QTreeWidget &l = list(*d);
        const QRect at = l.visualItemRect(l.topLevelItem(0));
        // As a mouse does it: the press that begins the double click, then the double click.
        QTest::mousePress(l.viewport(), Qt::LeftButton, {}, at.center());
        QTest::mouseRelease(l.viewport(), Qt::LeftButton, {}, at.center());
        QTest::mouseDClick(l.viewport(), Qt::LeftButton, {}, at.center());
        QCOMPARE(w->ui().get<QSpinBox>("spn_slave")->value(), 2);
        QTRY_VERIFY(d.isNull());
    }

    // Connected to the port: the scan takes turns on the window's link (which holds the port,
    // so no session of the dialog's own could open it), and leaves it open.
    void the_open_link_is_used() {
        SlaveFixture &s = slave(1);
        auto w = window_on(s.port());
        QVERIFY(seams(*w).open_link());
        QPointer<ScanDialog> d = open_dialog(*w);
        QCOMPARE(d->ui().get<QLabel>("scan_port")->text(),
                 fill(catalogue_text("pt", "scan_on_link"), s.port()));
        QVERIFY(scan(*d, 1, 3));
        QCOMPARE(list(*d).topLevelItemCount(), 1);
        QCOMPARE(row(list(*d), 0), transmitter_row(1));
        QVERIFY(w->link_open());
        QVERIFY(!port_free(s.port()));
        d->ui().get<QPushButton>("scan_close")->click();
        QTRY_VERIFY(d.isNull());
        QVERIFY(w->link_open());
    }

    // Cancel ends the scan after the ID being asked; what was found stays listed.
    void cancel_keeps_what_was_found() {
        SlaveFixture &s = slave(1);
        auto w = window_on(s.port());
        QPointer<ScanDialog> d = open_dialog(*w);
        QSignalSpy ended(d.data(), &ScanDialog::scan_ended);
        d->ui().get<QPushButton>("scan_start")->click();
        QTRY_COMPARE_WITH_TIMEOUT(list(*d).topLevelItemCount(), 1, 10000);
        QVERIFY(d->ui().get<QPushButton>("scan_cancel")->isEnabled());
        d->ui().get<QPushButton>("scan_cancel")->click();
        QVERIFY(ended.wait(10000));
        QVERIFY(!d->scanning());
        QCOMPARE(row(list(*d), 0), transmitter_row(1));
        QVERIFY(asked(s) < SLAVE_HIGH);
        QCOMPARE(status(*d), fill_all(catalogue_text("pt", "scan_cancelled"),
                                      {"1", QString::number(asked(s))}));
        QVERIFY(port_free(s.port()));
    }

    // Closed during a scan: the dialog goes at once from the screen, and once its scan has
    // ended (the GUI thread never waits for it), with its port let go.
    void closed_during_a_scan() {
        SlaveFixture &s = slave(9);
        auto w = window_on(s.port());
        QPointer<ScanDialog> d = open_dialog(*w);
        d->ui().get<QPushButton>("scan_start")->click();
        QVERIFY(s.wait_for_requests(2));
        d->reject();
        QVERIFY(d && !d->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(d.isNull(), 10000);
        QVERIFY(port_free(s.port()));
        QVERIFY(wire(s).size() < SLAVE_HIGH);
    }

    // A port that cannot be opened is said, and nothing is listed.
    void a_port_that_does_not_open() {
        const QString none = QDir::temp().filePath("no-such-port");
        auto w = window_on(none);
        QPointer<ScanDialog> d = open_dialog(*w);
        QVERIFY(scan(*d, 1, 2));
        QCOMPARE(list(*d).topLevelItemCount(), 0);
        // Why the port does not open, as a link of our own finds it.
        LinkSettings settings;
        settings.port = none.toStdString();
        ModbusRTU link(settings);
        QVERIFY(!link.connect());
        QCOMPARE(status(*d), connect_failure_text(none, link.open_failure(), "pt"));
    }

    // The button beside the ID box, in every language; the dialog with results listed, nothing
    // cut off. With KORVEL_SCREENSHOTS set, both are saved there.
    void the_dialog_in_each_language_data() {
        QTest::addColumn<QString>("lang");
        for (const Language &l : LANGUAGES)
            QTest::newRow(l.code) << QString(l.code);
    }
    void the_dialog_in_each_language() {
        QFETCH(QString, lang);
        const ProgramLook look;
        QVERIFY(look.ok());
        TcpSlaveOptions o;
        // Three transmitters, each set up otherwise.
        o.holding[3] = {{0, 2}, {1, 0}, {2, 7600}};
        o.input[3] = {{0, 2190}};
        o.holding[7] = TRANSMITTER_HOLDING;
        o.input[7] = TRANSMITTER_INPUT;
        o.holding[12] = {{0, 0}, {1, 65336}, {2, 8500}};
        o.input[12] = {{0, 1850}};
        auto g = std::make_unique<TcpSlaveFixture>();
        QVERIFY2(g->start(o), qPrintable(g->error()));

        auto w = make_window(TRANSMITTER_CONFIG);
        seams(*w).search_start->stop();
        w->apply_language(lang);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        auto *button = w->ui().get<QPushButton>("btn_scan");
        QCOMPARE(button->text(), catalogue_text(lang, "scan_button"));
        QVERIFY(button->width() >= button->sizeHint().width());

        // The dialog alone, on the gateway (the window's chooser is not under test here).
        auto *d = new ScanDialog(TransmitterMap(Json::parse(TRANSMITTER_JSON)),
                                 ScanLine{{g->url().toStdString(), 9600, 1}, nullptr, nullptr, {}},
                                 lang, w.get());
        d->show();
        QVERIFY(QTest::qWaitForWindowExposed(d));
        QVERIFY(scan(*d, 1, 15));
        QTreeWidget &l = list(*d);
        QCOMPARE(l.topLevelItemCount(), 3);
        QCOMPARE(row(l, 0), (QStringList{"3", "TC J", "0.0", "760.0",
                                         QString::fromStdString(temperature_text(2190))}));
        QCOMPARE(row(l, 1), transmitter_row(7));
        QCOMPARE(row(l, 2), (QStringList{"12", "Pt100", "-20.0", "850.0",
                                         QString::fromStdString(temperature_text(1850))}));
        for (QPushButton *b : d->findChildren<QPushButton *>())
            QVERIFY2(b->width() >= b->sizeHint().width(), qPrintable(b->text()));
        for (QLabel *label : d->findChildren<QLabel *>())
            QVERIFY2(label->wordWrap() || label->width() >= label->sizeHint().width(),
                     qPrintable(label->text()));
        for (int c = 0; c < l.columnCount(); ++c)
            QVERIFY2(l.header()->sectionSize(c) >= l.header()->sectionSizeHint(c),
                     qPrintable(l.headerItem()->text(c)));
        QCOMPARE(l.horizontalScrollBar()->maximum(), 0);
        const QString dir = qEnvironmentVariable("KORVEL_SCREENSHOTS");
        if (!dir.isEmpty()) {
            QVERIFY(d->grab().save(dir + "/scan-" + lang + ".png"));
            QVERIFY(w->grab().save(dir + "/scan-button-" + lang + ".png"));
        }
    }
};

QTEST_MAIN(TestScanDialog)
#include "test_scan_dialog.moc"
