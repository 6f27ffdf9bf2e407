// The adapter's latency timer through its seams: sysfs trees of the test's own, the FTDI
// driver's registry entries read from a file, and a pseudo-terminal for the low-latency
// request. The machine's own /sys and registry are never looked at.

#include "adapter/latency.h"
#include "adapter/sysfs_tree.h"
#include "texts/adapter_texts.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

// The {port} mark stays in the text because the tty lies in a temporary directory whose path is
// known only while the row runs; sysfs() puts the path in before it compares.
const QString SLOW_EN = "Adapter {port} (ftdi_sio) at a latency of 16 ms: every short answer "
                        "arrives up to 16 ms late.";
const QString FIX_LINUX_EN =
    "For 1 ms every time the adapter is plugged in, create "
    "/etc/udev/rules.d/99-usb-serial-latency.rules with the line: ACTION==\"add\", "
    "SUBSYSTEM==\"usb-serial\", DRIVER==\"ftdi_sio\", ATTR{latency_timer}=\"1\"";

// The entries of tests/adapter/ftdibus.txt, as the registry reader gives them.
std::vector<RegistryEntry> registry_file() {
    std::vector<RegistryEntry> entries;
    QFile f(QStringLiteral(ADAPTER_FIXTURES "/ftdibus.txt"));
    // The function returns a vector, so QVERIFY, which leaves by a plain return, cannot be used
    // here; a missing fixture ends the whole program instead of giving an empty registry.
    if (!f.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(f.fileName()));
    for (const QByteArray &line : f.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        // A line counts only with exactly three tab-separated fields. The empty piece after the
        // last line break splits into one field and drops out here, as blank lines do. The first
        // field is not used.
        if (line.startsWith('#') || fields.size() != 3)
            continue;
        bool ok = false;
        const int ms = fields[2].toInt(&ok);
        // A timer that does not parse still gives an entry, with an empty optional: the port is
        // then found with an unknown latency (COM12, "? ms"), which differs from a port that is
        // not listed (COM1).
        entries.push_back(
            {fields[1].toStdString(), ok ? std::optional<int>(ms) : std::optional<int>()});
    }
    return entries;
}

} // namespace

// Each "_data" slot fills the table for the slot of the same name, which runs once per row.
// Nothing is kept in the object: every body builds its own sources and hands them over in an
// AdapterSources, a sysfs root together with a registry reader or a null one.
class TestAdapter : public QObject {
    Q_OBJECT

