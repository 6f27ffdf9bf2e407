// korvel-cli doctor: its decisions on their own (permission, the open's outcome), then the
// executable against the pymodbus slave, behind the faulty-line relay or held by another
// link, and the checks themselves where a seam stands in for the machine (sysfs).

#include "adapter/sysfs_tree.h"
#include "cli_run.h"
#include "device/doctor.h"
#include "fault_line.h"
#include "link/frame.h"
#include "link/modbus_client.h"
#include "link/raw_exchange.h"
#include "rule_texts.h"
#include "slave_fixture.h"
#include "transmitter_fixture.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <cerrno>
#include <memory>

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

Q_DECLARE_METATYPE(OpenOutcome)
Q_DECLARE_METATYPE(Finding)

namespace {

const Json TRANSMITTER = Json::parse(TRANSMITTER_JSON);

// How many rates the doctor tries, one request each, in BAUDRATES' order, before it asks for
// any ID. Asked when needed: BAUDRATES, in another unit, may not exist yet while this one's
// globals are made.
int rate_count() {
    return int(BAUDRATES.size());
}

// Where `baud` comes among them.
int index_of_rate(int baud) {
    const auto at = std::find(BAUDRATES.begin(), BAUDRATES.end(), baud);
    if (at == BAUDRATES.end())
        qFatal("%d is not an offered rate", baud);
    return int(at - BAUDRATES.begin());
}

// Reduces a report to its findings in the order of its checks. Tests rely on that order: index 3
// is the latency check, index 5 the baud rates, and the ID scan, when one was asked for, comes
// last.
std::vector<Finding> findings(const DoctorReport &r) {
    std::vector<Finding> out;
    for (const Check &c : doctor_checks(r))
        out.push_back(c.finding);
    return out;
}

Finding finding_of(const DoctorReport &r, CheckKind kind) {
    for (const Check &c : doctor_checks(r))
        if (c.kind == kind)
            return c.finding;
    qFatal("no %s check", check_name(kind));
}

// Whether `actual` is `expected`, where each {ms} of `expected` stands for a whole number of
// milliseconds, each {number} for a JSON number and each {n} for a count: what is measured, or
// what the machine has. The numbers {ms} stood for go to `times`.
bool matches(const QString &expected, const QString &actual, QList<int> &times) {
    QString pattern = QRegularExpression::escape(expected);
    pattern.replace(QRegularExpression::escape("{ms}"), "(\\d+)");
    pattern.replace(QRegularExpression::escape("{n}"), "\\d+");
    pattern.replace(QRegularExpression::escape("{number}"), "[0-9.eE+-]+");
    const QRegularExpressionMatch m =
        QRegularExpression(QRegularExpression::anchoredPattern(pattern)).match(actual);
    if (!m.hasMatch())
        return false;
    for (int i = 1; i <= m.lastCapturedIndex(); ++i)
        times << m.captured(i).toInt();
    return true;
}

// A process as the doctor names it: its command name and pid.
QString holder_text(qint64 pid) {
    QFile comm(QString("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        qFatal("no /proc/%lld/comm", pid);
    return QString("%1 (pid %2)").arg(QString::fromUtf8(comm.readAll()).trimmed()).arg(pid);
}

// A child that has `port` open, as a shell's redirection opens it: no lock, no TIOCEXCL.
std::unique_ptr<QProcess> hold_plainly(const QString &port) {
    auto p = std::make_unique<QProcess>();
    p->start("/bin/sh", {"-c", "exec sleep 300 <>\"$0\"", port});
    if (!p->waitForStarted())
        qFatal("sleep did not start");
    // Held once the shell has become sleep, with the port as its input.
    const QString device = QFileInfo(port).canonicalFilePath();
    const QString input = QString("/proc/%1/fd/0").arg(p->processId());
    QDeadlineTimer limit(10000);
    while (QFileInfo(input).canonicalFilePath() != device ||
           !holder_text(p->processId()).startsWith("sleep ")) {
        if (limit.hasExpired())
            qFatal("sleep did not open %s", qPrintable(port));
        QThread::msleep(10);
    }
    return p;
}

} // namespace

class TestDoctor : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    std::vector<std::unique_ptr<SlaveFixture>> slaves;
    std::unique_ptr<FaultLine> line;
    std::unique_ptr<ModbusRTU> holder;                    // another link on the port
    std::vector<std::unique_ptr<QProcess>> plain_holders; // other programs with the port open
    std::unique_ptr<QTemporaryDir> open_;                 // what another user may read

    QString config_path() const { return dir.filePath("config.json"); }

    // The test's configuration with another timeout.
    QString config_with_timeout(double seconds) {
        Json config = TRANSMITTER;
        config["timeout"] = seconds;
        const QString path = dir.filePath(QString("config-%1.json").arg(seconds));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(QByteArray::fromStdString(config.dump())) < 0)
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    // With the test's configuration, unless `args` name one.
    Run run(const QStringList &args, const QString &lang) {
        const QStringList config =
            args.contains("--config") ? QStringList() : QStringList{"--config", config_path()};
        return run_cli(QStringList{"doctor"} + args + config + QStringList{"--lang", lang},
                       dir.path());
    }

    // korvel-cli doctor as nobody, who is in no group: an operator outside the serial group.
    // The configuration is the test's own, where nobody may read it.
    Run run_as_nobody(const QStringList &args) {
        QTemporaryDir &open = open_dir();
        const QString config = open.filePath("config.json");
        if (!QFile::exists(config)) {
            QFile f(config);
            if (!f.open(QIODevice::WriteOnly) || f.write(TRANSMITTER_JSON) < 0)
                qFatal("cannot write %s", qPrintable(config));
            f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                             QFileDevice::ReadGroup | QFileDevice::ReadOther);
        }
        return run_program("setpriv",
                           QStringList{"--reuid=nobody", "--regid=nogroup", "--clear-groups", "--",
                                       KORVEL_CLI, "doctor"} +
                               args + QStringList{"--config", config},
                           "/");
    }
    QTemporaryDir &open_dir() {
        if (!open_) {
            open_ = std::make_unique<QTemporaryDir>();
            QFile::setPermissions(open_->path(),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                      QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                      QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                      QFileDevice::ExeOther);
        }
        return *open_;
    }

    // Failures here and in port_for() are fatal because QVERIFY and QFAIL return without a value,
    // which a function that returns something cannot do.
    SlaveFixture &start_slave(const SlaveOptions &o) {
        auto s = std::make_unique<SlaveFixture>();
        if (!s->start(o))
            qFatal("%s", qPrintable(s->error()));
        slaves.push_back(std::move(s));
        return *slaves.back();
    }

    // What a row runs against: "slave" (ID 1, every rate), "slave:UNIT" or
    // "slave:UNIT:BAUD" (that ID, answering at that rate only), "relay:FAULT:TIMES:SKIP[:UNIT]"
    // (the slave of ID 3, or UNIT, behind the faulty line; FAULT may carry the relay's options, as
    // "delay ms=420"), "held" (the slave, its port held by another link of this process),
    // "plain" (the slave, its port open in a child that takes no lock), "plain2" (in two).
    // Gives the port to name.
    QString port_for(const QString &setup) {
        const QStringList p = setup.split(':');
        if (p[0] == "relay") {
            SlaveOptions o = transmitter_slave(SlaveLine::own_pty);
            o.unit = p.value(4, "3").toInt();
            SlaveFixture &s = start_slave(o);
            line = std::make_unique<FaultLine>();
            if (!line->start(s.port()))
                qFatal("%s", qPrintable(line->error()));
            if (!line->arm(p[1], p[2].toInt(), p[3].toInt()))
                qFatal("the relay refused %s", qPrintable(setup));
            return line->port();
        }
        SlaveOptions o = transmitter_slave(SlaveLine::own_pty);
        o.unit = p.value(1, "1").toInt();
        o.only_baud = p.value(2, "0").toInt();
        SlaveFixture &s = start_slave(o);
        if (p[0] == "held") {
            holder = std::make_unique<ModbusRTU>(LinkSettings{s.port().toStdString()});
            if (!holder->connect())
                qFatal("the test could not hold %s", qPrintable(s.port()));
        }
        for (int i = 0; i < (p[0] == "plain" ? 1 : p[0] == "plain2" ? 2 : 0); ++i)
            plain_holders.push_back(hold_plainly(s.port()));
        return s.port();
    }

  private slots:
    void initTestCase() {
        const QString missing = SlaveFixture::missing();
        if (!missing.isEmpty())
            QFAIL(qPrintable(missing));
        QVERIFY(dir.isValid());
        QFile f(config_path());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(TRANSMITTER_JSON);
    }
    void cleanup() {
        if (QTest::currentTestFailed() && line)
            qWarning("relay log:\n%s", qPrintable(line->log()));
        holder.reset();
        for (const auto &p : plain_holders) {
            p->kill();
            p->waitForFinished();
        }
        plain_holders.clear();
        line.reset();
        slaves.clear();
    }

    void open_outcome_data() {
        QTest::addColumn<int>("kind"); // -1: opened
        QTest::addColumn<int>("code");
        QTest::addColumn<OpenOutcome>("outcome");
        QTest::newRow("opened") << -1 << 0 << OpenOutcome::opened;
        QTest::newRow("held") << int(LinkFailure::port_in_use) << EWOULDBLOCK
                              << OpenOutcome::in_use;
        QTest::newRow("EACCES") << int(LinkFailure::open_failed) << EACCES << OpenOutcome::denied;
        QTest::newRow("no such port")
            << int(LinkFailure::open_failed) << ENOENT << OpenOutcome::failed;
        // The same errno as the denied row with another kind of failure. EACCES means a permission
        // problem only when it came from opening the port, so the kind and the code have to be
        // judged together.
        QTest::newRow("EACCES on the line, not the open")
            << int(LinkFailure::port) << EACCES << OpenOutcome::failed;
    }
    // The call needs its leading :: because this test function hides the free function of the same
    // name.
    void open_outcome() {
        QFETCH(int, kind);
        QFETCH(int, code);
        QFETCH(OpenOutcome, outcome);
        std::optional<LinkError> failure;
        // A kind of -1 leaves the optional empty, which is how a successful open is passed on.
        if (kind >= 0)
            failure = LinkError{LinkFailure(kind), code, {}};
        QCOMPARE(::open_outcome(failure), outcome);
    }

    // A denied open, from who may open the node: the group to join, a session that predates
    // joining it, a mode that keeps the group out, a node only root may open.
    void permission_data() {
        QTest::addColumn<OpenOutcome>("open");
        QTest::addColumn<bool>("known");
        QTest::addColumn<int>("gid");
        QTest::addColumn<bool>("in_session");
        QTest::addColumn<bool>("listed");
        QTest::addColumn<bool>("group_rw");
        QTest::addColumn<Finding>("finding");
        QTest::newRow("opened") << OpenOutcome::opened << false << -1 << false << false << true
                                << Finding::permitted;
        QTest::newRow("held: the open was refused before permission came into it")
            << OpenOutcome::in_use << false << -1 << false << false << true
            << Finding::permission_held;
        QTest::newRow("no such port") << OpenOutcome::failed << false << -1 << false << false
                                      << true << Finding::permission_not_checked;
        QTest::newRow("not in dialout")
            << OpenOutcome::denied << true << 20 << false << false << true << Finding::not_in_group;
        QTest::newRow("joined dialout after logging in")
            << OpenOutcome::denied << true << 20 << false << true << true << Finding::log_in_again;
        QTest::newRow("in dialout, still denied")
            << OpenOutcome::denied << true << 20 << true << true << false << Finding::group_denied;
        QTest::newRow("not in a group that may not read and write it either")
            << OpenOutcome::denied << true << 20 << false << false << false
            << Finding::group_lacks_access;
        QTest::newRow("joined a group that may not read and write it")
            << OpenOutcome::denied << true << 20 << false << true << false
            << Finding::group_lacks_access;
        QTest::newRow("root's group")
            << OpenOutcome::denied << true << 0 << false << false << false << Finding::root_group;
        QTest::newRow("the node cannot be looked at")
            << OpenOutcome::denied << false << -1 << false << false << false << Finding::denied;
    }
    void permission() {
        QFETCH(OpenOutcome, open);
        QFETCH(bool, known);
        QFETCH(int, gid);
        QFETCH(bool, in_session);
        QFETCH(bool, listed);
        QFETCH(bool, group_rw);
        QFETCH(Finding, finding);
        PortAccess a;
        a.known = known;
        a.gid = gid;
        a.group = gid == 0 ? "root" : "dialout";
        a.user = "operator";
        a.in_session = in_session;
        a.listed = listed;
        a.group_rw = group_rw;
        QCOMPARE(permission_finding(open, a), finding);
        QCOMPARE(verdict_of(finding), open == OpenOutcome::denied   ? Verdict::problem
                                      : open == OpenOutcome::opened ? Verdict::ok
                                                                    : Verdict::skipped);
    }