  private slots:
    // Linux: the tty's usb-serial device, its driver and its timer. port: what the link is
    // given, relative to the test's /dev ("serial/by-id/..." is a symlink to ttyUSB0).
    void sysfs_data() {
        QTest::addColumn<QString>("driver");
        QTest::addColumn<QByteArray>("timer"); // "none": no latency_timer
        QTest::addColumn<QString>("port");
        QTest::addColumn<bool>("found");
        QTest::addColumn<int>("latency"); // -1: unread
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("fix");
        QTest::newRow("ftdi_sio at 16 ms") << "ftdi_sio" << QByteArray("16\n") << "ttyUSB0" << true
                                           << 16 << SLOW_EN << FIX_LINUX_EN;
        QTest::newRow("ftdi_sio at 1 ms") << "ftdi_sio" << QByteArray("1\n") << "ttyUSB0" << true
                                          << 1 << "Adapter {port} (ftdi_sio): latency timer at 1 ms"
                                          << "";
        QTest::newRow("a by-id symlink is the tty it points to")
            << "ftdi_sio" << QByteArray("16\n")
            << "serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0" << true << 16 << SLOW_EN
            << FIX_LINUX_EN;
        // When found is false, sysfs() returns right after checking that, so the latency and the
        // two texts of such a row are placeholders that are not compared.
        QTest::newRow("a driver without a timer")
            << "cp210x" << QByteArray("none") << "ttyUSB0" << false << 0 << ""
            << "";
        QTest::newRow("a tty sysfs does not have")
            << "ftdi_sio" << QByteArray("16\n") << "ttyS0" << false << 0 << ""
            << "";
        // The adapter is still found here: the driver is known and only the number is not. The -1
        // stands for the empty optional, and an unread timer asks for no fix.
        QTest::newRow("a timer that is no number")
            << "ftdi_sio" << QByteArray("fast\n") << "ttyUSB0" << true << -1
            << "Adapter {port} (ftdi_sio): latency timer at ? ms"
            << "";
    }
    void sysfs() {
        QFETCH(QString, driver);
        QFETCH(QByteArray, timer);
        QFETCH(QString, port);
        QFETCH(bool, found);
        QFETCH(int, latency);
        QFETCH(QString, text);
        QFETCH(QString, fix);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString root = dir.filePath("sys");
        const QString dev = dir.filePath("dev");
        QVERIFY(add_adapter_tty(root, "ttyUSB0", driver,
                                timer == "none" ? std::nullopt : std::optional<QByteArray>(timer)));
        QVERIFY(QDir().mkpath(dev + "/serial/by-id"));
        // Plain files take the place of the tty nodes. ttyS0 gets one too, so that its row fails
        // for want of a sysfs entry and not for want of a node.
        for (const char *node : {"/ttyUSB0", "/ttyS0"}) {
            QFile f(dev + node);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        // The target is relative to the link's own directory: two levels up from dev/serial/by-id
        // is dev, which gives dev/ttyUSB0.
        QVERIFY(make_symlink("../../ttyUSB0",
                             dev + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"));

        const std::string given = (dev + "/" + port).toStdString();
        const auto a = adapter_latency(given, AdapterSources{root.toStdString(), nullptr});
        QCOMPARE(a.has_value(), found);
        if (!found)
            return;
        // The port is reported as it was given, not as the link resolves: the by-id row expects
        // its long name back although its timer is ttyUSB0's.
        QCOMPARE(QString::fromStdString(a->port), QString::fromStdString(given));
        QCOMPARE(QString::fromStdString(a->driver), driver);
        QVERIFY(a->source == LatencySource::sysfs);
        QCOMPARE(a->latency_ms.value_or(-1), latency);
        QVERIFY(a->low_latency == LowLatency::not_asked);
        // Slow means above 1 ms: 16 is slow, 1 is not, and neither is an unread timer, whose -1
        // also falls below the limit.
        QCOMPARE(latency_slow(*a), latency > 1);
        QCOMPARE(adapter_text(*a, "en"), QString(text).replace("{port}", given.c_str()));
        QCOMPARE(adapter_fix_text(*a, "en"), fix);
    }

    // Windows: the FTDI driver's PortName and LatencyTimer, read here from a file.
    void registry_data() {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("lang");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("fix");
        QTest::newRow("COM5 at 16 ms, en")
            << "COM5"
            << "en" << true
            << "Adapter COM5 (FTDIBUS) at a latency of 16 ms: every short answer arrives up to 16 "
               "ms late."
            << "In Device Manager: Ports (COM & LPT) > COM5 > Properties > Port Settings > "
               "Advanced > Latency Timer (msec): 1, then OK, and plug the adapter in again.";
        QTest::newRow("COM5 at 16 ms, pt")
            << "COM5"
            << "pt" << true
            << "Adaptador COM5 (FTDIBUS) com latencia de 16 ms: cada resposta curta chega ate 16 "
               "ms atrasada."
            << "No Gerenciador de Dispositivos: Portas (COM e LPT) > COM5 > Propriedades > "
               "Configuracoes da porta > Avancado > Temporizador de latencia (ms): 1, depois OK e "
               "reconecte o adaptador.";
        QTest::newRow("COM5 at 16 ms, es")
            << "COM5"
            << "es" << true
            << "Adaptador COM5 (FTDIBUS) con latencia de 16 ms: cada respuesta corta llega hasta "
               "16 ms tarde."
            << "En el Administrador de dispositivos: Puertos (COM y LPT) > COM5 > Propiedades > "
               "Configuracion del puerto > Opciones avanzadas > Temporizador de latencia (ms): 1, "
               "luego Aceptar, y vuelva a conectar el adaptador.";
        // Named as the link may be given it, and told by the name Device Manager shows.
        QTest::newRow("the device namespace, in lower case")
            << "\\\\.\\com5"
            << "en" << true
            << "Adapter COM5 (FTDIBUS) at a latency of 16 ms: every short answer arrives up to 16 "
               "ms late."
            << "In Device Manager: Ports (COM & LPT) > COM5 > Properties > Port Settings > "
               "Advanced > Latency Timer (msec): 1, then OK, and plug the adapter in again.";
        QTest::newRow("COM6 at 1 ms")
            << "COM6"
            << "en" << true << "Adapter COM6 (FTDIBUS): latency timer at 1 ms"
            << "";
        QTest::newRow("COM12 without a timer")
            << "COM12"
            << "en" << true << "Adapter COM12 (FTDIBUS): latency timer at ? ms"
            << "";
        QTest::newRow("a port the driver does not list") << "COM1"
                                                         << "en" << false << ""
                                                         << "";
    }
    void registry() {
        QFETCH(QString, port);
        QFETCH(QString, lang);
        QFETCH(bool, found);
        QFETCH(QString, text);
        QFETCH(QString, fix);
        // The sysfs root does not exist, so an adapter can be found through the registry reader
        // alone; the source is checked below.
        const auto a =
            adapter_latency(port.toStdString(), AdapterSources{"/nonexistent", registry_file});
        QCOMPARE(a.has_value(), found);
        if (!found) {
            // The text for an unknown port takes the name, since there is no adapter to describe;
            // the row's own text and fix stay unused.
            QCOMPARE(adapter_unknown_text(port.toStdString(), "en"),
                     "Port " + port + ": no adapter with a known latency timer");
            return;
        }
        QVERIFY(a->source == LatencySource::registry);
        QCOMPARE(adapter_text(*a, lang), text);
        QCOMPARE(adapter_fix_text(*a, lang), fix);
    }

    // The link's request on open: asked only of an adapter with a timer, refused by a
    // pseudo-terminal without harm, and the refusal told with the timer read back.
    void low_latency_request() {
        // A pseudo-terminal gives a real tty descriptor without hardware. O_NOCTTY keeps it from
        // becoming the controlling terminal of the test process.
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        QVERIFY(master >= 0);
        QVERIFY(grantpt(master) == 0 && unlockpt(master) == 0);
        // ptsname returns a buffer that a later call may overwrite, so the name is copied into a
        // string at once.
        const std::string tty = ptsname(master);
        const int fd = ::open(tty.c_str(), O_RDWR | O_NOCTTY);
        QVERIFY(fd >= 0);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The tree is still empty at this point. The same sources serve both halves of the test,
        // so the entry added further down is the only difference between not_asked and refused.
        const AdapterSources sources{dir.filePath("sys").toStdString(), nullptr};

        // Not in the tree: nothing is asked, nothing noted.
        QVERIFY(request_low_latency(fd, tty, sources) == LowLatency::not_asked);
        QVERIFY(!adapter_latency(tty, sources));

        // The tree calls it an FTDI adapter; the pseudo-terminal refuses TIOCSSERIAL.
        const QString name = QString::fromStdString(tty).section('/', -1);
        // The tree is keyed by the last part of the path: /dev/pts/5 is added as "5".
        QVERIFY(add_adapter_tty(dir.filePath("sys"), name, "ftdi_sio", QByteArray("16\n")));
        QVERIFY(request_low_latency(fd, tty, sources) == LowLatency::refused);
        // This call gets the tty's name and no result of the request, so the refusal it reports
        // must have been remembered under that tty by request_low_latency.
        const auto a = adapter_latency(tty, sources);
        QVERIFY(a);
        QVERIFY(a->low_latency == LowLatency::refused);
        QCOMPARE(a->latency_ms.value_or(-1), 16);
        QVERIFY(latency_slow(*a));
        // The pseudo-terminal still works.
        QCOMPARE(::write(fd, "x", 1), ssize_t(1));
        char c = 0;
        // What is written on the tty side comes out at the master; the byte arriving unchanged
        // shows that the refused request left the descriptor usable.
        QCOMPARE(::read(master, &c, 1), ssize_t(1));
        QCOMPARE(c, 'x');
        ::close(fd);
        ::close(master);
    }
};

QTEST_GUILESS_MAIN(TestAdapter)
#include "test_adapter.moc"