    // Whether another program is in the way: the open's outcome, then who else has the port
    // and whether every process could be looked at.
    void in_use_data() {
        QTest::addColumn<OpenOutcome>("open");
        QTest::addColumn<bool>("looked");
        QTest::addColumn<bool>("exclusive");
        QTest::addColumn<int>("holders");
        QTest::addColumn<int>("hidden");
        QTest::addColumn<Finding>("finding");
        QTest::newRow("alone") << OpenOutcome::opened << true << false << 0 << 0
                               << Finding::port_free;
        QTest::newRow("shared") << OpenOutcome::opened << true << false << 1 << 0
                                << Finding::port_shared;
        QTest::newRow("shared, and some hidden")
            << OpenOutcome::opened << true << false << 2 << 30 << Finding::port_shared;
        QTest::newRow("others' processes hidden")
            << OpenOutcome::opened << true << false << 0 << 30 << Finding::holders_unknown;
        QTest::newRow("no /proc") << OpenOutcome::opened << false << false << 0 << 0
                                  << Finding::holders_not_looked;
        QTest::newRow("an exclusive open (Windows)")
            << OpenOutcome::opened << false << true << 0 << 0 << Finding::port_free;
        QTest::newRow("held") << OpenOutcome::in_use << true << false << 1 << 0
                              << Finding::port_held;
        QTest::newRow("held, the holder hidden")
            << OpenOutcome::in_use << true << false << 0 << 30 << Finding::port_held;
        QTest::newRow("denied, one of this user's has it")
            << OpenOutcome::denied << true << false << 1 << 30 << Finding::port_shared;
        QTest::newRow("denied") << OpenOutcome::denied << true << false << 0 << 30
                                << Finding::held_not_checked;
        QTest::newRow("no such port")
            << OpenOutcome::failed << false << false << 0 << 0 << Finding::held_not_checked;
    }
    void in_use() {
        QFETCH(OpenOutcome, open);
        QFETCH(bool, looked);
        QFETCH(bool, exclusive);
        QFETCH(int, holders);
        QFETCH(int, hidden);
        QFETCH(Finding, finding);
        PortHolders h;
        h.looked = looked;
        h.exclusive = exclusive;
        for (int i = 0; i < holders; ++i)
            h.holders.push_back({100 + i, "sleep"});
        h.hidden = hidden;
        QCOMPARE(in_use_finding(open, h), finding);
    }

    // The node's group as this process sees it: one of its own, and one it is not in.
    void port_access_of_a_node() {
        // An ordinary file can play the device node, since only its ownership is looked at.
        const QString node = dir.filePath("ttyUSB9");
        {
            QFile f(node);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        // A new file may take its group from the directory, so the group is set explicitly to this
        // process's own. uid_t(-1) leaves the owner unchanged, and an owner may give a file to a
        // group it belongs to without being root.
        QVERIFY(::chown(QFile::encodeName(node).constData(), uid_t(-1), getegid()) == 0);
        PortAccess a = port_access(node.toStdString());
        QVERIFY(a.known);
        QCOMPARE(a.gid, (long long)getegid());
        QVERIFY(a.in_session);
        QVERIFY(!a.user.empty());

        // A group without a name, which no one is in.
        gid_t stranger = 54321;
        // Moves up from 54321 until the group database has no entry for the number.
        while (getgrgid(stranger))
            ++stranger;
        // Without the privilege to make this change the test ends here as skipped, so the checks
        // that follow run only where chown succeeded.
        if (::chown(QFile::encodeName(node).constData(), uid_t(-1), stranger) != 0)
            QSKIP("only root may give a file a group it is not in");
        a = port_access(node.toStdString());
        // With no name to look up, the group is given as its number in decimal, "54321" if that
        // one was unused.
        QCOMPARE(a.group, std::to_string(stranger));
        QVERIFY(!a.in_session);
        QVERIFY(!a.listed);
        QVERIFY(!port_access(dir.filePath("absent").toStdString()).known);
    }

    // The executable, a row a port: what it prints, line by line, and its exit status.
    void doctor_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("lang");
        QTest::addColumn<int>("exit");
        QTest::addColumn<QStringList>("out");
        QTest::addColumn<QString>("err");
        const QString unknown = "Port {port}: no adapter with a known latency timer";
        QTest::newRow("healthy")
            << "slave:1:19200" << QStringList{"--port", "{port}", "--baud", "19200"} << "en" << 0
            << QStringList{"ok       Port {port}: opened",
                           "ok       Permission: this user may open {port}",
                           "ok       No other program holds {port}",
                           "skipped  " + unknown,
                           QString("ok       Echo: none of our %1 requests came back")
                               .arg(rate_count()),
                           "ok       Baud rates that answer at ID 1: 19200",
                           "ok       Answer time at 19200 baud: {ms} ms, "
                           "within the 200 ms timeout"}
            << "";
        // The silent configured rate is listened to once more: every rate, 9600 twice, 5 IDs.
        QTest::newRow("another rate answers; the IDs are looked for at that one")
            << "slave:3:19200" << QStringList{"--port", "{port}", "--id", "3", "--ids", "1-5"}
            << "pt" << 1
            << QStringList{"ok        Porta {port}: aberta",
                           "ok        Permissao: este usuario pode abrir {port}",
                           "ok        Nenhum outro programa ocupa {port}",
                           "pulado    Porta {port}: nenhum adaptador com temporizador de latencia "
                           "conhecido",
                           QString("ok        Eco: nenhum dos nossos %1 pedidos voltou")
                               .arg(rate_count() + 1 + 5),
                           "problema  Taxas que respondem no endereco 3: 19200; nao a configurada, "
                           "9600. Use --baud 19200 ou defina baudrate como 19200 em config.json.",
                           "ok        Tempo de resposta a 19200 baud: {ms} ms, dentro do timeout "
                           "de "
                           "200 ms",
                           "ok        Enderecos que respondem em 1-5 a 19200 baud: 3"}
            << "";
        // Every link reads the echo for its answer; the rates and IDs are tried again byte
        // for byte, and the transmitter (ID 7) answers past the echo.
        QTest::newRow("the adapter echoes")
            << "relay:echo:1000:0:7" << QStringList{"--port", "{port}", "--id", "7", "--ids", "1-8"}
            << "es" << 1
            << QStringList{"ok        Puerto {port}: abierto",
                           "ok        Permiso: este usuario puede abrir {port}",
                           "ok        Ningun otro programa ocupa {port}",
                           "omitido   Puerto {port}: ningun adaptador con temporizador de latencia "
                           "conocido",
                           "problema  El adaptador devuelve nuestras peticiones: se oyo 07 03 00 "
                           "00 00 01 84 6C. Su receptor queda encendido mientras transmite, y la "
                           "ventana y korvel-cli toman el eco por la respuesta: solo funcionan con "
                           "el eco apagado (en muchos adaptadores un puente o un interruptor), o "
                           "con un adaptador con control automatico de direccion.",
                           "ok        Velocidades que responden en la direccion 7: " +
                               offered_rates_text() + " (despues del eco)",
                           "ok        Tiempo de respuesta a 9600 baud: {ms} ms, dentro del timeout "
                           "de 200 ms (despues del eco)",
                           "ok        Direcciones que responden en 1-8 a 9600 baud: 7 (despues del "
                           "eco)"}
            << "";
        // Past the echo, the configured ID is silent and another answers.
        QTest::newRow("the adapter echoes, another ID answers")
            << "relay:echo:1000:0:7" << QStringList{"--port", "{port}", "--ids", "5-9"} << "en" << 1
            << QStringList{"ok       Port {port}: opened",
                           "ok       Permission: this user may open {port}",
                           "ok       No other program holds {port}",
                           "skipped  " + unknown,
                           "problem  The adapter sends our requests back: heard 01 03 00 00 00 01 "
                           "84 0A. Its receiver stays on while it sends, and the window and "
                           "korvel-cli take the echo for the answer: they work only once the echo "
                           "is switched off (on many adapters a jumper or a switch), or with an "
                           "adapter with automatic direction control.",
                           "problem  No baud rate answers at ID 1 (past the echo). Check the "
                           "device "
                           "ID (--ids 1-247 looks for it), the wiring (A and B) and the power.",
                           "skipped  Answer time: not measured, no baud rate answered (past the "
                           "echo)",
                           "ok       IDs that answer in 5-9 at 9600 baud: 7 (past the echo)"}
            << "";
        QTest::newRow("held by another link")
            << "held" << QStringList{"--port", "{port}"} << "en" << 1
            << QStringList{"problem  Port {port}: present, but it did not open",
                           "skipped  Permission: not checked, another program holds {port}",
                           "problem  Another program holds {port}: {self}. Close it.",
                           "skipped  " + unknown,
                           "skipped  Echo: not checked, nothing was sent",
                           "skipped  Baud rates: not checked, the port did not open",
                           "skipped  Answer time: not measured, the port did not open"}
            << "";
        // A program with the port open that takes no lock: the open does not see it; the
        // system's open files do.
        QTest::newRow("open in a program without a lock")
            << "plain" << QStringList{"--port", "{port}"} << "en" << 1
            << QStringList{"ok       Port {port}: opened",
                           "ok       Permission: this user may open {port}",
                           "problem  Another program has {port} open too, without a lock: "
                           "{holder}. Its reads can take the transmitter's answers: close it.",
                           "skipped  " + unknown,
                           QString("ok       Echo: none of our %1 requests came back")
                               .arg(rate_count()),
                           "ok       Baud rates that answer at ID 1: " + offered_rates_text(),
                           "ok       Answer time at 9600 baud: {ms} ms, within the 200 ms timeout"}
            << "";
        QTest::newRow("open in two programs without a lock")
            << "plain2" << QStringList{"--port", "{port}"} << "pt" << 1
            << QStringList{"ok        Porta {port}: aberta",
                           "ok        Permissao: este usuario pode abrir {port}",
                           "problema  Outros programas tambem tem {port} aberta, sem trava: "
                           "{holder}. As leituras deles podem tomar as respostas do transmissor: "
                           "feche-os.",
                           "pulado    Porta {port}: nenhum adaptador com temporizador de latencia "
                           "conhecido",
                           QString("ok        Eco: nenhum dos nossos %1 pedidos voltou")
                               .arg(rate_count()),
                           "ok        Taxas que respondem no endereco 1: " + offered_rates_text(),
                           "ok        Tempo de resposta a 9600 baud: {ms} ms, dentro do timeout de "
                           "200 ms"}
            << "";
        // The answer to ID 3 (past every rate, then IDs 1 and 2) comes 700 ms late: during the
        // wait of a later ID.
        QTest::newRow("an ID that answers late")
            << QString("relay:delay:1:%1").arg(rate_count() + 2)
            << QStringList{"--port", "{port}", "--id", "3", "--ids", "1-15"} << "en" << 0
            << QStringList{"ok       Port {port}: opened",
                           "ok       Permission: this user may open {port}",
                           "ok       No other program holds {port}",
                           "skipped  " + unknown,
                           QString("ok       Echo: none of our %1 requests came back")
                               .arg(rate_count() + 15),
                           "ok       Baud rates that answer at ID 3: " + offered_rates_text(),
                           "ok       Answer time at 9600 baud: {ms} ms, within the 200 ms timeout",
                           "ok       IDs that answer in 1-15 at 9600 baud: 3 (late, after the "
                           "200 ms wait)"}
            << "";
        // A transmitter that answers in 420 ms, within the configured 0.5 s: the answers are
        // waited for as the programs wait, and their time is told against the timeout.
        QTest::newRow("slow answers within the timeout")
            << "relay:delay ms=420:1000:0"
            << QStringList{"--port", "{port}", "--id", "3", "--config", "{config:0.5}"} << "en" << 1
            << QStringList{"ok       Port {port}: opened",
                           "ok       Permission: this user may open {port}",
                           "ok       No other program holds {port}",
                           "skipped  " + unknown,
                           QString("ok       Echo: none of our %1 requests came back")
                               .arg(rate_count()),
                           "ok       Baud rates that answer at ID 3: " + offered_rates_text(),
                           "problem  Answer time at 9600 baud: {ms} ms, close to the 500 ms "
                           "timeout. A little more delay and the answer is lost: set timeout to 1 "
                           "in config.json (it is 0.5 now)."}
            << "";
        // The configured rate's first answer comes 350 ms after the request, past the 200 ms
        // timeout: it is listened for once more, and told.
        QTest::newRow("an answer after the timeout")
            << QString("relay:delay ms=350:1:%1").arg(index_of_rate(9600))
            << QStringList{"--port", "{port}", "--id", "3"} << "pt" << 1
            << QStringList{"ok        Porta {port}: aberta",
                           "ok        Permissao: este usuario pode abrir {port}",
                           "ok        Nenhum outro programa ocupa {port}",
                           "pulado    Porta {port}: nenhum adaptador com temporizador de latencia "
                           "conhecido",
                           QString("ok        Eco: nenhum dos nossos %1 pedidos voltou")
                               .arg(rate_count() + 1),
                           "ok        Taxas que respondem no endereco 3: " + offered_rates_text(),
                           "problema  A 9600 baud uma resposta chegou, mas depois do timeout de "
                           "200 ms. Defina timeout como 0.5 em config.json (hoje 0.2) e confira "
                           "de novo."}
            << "";
        const auto check = [](const char *name, const char *verdict, const std::string &detail,
                              const Json &data = Json::object()) {
            Json j{{"name", name}, {"verdict", verdict}, {"detail", detail}, {"advice", nullptr}};
            j.update(data);
            return j;
        };
        const Json json{
            {"port", "{port}"},
            {"baud", 9600},
            {"id", 3},
            {"checks",
             {check("port", "ok", "Port {port}: opened"),
              check("permission", "ok", "Permission: this user may open {port}"),
              check("in_use", "ok", "No other program holds {port}",
                    {{"holders", Json::array()}, {"hidden", 0}}),
              check("latency", "skipped", unknown.toStdString()),
              check("echo", "ok",
                    "Echo: none of our " + std::to_string(rate_count() + 5) +
                        " requests came back"),
              check("baud", "ok",
                    "Baud rates that answer at ID 3: " + offered_rates_text().toStdString(),
                    {{"rates", BAUDRATES}}),
              check("answer_time", "ok",
                    "Answer time at 9600 baud: {ms} ms, within the 200 ms timeout",
                    {{"baud", 9600},
                     {"answer_ms", "{number}"},
                     {"late", false},
                     {"timeout_ms", 200}}),
              check("ids", "ok", "IDs that answer in 1-5 at 9600 baud: 3",
                    {{"baud", 9600}, {"ids", {3}}, {"late", Json::array()}})}},
            {"ok", true}};
        QTest::newRow("json")
            << "slave:3" << QStringList{"--port", "{port}", "--id", "3", "--ids", "1-5", "--json"}
            << "pt" << 0
            << QStringList{QString::fromStdString(json.dump()).replace("\"{number}\"", "{number}")}
            << "";
        QTest::newRow("broadcast ID refused")
            << "slave" << QStringList{"--port", "{port}", "--ids", "0-5"} << "en" << 2
            << QStringList()
            << "--ids 0-5: device IDs are 1 to 247 (0 is the broadcast address, 248 to 255 are "
               "reserved)\n";
        QTest::newRow("reserved IDs refused")
            << "slave" << QStringList{"--port", "{port}", "--ids", "240-250"} << "pt" << 2
            << QStringList()
            << "--ids 240-250: os enderecos vao de 1 a 247 (0 e o endereco de difusao, 248 a 255 "
               "sao reservados)\n";
        QTest::newRow("a range backwards")
            << "slave" << QStringList{"--port", "{port}", "--ids", "9-3"} << "en" << 2
            << QStringList() << "Invalid value for --ids: 9-3\n";
        QTest::newRow("reserved IDs refused, json")
            << "slave" << QStringList{"--port", "{port}", "--ids", "248", "--json"} << "en" << 2
            << QStringList{"{\"error\":{\"kind\":\"usage\",\"text\":\"--ids 248: device IDs "
                           "are 1 to 247 (0 is the broadcast address, 248 to 255 are "
                           "reserved)\"}}"}
            << "";
    }
    void doctor() {
        QFETCH(QString, setup);
        QFETCH(QStringList, args);
        QFETCH(QString, lang);
        QFETCH(int, exit);
        QFETCH(QStringList, out);
        QFETCH(QString, err);
        const QString port = port_for(setup);
        for (QString &a : args) {
            a.replace("{port}", port);
            if (a.startsWith("{config:"))
                a = config_with_timeout(a.mid(8).chopped(1).toDouble());
        }
        const Run r = run(args, lang);
        const QString said = QString("exit %1\n%2%3").arg(r.exit).arg(r.out, r.err);
        QVERIFY2(r.exit == exit, qPrintable(said));
        QCOMPARE(r.err, err);
        QStringList lines = r.out.split('\n');
        QCOMPARE(lines.takeLast(), QString()); // every line ends with a line break
        QVERIFY2(lines.size() == out.size(), qPrintable(said));
        QList<int> times;
        for (int i = 0; i < out.size(); ++i) {
            QString expected = QString(out[i]).replace("{port}", port);
            expected.replace("{self}", holder_text(QCoreApplication::applicationPid()));
            QStringList holders;
            for (const auto &p : plain_holders)
                holders << holder_text(p->processId());
            expected.replace("{holder}", holders.join(", "));
            QVERIFY2(matches(expected, lines[i], times),
                     qPrintable(QString("expected\n%1\ngot\n%2").arg(expected, lines[i])));
        }
        // A port that did not open has nothing that is ok.
        if (!lines.isEmpty() && !lines.front().startsWith("ok "))
            for (const QString &l : lines)
                QVERIFY2(!l.startsWith("ok "), qPrintable(said));
        // A delayed answer takes at least its delay.
        const QRegularExpressionMatch delay = QRegularExpression("delay ms=(\\d+)").match(setup);
        if (delay.hasMatch() && setup.endsWith(":1000:0"))
            for (const int ms : times)
                QVERIFY2(ms >= delay.captured(1).toInt(), qPrintable(said));
        // A refused range sends nothing.
        if (exit == 2)
            QCOMPARE(slaves.front()->requests().size(), 0);
    }

    // An ID that answers where the configured one does not, and no rate answering the
    // configured one: the scan runs at the configured rate, with the configured timeout (the
    // test's own, short: every silent probe costs it).
    void the_configured_id_is_silent() {
        const QString port = port_for("slave:3");
        DoctorPlan plan;
        plan.port = port.toStdString();
        plan.slave = 1;
        plan.ids = IdRange{1, 5};
        const std::atomic<bool> stop{false};
        const auto made = diagnose(plan, TRANSMITTER, stop);
        QVERIFY(made.ok());
        const DoctorReport &r = *made.value;
        QVERIFY(answering_rates(r).empty());
        QCOMPARE(r.ids->baud, 9600);
        QCOMPARE(r.ids->answered, std::vector<int>{3});
        QCOMPARE(findings(r).back(), Finding::other_ids_answer);
        QCOMPARE(findings(r)[5], Finding::no_rate_answers);
    }

    // The answer time told for the rate in question (the configured one, else the first that
    // answers) against the timeout, and the timeout suggested when it is slow or late.
    void answer_time_data() {
        QTest::addColumn<double>("timeout");
        QTest::addColumn<double>("configured_ms"); // -1: no answer in time at 9600
        QTest::addColumn<bool>("configured_late");
        QTest::addColumn<double>("other_ms"); // at 19200; -1: none
        QTest::addColumn<Finding>("baud");
        QTest::addColumn<Finding>("answer_time");
        QTest::addColumn<double>("suggested"); // 0: no advice
        const double share = SLOW_SHARE * 500;
        QTest::newRow("well within") << 0.5 << 20.0 << false << -1.0 << Finding::rate_answers
                                     << Finding::answer_time_fine << 0.0;
        QTest::newRow("at the slow share") << 0.5 << share << false << -1.0 << Finding::rate_answers
                                           << Finding::answer_time_fine << 0.0;
        QTest::newRow("past the slow share")
            << 0.5 << share + 1 << false << -1.0 << Finding::rate_answers
            << Finding::answer_time_slow << 1.0;
        QTest::newRow("450 ms of 0.5 s") << 0.5 << 450.0 << false << -1.0 << Finding::rate_answers
                                         << Finding::answer_time_slow << 1.0;
        QTest::newRow("1.3 s of 1.5 s") << 1.5 << 1300.0 << false << 20.0 << Finding::rate_answers
                                        << Finding::answer_time_slow << 3.0;
        QTest::newRow("late, then in time")
            << 0.5 << 30.0 << true << -1.0 << Finding::rate_answers << Finding::answer_late << 1.0;
        QTest::newRow("only late") << 0.2 << -1.0 << true << -1.0 << Finding::late_rate_answers
                                   << Finding::no_answer_time << 0.5;
        QTest::newRow("another rate, slow")
            << 0.5 << -1.0 << false << 400.0 << Finding::other_rate_answers
            << Finding::answer_time_slow << 1.0;
        QTest::newRow("silent") << 0.5 << -1.0 << false << -1.0 << Finding::no_rate_answers
                                << Finding::no_answer_time << 0.0;
    }
    void answer_time() {
        QFETCH(double, timeout);
        QFETCH(double, configured_ms);
        QFETCH(bool, configured_late);
        QFETCH(double, other_ms);
        QFETCH(Finding, baud);
        QFETCH(Finding, answer_time);
        QFETCH(double, suggested);
        DoctorReport r;
        r.open = OpenOutcome::opened;
        r.baud = 9600;
        r.slave = 1;
        r.timeout = timeout;
        r.requests = rate_count();
        for (const int b : BAUDRATES) {
            RateAnswer a;
            a.baud = b;
            const double ms = b == 9600 ? configured_ms : b == 19200 ? other_ms : -1;
            a.answered = ms >= 0;
            if (a.answered)
                a.answer_ms = ms;
            a.late = b == 9600 && configured_late;
            r.rates.push_back(a);
        }
        QCOMPARE(finding_of(r, CheckKind::baud), baud);
        QCOMPARE(finding_of(r, CheckKind::answer_time), answer_time);
        if (suggested > 0)
            QCOMPARE(suggested_timeout(r), suggested);
        const RateAnswer *q = rate_in_question(r);
        QCOMPARE(q ? q->baud : 0, configured_ms >= 0 ? 9600 : other_ms >= 0 ? 19200 : 0);
    }

    // A port that is there but did not open: no check says ok, whatever else is known (an
    // adapter whose timer reads 1 ms, no other program found).
    void nothing_ok_when_the_port_did_not_open_data() {
        QTest::addColumn<OpenOutcome>("open");
        QTest::newRow("held") << OpenOutcome::in_use;
        QTest::newRow("denied") << OpenOutcome::denied;
        QTest::newRow("failed") << OpenOutcome::failed;
    }
    void nothing_ok_when_the_port_did_not_open() {
        QFETCH(OpenOutcome, open);
        DoctorReport r;
        r.open = open;
        r.open_failure = LinkError{LinkFailure::open_failed, EIO, {}};
        r.access.known = true;
        r.access.gid = 20;
        r.adapter = AdapterLatency{"/dev/ttyUSB0", "ftdi_sio", LatencySource::sysfs, 1, {}};
        r.holders.looked = true;
        r.ids_asked = IdRange{1, 5};
        for (const Check &c : doctor_checks(r))
            QVERIFY2(c.verdict != Verdict::ok, check_name(c.kind));
        QCOMPARE(doctor_checks(r).size(), size_t(8));
    }

    // A report the stop flag cut short holds only the checks that had ended.
    void checks_of_a_report_cut_short_data() {
        QTest::addColumn<bool>("echo");
        QTest::addColumn<bool>("rates_done");
        QTest::addColumn<QStringList>("checks");
        const QStringList opened{"port", "permission", "in_use", "latency"};
        QTest::newRow("among the rates") << false << false << opened;
        QTest::newRow("among the rates, an echo heard")
            << true << false << opened + QStringList{"echo"};
        QTest::newRow("among the IDs")
            << false << true << opened + QStringList{"echo", "baud", "answer_time"};
    }
    void checks_of_a_report_cut_short() {
        QFETCH(bool, echo);
        QFETCH(bool, rates_done);
        QFETCH(QStringList, checks);
        DoctorReport r;
        r.open = OpenOutcome::opened;
        r.stopped = true;
        r.rates_done = rates_done;
        r.requests = 3;
        if (echo)
            r.echo = std::vector<uint8_t>{1, 3, 0, 0, 0, 1};
        r.rates.push_back({1200, false, std::nullopt, std::nullopt, false});
        r.ids_asked = IdRange{1, 247};
        QStringList told;
        for (const Check &c : doctor_checks(r))
            told << check_name(c.kind);
        QCOMPARE(told, checks);
    }

    // An FTDI adapter at 16 ms, as sysfs tells it for the slave's pseudo-terminal: the one
    // problem found.
    void a_slow_adapter() {
        const QString port = port_for("slave");
        QTemporaryDir sys;
        QVERIFY(sys.isValid());
        const QString tty = QFileInfo(port).canonicalFilePath().section('/', -1);
        QVERIFY(add_adapter_tty(sys.path(), tty, "ftdi_sio", QByteArray("16\n")));
        DoctorPlan plan;
        plan.port = port.toStdString();
        plan.sources.sysfs_root = sys.path().toStdString();
        const std::atomic<bool> stop{false};
        const auto made = diagnose(plan, TRANSMITTER, stop);
        QVERIFY(made.ok());
        const DoctorReport &r = *made.value;
        QVERIFY(r.adapter);
        QCOMPARE(r.adapter->driver, std::string("ftdi_sio"));
        QCOMPARE(r.adapter->latency_ms.value_or(-1), 16);
        const std::vector<Finding> expected{Finding::port_opened,     Finding::permitted,
                                            Finding::port_free,       Finding::latency_slow,
                                            Finding::no_echo,         Finding::rate_answers,
                                            Finding::answer_time_fine};
        QCOMPARE(findings(r), expected);
        QCOMPARE(doctor_checks(r)[3].verdict, Verdict::problem);
    }

    // The byte-for-byte exchange behind the echo: the request comes back, then the slave's
    // answer (as pymodbus frames it), and nothing is taken for a frame. Held, it does not open.
    void raw_exchange() {
        const QString port = port_for("relay:echo:1000:0");
        LinkSettings s{port.toStdString()};
        const std::vector<uint8_t> request = with_crc({3, 3, 0, 0, 0, 1});
        const std::vector<uint8_t> answer = with_crc({3, 3, 2, 0, 3});
        std::vector<uint8_t> both = request;
        both.insert(both.end(), answer.begin(), answer.end());
        const auto heard = exchange_raw(
            s, request, [&](const std::vector<uint8_t> &b) { return b.size() >= both.size(); });
        QVERIFY(heard.ok());
        QVERIFY(heard.value->waiting.empty());
        QCOMPARE(heard.value->bytes, both);
        QVERIFY(heard.value->last_ms.has_value());

        // Nothing complete: the timeout ends the wait, with what came.
        s.timeout = 0.3;
        const auto all =
            exchange_raw(s, request, [](const std::vector<uint8_t> &) { return false; });
        QVERIFY(all.ok());
        QCOMPARE(all.value->bytes, both);

        ModbusRTU other(LinkSettings{port.toStdString()});
        QVERIFY(other.connect());
        const auto refused =
            exchange_raw(s, request, [](const std::vector<uint8_t> &) { return true; });
        QVERIFY(!refused.ok());
        QCOMPARE(refused.error->kind, LinkFailure::port_in_use);
    }

    // An operator outside the port's group, as the system refuses him for real: nobody, on a
    // pseudo-terminal given to dialout (as a USB adapter is), or to tty with a mode of 000 (its
    // group may not open it either). Nothing is ok, and the advice fits the node.
    void refused_to_another_user_data() {
        QTest::addColumn<QString>("group"); // given to the node
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("permission");
        QTest::newRow("outside dialout")
            << "dialout" << 0660 << "en"
            << "problem  Permission denied to {port}: its group is dialout, and nobody is not in "
               "it. Run: sudo usermod -aG dialout $USER, then log out and in again.";
        QTest::newRow("a mode of 000")
            << "tty" << 0 << "pt"
            << "problema  Permissao negada a {port}: o grupo dela, {group}, nao pode ler e gravar "
               "nela, e nobody nao esta nesse grupo. ls -l {port} mostra as permissoes; sudo chmod "
               "g+rw {port} as da ao grupo, e sudo usermod -aG {group} $USER (depois saia da "
               "sessao "
               "e entre de novo) poe voce nele.";
    }
    void refused_to_another_user() {
        QFETCH(QString, group);
        QFETCH(int, mode);
        QFETCH(QString, lang);
        QFETCH(QString, permission);
        if (geteuid() != 0)
            QSKIP("only root can run the doctor as another user");
        const QString port = QFileInfo(port_for("slave")).canonicalFilePath();
        const QByteArray node = QFile::encodeName(port);
        const struct group *g = getgrnam(group.toLatin1().constData());
        if (!g)
            QSKIP(qPrintable("this system has no group " + group));
        QVERIFY(::chown(node.constData(), uid_t(-1), g->gr_gid) == 0);
        QVERIFY(::chmod(node.constData(), mode_t(mode)) == 0);
        const Run r = run_as_nobody({"--port", port, "--lang", lang});
        const QString said = QString("exit %1\n%2%3").arg(r.exit).arg(r.out, r.err);
        QVERIFY2(r.exit == 1, qPrintable(said));
        QStringList lines = r.out.split('\n');
        QCOMPARE(lines.takeLast(), QString());
        QVERIFY2(lines.size() == 7, qPrintable(said));
        const QString expected =
            QString(permission).replace("{port}", port).replace("{group}", QFileInfo(port).group());
        QCOMPARE(lines[1], expected);
        for (const QString &l : lines)
            QVERIFY2(!l.startsWith("ok "), qPrintable(said));
    }

    // Another user may not look at the open files of root's processes: the doctor says that
    // it cannot tell, rather than that no other program holds the port (root's sleep does).
    void holders_hidden_from_another_user() {
        if (geteuid() != 0)
            QSKIP("only root can run the doctor as another user");
        const QString port = QFileInfo(port_for("slave")).canonicalFilePath();
        QVERIFY(::chmod(QFile::encodeName(port).constData(), 0666) == 0);
        plain_holders.push_back(hold_plainly(port));
        const Run r = run_as_nobody({"--port", port, "--lang", "en"});
        const QString said = QString("exit %1\n%2%3").arg(r.exit).arg(r.out, r.err);
        const QStringList lines = r.out.split('\n');
        QVERIFY2(lines.size() > 3, qPrintable(said));
        QList<int> times;
        const QString expected = QString("skipped  Other programs: none of this user's has %1 "
                                         "open; the open files of {n} processes of other users "
                                         "could not be looked at. sudo fuser -v %1 looks at them "
                                         "all.")
                                     .arg(port);
        QVERIFY2(matches(expected, lines[2], times), qPrintable(said));
        QVERIFY2(lines[0].startsWith("ok ") && lines[1].startsWith("ok "), qPrintable(said));
        QVERIFY2(!r.out.contains("sleep"), qPrintable(said));
        QVERIFY2(r.exit == 0, qPrintable(said));
    }

    // Ctrl-C ends the checks after the probe under way, with the shell's status; the checks
    // that had ended are told, and none that had not.
    void interrupted_data() {
        QTest::addColumn<bool>("silent");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("requests"); // heard by the slave before the signal
        QTest::addColumn<QStringList>("out");
        const QStringList opened{"ok       Port {port}: opened",
                                 "ok       Permission: this user may open {port}",
                                 "ok       No other program holds {port}",
                                 "skipped  Port {port}: no adapter with a known latency timer"};
        QTest::newRow("among the rates") << true << QStringList() << 1 << opened;
        // Every rate, then IDs 1 to 3; the echo is looked for in the IDs' requests too.
        QTest::newRow("among the IDs")
            << false << QStringList{"--ids", "1-247"} << rate_count() + 3
            << opened +
                   QStringList{"ok       Echo: none of our {n} requests came back",
                               "ok       Baud rates that answer at ID 1: " + offered_rates_text(),
                               "ok       Answer time at 9600 baud: {ms} ms, within the 200 "
                               "ms timeout"};
    }
    void interrupted() {
        QFETCH(bool, silent);
        QFETCH(QStringList, args);
        QFETCH(int, requests);
        QFETCH(QStringList, out);
        SlaveOptions o = transmitter_slave(SlaveLine::own_pty);
        o.silent = silent;
        SlaveFixture &s = start_slave(o);
        QProcess p;
        p.start(KORVEL_CLI, QStringList{"doctor", "--port", s.port(), "--config", config_path(),
                                        "--lang", "en"} +
                                args);
        QVERIFY(s.wait_for_requests(requests));
        ::kill(pid_t(p.processId()), SIGINT);
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 130);
        QCOMPARE(QString::fromUtf8(p.readAllStandardError()), QString("Interrupted\n"));
        const QString said = QString::fromUtf8(p.readAllStandardOutput());
        QStringList lines = said.split('\n');
        QCOMPARE(lines.takeLast(), QString());
        QVERIFY2(lines.size() == out.size(), qPrintable(said));
        QList<int> times;
        for (int i = 0; i < out.size(); ++i)
            QVERIFY2(matches(QString(out[i]).replace("{port}", s.port()), lines[i], times),
                     qPrintable(said));
        // It stopped after the probe under way: far from every ID.
        QVERIFY(s.requests().size() < requests + 8);
    }
};

QTEST_GUILESS_MAIN(TestDoctor)
#include "test_doctor.moc"
