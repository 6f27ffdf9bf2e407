// korvel-cli as its users run it: the executable, its output and exit status, against the
// pymodbus slave (through the faulty-line relay for the line's failures), judged from the
// outside and from the slave's log.

#include "app/config.h"
#include "cli/texts.h"
#include "cli_run.h"
#include "device/search.h"
#include "fault_line.h"
#include "rule_texts.h"
#include "slave_fixture.h"
#include "transmitter_fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The timeout message in Portuguese, the language cli() asks for when a test names none. It is
// shared by the single read, the watch and the batch, which are expected to word a lost answer
// alike.
const QString TIMEOUT_PT = "Sem resposta do dispositivo (tempo esgotado). Confira o ID, a "
                           "velocidade (Baud) e a ligacao.";
// Matches the time stamp together with the two spaces that part it from the rest of a watch line,
// so the matched length is also where the message starts. A bare time, as in a report's columns,
// needs two spaces appended before it can match.
const QRegularExpression STAMP(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d)  )");

// A record per line of the report, fields split as RFC 4180 says; the tool's own reader is
// what is under test, so this one is written apart.
QList<QStringList> parse_csv(const QString &text, QChar separator = ',') {
    // A record is added only at its line break. Text after the last one is dropped, so a report
    // read while the tool is still appending to it shows whole records only. A carriage return is
    // not special and would stay in the last field.
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            // Two quotes inside a quoted field stand for one: "a""b" gives a"b. The second is
            // stepped over here, or it would be taken as the closing quote.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"')
                field += '"', ++i;
            else if (c == '"')
                quoted = false;
            else
                field += c;
        } else if (c == '"') {
            // A quote opens a quoted stretch wherever it stands outside one, not just at the start
            // of a field. Separators and line breaks inside the stretch belong to the field.
            quoted = true;
        } else if (c == separator) {
            row << field;
            field.clear();
        } else if (c == '\n') {
            row << field;
            rows << row;
            row.clear();
            field.clear();
        } else {
            field += c;
        }
    }
    return rows;
}

// A text of korvel-cli's own, its "{}" filled with `values`.
QString cli_text(const char *lang, const char *key, const QStringList &values = {}) {
    return fill_all(QString::fromStdString(text(lang, key)), values);
}

QString read_file(const QString &path) {
    // A file that cannot be opened reads as empty. Polling for a report relies on this, since the
    // tool may not have created it yet; a test that must tell a missing file from an empty one has
    // to check for it separately.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

QByteArray read_bytes(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void write_file(const QString &path, const QByteArray &data) {
    QFile f(path);
    // On failure QVERIFY returns from this helper only: the test is marked as failed, but its body
    // goes on.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// Writes as the slave logged them: "function:address:value".
QStringList writes_of(const SlaveFixture &s) {
    QStringList out;
    // Functions 6 and 16 are the Modbus writes of one and of several registers. Only the first
    // value is shown, and an empty list shows as 0; "16:0:2" is therefore a multiple write
    // starting at address 0 whose first word is 2.
    for (const SlaveRequest &r : s.requests())
        if (r.function == 6 || r.function == 16)
            out << QString("%1:%2:%3").arg(r.function).arg(r.address).arg(r.values.value(0));
    return out;
}

// korvel-cli started by hand, for what QProcess cannot give it: a standard stream into a pipe
// whose read end the test closes (a reader that went away, as `| head -1` does), and a file
// size limit of its own. The other streams go to files. It starts with the signals as a shell
// gives them, whatever the test's own are.
class Child {
  public:
    Child() = default;
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    ~Child() {
        close_pipe();
        if (pid_ > 0 && status_ == NONE) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // piped: 1 or 2, the stream into the pipe; 0 for none.
    bool start(const QStringList &args, const QString &dir, int piped,
               rlim_t file_limit = RLIM_INFINITY) {
        out_path_ = dir + "/child.out";
        err_path_ = dir + "/child.err";
        std::vector<std::string> strings{KORVEL_CLI};
        for (const QString &a : args)
            strings.push_back(a.toStdString());
        std::vector<char *> argv;
        for (std::string &a : strings)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int ends[2] = {-1, -1};
        if (piped && ::pipe2(ends, O_CLOEXEC) != 0)
            return false;
        // Room for every line the child writes while the test does not read.
        if (piped)
            ::fcntl(ends[0], F_SETPIPE_SZ, 1 << 20);
        const int out = ::open(out_path_.toLocal8Bit().constData(),
                               O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int err = ::open(err_path_.toLocal8Bit().constData(),
                               O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const QByteArray cwd = dir.toLocal8Bit();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(piped == 1 ? ends[1] : out, 1);
            ::dup2(piped == 2 ? ends[1] : err, 2);
            const int null = ::open("/dev/null", O_RDONLY);
            ::dup2(null, 0);
            for (const int s : {SIGPIPE, SIGHUP, SIGINT, SIGTERM, SIGXFSZ})
                ::signal(s, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            const rlimit limit{file_limit, file_limit};
            if (file_limit != RLIM_INFINITY)
                ::setrlimit(RLIMIT_FSIZE, &limit);
            if (::chdir(cwd.constData()) == 0)
                ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out);
        ::close(err);
        if (piped) {
            ::close(ends[1]);
            pipe_ = ends[0];
        }
        return pid_ > 0;
    }

    pid_t pid() const { return pid_; }
    void close_pipe() {
        if (pipe_ >= 0)
            ::close(pipe_);
        pipe_ = -1;
    }

    // The exit status, or minus the signal that ended it; NONE when it did not end in time.
    static constexpr int NONE = -1000;
    int wait(int timeout_ms) {
        (void)QTest::qWaitFor(
            [&] {
                int status = 0;
                if (::waitpid(pid_, &status, WNOHANG) != pid_)
                    return false;
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
                return true;
            },
            timeout_ms);
        return status_;
    }
    QString out() const { return read_file(out_path_); }
    QString err() const { return read_file(err_path_); }

  private:
    pid_t pid_ = -1;
    int pipe_ = -1;
    int status_ = NONE;
    QString out_path_, err_path_;
};

} // namespace

class TestCli : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    // Held by pointer so that the reference start_slave() returned stays good when the vector
    // grows. The order is the order of starting, which the batch tests use to match slave i - 1
    // with row i.
    std::vector<std::unique_ptr<SlaveFixture>> slaves;
    // Set only by a "relay" setup of port_for(); null otherwise, which cleanup() checks before it
    // asks for the log.
    std::unique_ptr<FaultLine> line;

    QString path(const QString &name) const { return dir.filePath(name); }

    // The configuration as the transmitter tests use it, with `patch` merged in.
    QString config(const QByteArray &patch = "{}") {
        Json j = Json::parse(TRANSMITTER_JSON);
        // A JSON merge patch: keys given replace or extend, and null removes. {"registers":
        // {"temperature": null}} takes out that one address and keeps the others, while
        // {"sensor_types": {"Big": 70000}} adds a type beside the known ones.
        j.merge_patch(Json::parse(patch.constData()));
        const QString p = path("config.json");
        write_file(p, QByteArray::fromStdString(j.dump()));
        return p;
    }

    Run run(const QStringList &args, const QProcessEnvironment &env = {}) {
        return run_cli(args, dir.path(), env);
    }

    // With the transmitter's configuration and the language given, as most rows run.
    Run cli(QStringList args, const QString &lang = "pt") {
        // The two options go after the caller's arguments, so the command stays in front. A test
        // that needs to do without them, or to put options before the command, calls run() itself.
        args << "--config" << path("config.json") << "--lang" << lang;
        return run(args);
    }

    SlaveFixture &start_slave(const SlaveOptions &o) {
        auto s = std::make_unique<SlaveFixture>();
        // The function has to return a slave, so a failed start ends the program with the
        // fixture's own message instead of failing one test.
        if (!s->start(o))
            qFatal("%s", qPrintable(s->error()));
        slaves.push_back(std::move(s));
        return *slaves.back();
    }

    // What a row runs against: "transmitter", "unknown" (holds type 7), "silent",
    // "exception:FUNC:ADDR:CODE", "clamp:ADDR:WORD" (a write above WORD acknowledged, WORD
    // kept), "relay:FAULT:TIMES:SKIP" (the transmitter behind the
    // faulty line; "relay" alone: nothing armed) or "missing" (no such port). Gives the port to
    // name.
    QString port_for(const QString &setup) {
        const QStringList p = setup.split(':');
        if (p[0] == "missing")
            return path("no-such-port");
        SlaveOptions o = transmitter_slave(SlaveLine::own_pty);
        if (p[0] == "unknown")
            o.holding[0] = 7;
        else if (p[0] == "silent")
            o.silent = true;
        else if (p[0] == "exception")
            o.exceptions = {p.mid(1).join(':')};
        else if (p[0] == "clamp")
            o.clamp[p[1].toInt()] = p[2].toInt();
        SlaveFixture &s = start_slave(o);
        if (p[0] != "relay")
            return s.port();
        line = std::make_unique<FaultLine>();
        if (!line->start(s.port()))
            qFatal("%s", qPrintable(line->error()));
        if (p.size() == 4 && !line->arm(p[1], p[2].toInt(), p[3].toInt()))
            qFatal("the relay refused %s", qPrintable(setup));
        return line->port();
    }

    // The first field of each record below the header, in file order. A report that does not exist
    // yet gives an empty list, and so does one that holds its header alone.
    QStringList rows_of(const QString &report) {
        QList<QStringList> all = parse_csv(read_file(report));
        QStringList tags;
        for (int i = 1; i < all.size(); ++i)
            tags << all[i][0];
        return tags;
    }

  private slots:
    void initTestCase() {
        const QString missing = SlaveFixture::missing();
        if (!missing.isEmpty())
            QFAIL(qPrintable(missing));
        QVERIFY(dir.isValid());
    }
    void cleanup() {
        if (QTest::currentTestFailed() && line)
            qWarning("relay log:\n%s", qPrintable(line->log()));
        line.reset();
        slaves.clear();
        // Links to the slaves' terminals are system entries.
        for (const QString &f : QDir(dir.path()).entryList(QDir::Files | QDir::System))
            QFile::remove(path(f));
    }

    // Commands x outcomes. setup: what the port leads to (see port_for). patch: merged into
    // the configuration. args: the command, "{port}" standing for the port. exit, out, err:
    // what the tool ends with and prints ("{port}" again). writes: the writes the slave got.
    void commands_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QByteArray>("patch");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("lang");
        QTest::addColumn<int>("exit");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::addColumn<QStringList>("writes");
        const QStringList read{"read", "--port", "{port}"};
        const QStringList write{"write", "--port", "{port}", "--type", "TC J",
                                "--min", "-12.5",  "--max",  "100"};
        const QStringList asked{"16:0:2", "6:1:65411", "6:2:1000"};
        const QString shown_pt = QString::fromUtf8(
            "Tipo de sensor: TC K\nMinimum: -20.0\nUpper Bound: 1372.0\nTemperatura: 25.37 °C\n");
        const auto row = [](const char *name) -> QTestData & { return QTest::newRow(name); };

        row("read") << "transmitter" << QByteArray("{}") << read << "pt" << 0 << shown_pt << ""
                    << QStringList();
        row("read, en") << "transmitter" << QByteArray("{}") << read << "en" << 0
                        << QString::fromUtf8("Sensor type: TC K\nMinimum: -20.0\nUpper Bound: "
                                             "1372.0\nTemperature: 25.37 °C\n")
                        << "" << QStringList();
        row("read, es") << "transmitter" << QByteArray("{}") << read << "es" << 0
                        << QString::fromUtf8("Tipo de sensor: TC K\nMinimum: -20.0\nUpper Bound: "
                                             "1372.0\nTemperatura: 25.37 °C\n")
                        << "" << QStringList();
        row("read, json the same in every language")
            << "transmitter" << QByteArray("{}") << (read + QStringList{"--json"}) << "es" << 0
            << QString::fromUtf8(
                   R"({"port":"{port}","baud":9600,"id":1,"type":"TC K","type_code":3,)"
                   R"("min":-20.0,"max":1372.0,"temperature":25.37,)"
                   R"("words":{"type":3,"min":65336,"max":13720,"temperature":2537}})"
                   "\n")
            << "" << QStringList();
        row("read, scale 100 shows hundredths")
            << "transmitter" << QByteArray(R"({"max_scale": 100})") << read << "en" << 0
            << QString::fromUtf8("Sensor type: TC K\nMinimum: -20.0\nUpper Bound: 137.20\n"
                                 "Temperature: 25.37 °C\n")
            << "" << QStringList();
        row("read, unknown type") << "unknown" << QByteArray("{}") << read << "pt" << 0
                                  << QString::fromUtf8("Tipo de sensor: 7\nMinimum: -20.0\nUpper "
                                                       "Bound: 1372.0\nTemperatura: 25.37 °C\n")
                                  << "Valor de tipo desconhecido: 7\n"
                                  << QStringList();
        row("read, no answer") << "silent" << QByteArray("{}") << read << "pt" << 1 << ""
                               << TIMEOUT_PT + "\n"
                               << QStringList();
        row("read, exception") << "exception:3:1:2" << QByteArray("{}") << read << "en" << 1 << ""
                               << "Modbus: exception 2 (illegal data address)\n"
                               << QStringList();
        row("read, bad CRC twice")
            << "relay:bad_crc:2:0" << QByteArray("{}") << read << "en" << 1 << ""
            << "Invalid CRC in the response\n"
            << QStringList();
        row("read, another device answers twice")
            << "relay:other_unit:2:1" << QByteArray("{}") << read << "en" << 1 << ""
            << "Response from another device address\n"
            << QStringList();
        row("read, one answer lost is retried")
            << "relay:drop_answer:1:2" << QByteArray("{}") << read << "pt" << 0 << shown_pt << ""
            << QStringList();
        row("read, no such port")
            << "missing" << QByteArray("{}") << read << "pt" << 1 << ""
            << "Falha ao conectar na porta {port}: No such file or directory\n"
            << QStringList();
        row("read, address missing")
            << "transmitter" << QByteArray(R"({"registers": {"temperature": null}})") << read
            << "pt" << 2 << ""
            << "Endereco nao definido em config.json: temperature\n"
            << QStringList();
        // The watch words a missing register as the read does, not as an unusable value.
        row("watch, address missing")
            << "transmitter" << QByteArray(R"({"registers": {"temperature": null}})")
            << QStringList{"watch", "--port", "{port}", "--count", "1"} << "pt" << 2 << ""
            << "Endereco nao definido em config.json: temperature\n"
            << QStringList();
        row("read, scale 0") << "transmitter" << QByteArray(R"({"min_scale": 0})") << read << "en"
                             << 2 << ""
                             << "Invalid value in config.json: min_scale: 0 is not a usable "
                                "scale\n"
                             << QStringList();
        row("read, framing the link refuses")
            << "transmitter" << QByteArray(R"({"parity": "X"})") << read << "en" << 2 << ""
            << "Invalid value in config.json: parity: \"X\" is not N, E or O\n"
            << QStringList();
        row("read, without --port")
            << "transmitter" << QByteArray("{}") << QStringList{"read"} << "pt" << 2 << ""
            << "Falta a opcao --port\n"
            << QStringList();
        row("read, --id 300") << "transmitter" << QByteArray("{}")
                              << (read + QStringList{"--id", "300"}) << "en" << 2 << ""
                              << "Invalid value for --id: 300\n"
                              << QStringList();
        // Only the rates the window offers, named in the refusal.
        const auto not_offered = [](const char *lang, const char *baud) {
            return cli_text(lang, "baud_not_offered", {"--baud", baud, offered_rates_text()}) +
                   "\n";
        };
        row("read, --baud 0") << "transmitter" << QByteArray("{}")
                              << (read + QStringList{"--baud", "0"}) << "en" << 2 << ""
                              << not_offered("en", "0") << QStringList();
        row("read, --baud 9601") << "transmitter" << QByteArray("{}")
                                 << (read + QStringList{"--baud", "9601"}) << "en" << 2 << ""
                                 << not_offered("en", "9601") << QStringList();
        row("read, --baud 300") << "transmitter" << QByteArray("{}")
                                << (read + QStringList{"--baud", "300"}) << "pt" << 2 << ""
                                << not_offered("pt", "300") << QStringList();
        row("write, --baud 1000000")
            << "transmitter" << QByteArray("{}") << (write + QStringList{"--baud", "1000000"})
            << "es" << 2 << "" << not_offered("es", "1000000") << QStringList();
        row("read, --baud not a number")
            << "transmitter" << QByteArray("{}") << (read + QStringList{"--baud=fast"}) << "en" << 2
            << "" << not_offered("en", "fast") << QStringList();
        row("read, unknown option") << "transmitter" << QByteArray("{}")
                                    << (read + QStringList{"--type", "x"}) << "en" << 2 << ""
                                    << "Unknown option: --type. See korvel-cli read --help.\n"
                                    << QStringList();
        row("unknown command") << "transmitter" << QByteArray("{}") << QStringList{"reed"} << "es"
                               << 2 << ""
                               << "Comando desconocido: reed. Vea korvel-cli --help.\n"
                               << QStringList();

        // The values as the registers hold them once written.
        row("write") << "transmitter" << QByteArray("{}") << write << "pt" << 0
                     << "Valores salvos no dispositivo\nTipo de sensor: TC J\nMinimum: -12.5\n"
                        "Upper Bound: 100.0\n"
                     << "" << asked;
        // Typed as in the window's fields: a decimal comma is taken.
        row("write, decimal comma") << "transmitter" << QByteArray("{}")
                                    << QStringList{"write", "--port", "{port}", "--type", "TC K",
                                                   "--min", "-20,5",  "--max",  "1372"}
                                    << "en" << 0
                                    << "Values saved to device\nSensor type: TC K\nMinimum: -20.5\n"
                                       "Upper Bound: 1372.0\n"
                                    << "" << QStringList{"16:0:3", "6:1:65331", "6:2:13720"};
        // More decimals than the register holds: what it holds is said, next to what was asked.
        const QStringList rounded{"write", "--port", "{port}", "--type", "TC K",
                                  "--min", "12.345", "--max",  "100,04"};
        row("write, rounded to the scale")
            << "transmitter" << QByteArray("{}") << rounded << "en" << 0
            << "Values saved to device\nSensor type: TC K\nMinimum: 12.3 (asked: 12.345)\n"
               "Upper Bound: 100.0 (asked: 100.04)\n"
            << "" << QStringList{"16:0:3", "6:1:123", "6:2:1000"};
        row("write, rounded to the scale, json")
            << "transmitter" << QByteArray("{}") << (rounded + QStringList{"--json"}) << "pt" << 0
            << R"({"port":"{port}","baud":9600,"id":1,"written":{"type":"TC K","type_code":3,)"
               R"("min":12.3,"max":100.0,"words":{"type":3,"min":123,"max":1000}},)"
               R"("asked":{"min":12.345,"max":100.04},"verified":true})"
               "\n"
            << "" << QStringList{"16:0:3", "6:1:123", "6:2:1000"};
        row("write, only the minimum rounded, json")
            << "transmitter" << QByteArray("{}")
            << QStringList{"write", "--port", "{port}", "--type", "TC K",
                           "--min", "-0.05",  "--max",  "50",     "--json"}
            << "en" << 0
            << R"({"port":"{port}","baud":9600,"id":1,"written":{"type":"TC K","type_code":3,)"
               R"("min":0.0,"max":50.0,"words":{"type":3,"min":0,"max":500}},)"
               R"("asked":{"min":-0.05},"verified":true})"
               "\n"
            << "" << QStringList{"16:0:3", "6:1:0", "6:2:500"};
        row("write, grouped thousands refused")
            << "transmitter" << QByteArray("{}")
            << QStringList{"write", "--port", "{port}", "--type", "TC K",
                           "--min", "0",      "--max",  "1.372,0"}
            << "en" << 2 << ""
            << "Invalid value for --max: 1.372,0\n"
            << QStringList();
        row("write, json")
            << "transmitter" << QByteArray("{}") << (write + QStringList{"--json"}) << "pt" << 0
            << R"({"port":"{port}","baud":9600,"id":1,"written":{"type":"TC J","type_code":2,)"
               R"("min":-12.5,"max":100.0,"words":{"type":2,"min":65411,"max":1000}},)"
               R"("verified":true})"
               "\n"
            << "" << asked;
        row("write, unknown type")
            << "transmitter" << QByteArray("{}")
            << QStringList{"write", "--port", "{port}", "--type", "TC X",
                           "--min", "0",      "--max",  "1"}
            << "pt" << 2 << ""
            << "Tipo de sensor desconhecido: TC X (conhecidos: Pt100, TC J, TC K)\n"
            << QStringList();
        // Refused as the window refuses it, with the values it accepts.
        row("write, range not accepted")
            << "transmitter" << QByteArray("{}")
            << QStringList{"write", "--port", "{port}", "--type", "TC K",
                           "--min", "0",      "--max",  "3000"}
            << "pt" << 2 << "" << range_refusal("pt", "max", 3000) + "\n"
            << QStringList();
        row("write, range does not fit its register")
            << "transmitter" << QByteArray(R"({"max_scale": 100})")
            << QStringList{"write", "--port", "{port}", "--type", "TC K",
                           "--min", "0",      "--max",  "1000"}
            << "pt" << 2 << ""
            << "Valor fora da faixa do registrador: Upper Bound = 1000.0\n"
            << QStringList();
        row("write, type code too large")
            << "transmitter" << QByteArray(R"({"sensor_types": {"Big": 70000}})")
            << QStringList{"write", "--port", "{port}", "--type", "Big", "--min", "0", "--max", "1"}
            << "en" << 2 << ""
            << "Invalid type code (0 to 65535): 70000\n"
            << QStringList();
        row("write, --min not a number")
            << "transmitter" << QByteArray("{}")
            << QStringList{"write", "--port", "{port}", "--type", "TC K",
                           "--min", "abc",    "--max",  "1"}
            << "en" << 2 << ""
            << "Invalid value for --min: abc\n"
            << QStringList();
        row("write, --max missing")
            << "transmitter" << QByteArray("{}")
            << QStringList{"write", "--port", "{port}", "--type", "TC K", "--min", "1"} << "en" << 2
            << ""
            << "Option --max is required\n"
            << QStringList();
        row("write, exception on the minimum")
            << "exception:6:1:4" << QByteArray("{}") << write << "en" << 1 << ""
            << "Modbus: exception 4 (server device failure)\n"
            << QStringList(asked.mid(0, 2));
        // The as-found read's four requests come first.
        row("write, second write unanswered")
            << "relay:drop_answer:1:5" << QByteArray("{}") << write << "en" << 1 << ""
            << "No response from the device (timeout). Check the device ID, the baud rate and "
               "the wiring.\n"
            << QStringList(asked.mid(0, 2));
        row("write, the transmitter does not hold it")
            << "transmitter" << QByteArray(R"({"registers": {"max_value": 1}})") << write << "pt"
            << 1 << ""
            << "Conferencia falhou: Minimum contem 100.0 depois de gravar -12.5\n"
            << QStringList{"16:0:2", "6:1:65411", "6:1:1000"};
        // A mismatch in the operator's words: the field's name and the values in engineering
        // units, the sensor type by its name where the configuration has one.
        const QStringList full{"write", "--port", "{port}", "--type", "TC K",
                               "--min", "-20",    "--max",  "1372"};
        const QStringList full_writes{"16:0:3", "6:1:65336", "6:2:13720"};
        row("write, the maximum clamped")
            << "clamp:2:10000" << QByteArray("{}") << full << "en" << 1 << ""
            << "Verification failed: Upper Bound holds 1000.0 after writing 1372.0\n"
            << full_writes;
        row("write, the maximum clamped, scale 100")
            << "clamp:2:10000" << QByteArray(R"({"max_scale": 100})")
            << QStringList{"write", "--port", "{port}", "--type", "TC K",
                           "--min", "-20",    "--max",  "137.25"}
            << "pt" << 1 << ""
            << "Conferencia falhou: Upper Bound contem 100.00 depois de gravar 137.25\n"
            << QStringList{"16:0:3", "6:1:65336", "6:2:13725"};
        row("write, another sensor type kept")
            << "clamp:0:2" << QByteArray("{}") << full << "es" << 1 << ""
            << "La comprobacion fallo: Tipo de sensor contiene TC J despues de escribir TC K\n"
            << full_writes;
        row("write, a type code without a name kept")
            << "clamp:0:1" << QByteArray("{}") << full << "pt" << 1 << ""
            << "Conferencia falhou: Tipo de sensor contem 1 depois de gravar TC K\n"
            << full_writes;
        // Scripts keep the register keys and raw words.
        row("write, the maximum clamped, json")
            << "clamp:2:10000" << QByteArray("{}") << (full + QStringList{"--json"}) << "pt" << 1
            << R"({"port":"{port}","baud":9600,"id":1,"written":{"type":"TC K","type_code":3,)"
               R"("min":-20.0,"max":1372.0,"words":{"type":3,"min":65336,"max":13720}},)"
               R"("verified":false,"mismatches":[{"register":"max_value","wrote":13720,)"
               R"("holds":10000}]})"
               "\n"
            << "" << full_writes;
        row("write, no such port") << "missing" << QByteArray("{}") << write << "en" << 1 << ""
                                   << "Failed to connect to port {port}: No such file or "
                                      "directory\n"
                                   << QStringList();
    }
    void commands() {
        QFETCH(QString, setup);
        QFETCH(QByteArray, patch);
        QFETCH(QStringList, args);
        QFETCH(QString, lang);
        QFETCH(int, exit);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QFETCH(QStringList, writes);
        config(patch);
        const QString port = port_for(setup);
        for (QString &a : args)
            a.replace("{port}", port);
        const Run r = cli(args, lang);
        const Run expected{exit, QString(out).replace("{port}", port),
                           QString(err).replace("{port}", port)};
        QCOMPARE(r, expected);
        if (!slaves.empty()) {
            QCOMPARE(writes_of(*slaves.front()), writes);
            // Refused before anything was sent.
            if (exit == 2)
                QCOMPARE(slaves.front()->requests().size(), 0);
        }
    }

    void ports() {
        write_file(path("ports.txt"), "/dev/ttyUSB0\tFT232R USB UART\nCOM12\t\n/dev/rfcomm0\t"
                                      "Bluetooth\n");
        Run r = run({"ports", "--port-list", path("ports.txt")});
        QCOMPARE(r.exit, 0);
        QCOMPARE(r.out, QString("/dev/ttyUSB0  FT232R USB UART\nCOM12\n/dev/rfcomm0  Bluetooth\n"));
        r = run({"--json", "ports", "--port-list", path("ports.txt")});
        QCOMPARE(r.exit, 0);
        const QString listed = R"({"port":"/dev/ttyUSB0","description":"FT232R USB UART"})"
                               "\n"
                               R"({"port":"COM12","description":""})"
                               "\n"
                               R"({"port":"/dev/rfcomm0","description":"Bluetooth"})"
                               "\n";
        QCOMPARE(r.out, listed);
        r = run({"ports", "--port-list", path("nothing.txt"), "--lang", "en"});
        QCOMPARE(r.exit, 2);
        QCOMPARE(r.err, "Cannot read " + path("nothing.txt") + "\n");
    }

    // The window's search through the port list: the winner, the JSON form, nothing found,
    // Bluetooth left out, and an unusable framing.
    void find_data() {
        QTest::addColumn<QStringList>("ports"); // setup|description
        QTest::addColumn<QByteArray>("patch");
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<int>("exit");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::newRow("found after an unopenable port")
            << QStringList{"missing|", "transmitter|USB"} << QByteArray("{}") << QStringList() << 0
            << "Transmissor encontrado na porta {1}\nTaxa: 9600 baud\n"
            << "";
        QTest::newRow("json, chosen rate") << QStringList{"transmitter|USB"} << QByteArray("{}")
                                           << QStringList{"--json", "--baud", "19200"} << 0
                                           << R"({"found":true,"port":"{0}","baud":19200})"
                                              "\n"
                                           << "";
        QTest::newRow("nothing answers")
            << QStringList{"silent|USB"} << QByteArray("{}") << QStringList() << 1 << ""
            << "Transmissor nao encontrado. Indique a porta com --port.\n";
        QTest::newRow("nothing answers, json")
            << QStringList{"missing|"} << QByteArray("{}") << QStringList{"--json"} << 1
            << R"({"found":false})"
               "\n"
            << "";
        QTest::newRow("Bluetooth left out")
            << QStringList{"transmitter|Standard Serial over Bluetooth link"} << QByteArray("{}")
            << QStringList() << 1 << ""
            << "Transmissor nao encontrado. Indique a porta com --port.\n";
        QTest::newRow("framing not usable")
            << QStringList{"transmitter|USB"} << QByteArray(R"({"stopbits": "abc"})")
            << QStringList() << 2 << ""
            << "Valor invalido em config.json: stopbits: \"abc\" is not a whole number\n";
    }
    void find() {
        QFETCH(QStringList, ports);
        QFETCH(QByteArray, patch);
        QFETCH(QStringList, extra);
        QFETCH(int, exit);
        QFETCH(QString, out);
        QFETCH(QString, err);
        config(patch);
        QByteArray list;
        QStringList names;
        for (const QString &p : ports) {
            names << port_for(p.section('|', 0, 0));
            list += names.last().toUtf8() + '\t' + p.section('|', 1).toUtf8() + '\n';
        }
        write_file(path("ports.txt"), list);
        const Run r = cli(QStringList{"find", "--port-list", path("ports.txt")} + extra);
        for (int i = 0; i < names.size(); ++i) {
            out.replace(QString("{%1}").arg(i), names[i]);
            err.replace(QString("{%1}").arg(i), names[i]);
        }
        const Run expected{exit, out, err};
        QCOMPARE(r, expected);
        if (exit == 2 || ports.first().contains("Bluetooth"))
            QCOMPARE(slaves.front()->requests().size(), 0);
    }

    // Progress goes to a terminal only: above, with pipes, stderr held nothing else.
    void progress_on_a_terminal() {
        config();
        write_file(path("ports.txt"), port_for("silent").toUtf8() + "\tUSB\n");
        QProcess p;
        // script(1) gives the tool a terminal for standard error.
        const QString command = QString("'%1' find --lang en --config '%2' --port-list '%3'")
                                    .arg(KORVEL_CLI, path("config.json"), path("ports.txt"));
        p.start("script", {"-qec", command, "/dev/null"});
        QVERIFY(p.waitForFinished(60000));
        const QString seen = QString::fromUtf8(p.readAll());
        // Each rate in the search's order, counted.
        const std::vector<int> rates =
            search_rates(preselected_baud(Json::parse(TRANSMITTER_JSON)));
        const auto step = [&](size_t k) {
            return QString("%1 baud (%2/%3)").arg(rates[k]).arg(k + 1).arg(rates.size());
        };
        QVERIFY2(seen.contains(catalogue_text("en", "detecting") + " " + step(0)) &&
                     seen.contains(step(rates.size() - 1)) && seen.contains('\r'),
                 qPrintable(seen));
        QVERIFY(seen.contains("Transmitter not found. Give the port with --port."));
        QCOMPARE(p.exitCode(), 1);
    }

    void watch() {
        config();
        const QString port = port_for("transmitter");
        Run r = cli({"watch", "--port", port, "--count", "3", "--interval", "0.1"});
        QCOMPARE(r.exit, 0);
        const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 3);
        for (const QString &l : lines) {
            QVERIFY2(STAMP.match(l).hasMatch(), qPrintable(l));
            QVERIFY(l.endsWith(QString::fromUtf8("  25.37 °C")));
        }
        // Three ticks make three requests: a watch reads the temperature alone, not the type and
        // range that a read fetches as well.
        QCOMPARE(slaves.front()->requests().size(), 3);
        r = cli({"watch", "--port", port, "--count", "2", "--interval", "0.05", "--json"});
        QCOMPARE(r.exit, 0);
        const QStringList objects = r.out.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(objects.size(), 2);
        // \x22 is the double quote. The pattern is anchored at both ends, so each line has to be
        // one whole object with these keys in this order, and "word" holds the register as read.
        const QRegularExpression tick(
            R"(^\{"time":"[^\x22]+","temperature":25\.37,"word":2537\}$)");
        for (const QString &o : objects)
            QVERIFY2(tick.match(o).hasMatch(), qPrintable(o));
        r = cli({"watch", "--port", port, "--interval", "0"});
        QCOMPARE(r.exit, 2);
        QCOMPARE(r.err, QString("Valor invalido para --interval: 0\n"));
    }

    // A failed read has a line of its own, and the next tick tries again.
    void watch_reports_a_failure_and_goes_on() {
        config();
        // The second read's two attempts are lost.
        const QString port = port_for("relay:drop_answer:2:1");
        const Run r = cli({"watch", "--port", port, "--count", "3", "--interval", "0.1"});
        // One failed tick makes the status 1, even though the watch went on and its last reading
        // was good.
        QCOMPARE(r.exit, 1);
        const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines[0].endsWith(QString::fromUtf8("  25.37 °C")));
        QVERIFY2(lines[1].endsWith("  " + TIMEOUT_PT), qPrintable(lines[1]));
        QVERIFY(lines[2].endsWith(QString::fromUtf8("  25.37 °C")));
    }

    // The version, for a support call or a bench's log; before any configuration is read.
    void version() {
        // The configuration named here does not exist. That the version is still printed with
        // status 0 shows it is answered before the file is opened.
        Run r = run({"--version", "--config", path("no-such-config.json")});
        QCOMPARE(r.exit, 0);
        QCOMPARE(r.out, QString("korvel-cli " APP_VERSION "\n"));
        QCOMPARE(r.err, QString());
        r = run({"--version", "--json"});
        QCOMPARE(r.exit, 0);
        QCOMPARE(r.out, QString("{\"program\":\"korvel-cli\",\"version\":\"" APP_VERSION "\"}\n"));
    }

    // --csv logs every sample as its row, the failed ones with an empty value and the reason:
    // the rows stand in the file as they are taken.
    void watch_logs_samples() {
        config();
        const QString port = port_for("relay:drop_answer:2:1");
        const QString log = path("samples.csv");
        const Run r =
            cli({"watch", "--port", port, "--count", "3", "--interval", "0.1", "--csv", log});
        QCOMPARE(r.exit, 1);
        const QList<QStringList> rows = parse_csv(read_file(log));
        // The header and one row per tick, the failed one included.
        QCOMPARE(rows.size(), 4);
        QCOMPARE(rows[0], QStringList({"time", "value", "outcome"}));
        const QRegularExpression time(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3})");
        for (int i = 1; i < 4; ++i)
            QVERIFY2(time.match(rows[i][0]).hasMatch(), qPrintable(rows[i][0]));
        QCOMPARE(rows[1].mid(1), QStringList({"25.37", "ok"}));
        // The reason is in English although cli() asked for Portuguese: the log's wording does not
        // follow the language, unlike the lines on standard output.
        QCOMPARE(rows[2].mid(1), QStringList({"", "no response from the device (timeout)"}));
        QCOMPARE(rows[3].mid(1), QStringList({"25.37", "ok"}));
        // The lines on standard output are as without the log.
        QCOMPARE(r.out.split('\n', Qt::SkipEmptyParts).size(), 3);
        // A log that cannot be created stops the watch before its first tick.
        const Run bad = cli(
            {"watch", "--port", port, "--count", "1", "--csv", path("no-such-folder/samples.csv")},
            "en");
        // Status 1 here, where a trace file that cannot be created gives 2. Standard output stays
        // empty because the log is opened before the first tick.
        QCOMPARE(bad.exit, 1);
        QVERIFY2(bad.err.startsWith("Cannot write " + path("no-such-folder/samples.csv")),
                 qPrintable(bad.err));
        QCOMPARE(bad.out, QString());
    }

    // --trace tells every frame on standard error, as the window's monitor words it, and
    // --trace-file writes them as CSV rows; the results on standard output stay as they are.
    void trace_shows_the_frames() {
        config();
        const QString port = port_for("relay:drop_answer:1:0");
        const QString file = path("frames.csv");
        const Run r = cli({"read", "--port", port, "--trace", "--trace-file", file}, "en");
        QCOMPARE(r.exit, 0);
        QVERIFY2(r.out.contains("Sensor type:"), qPrintable(r.out + r.err));
        const QStringList lines = r.err.split('\n', Qt::SkipEmptyParts);
        // The first attempt's request and its timeout, the retry, then the other reads.
        QVERIFY2(lines.size() >= 4, qPrintable(r.err));
        QVERIFY2(lines[0].contains(QRegularExpression(
                     "^\\d\\d:\\d\\d:\\d\\d\\.\\d{3}  " + QRegularExpression::escape(port) +
                     "  TX  Request  OK  01 03 00 00 00 01 84 0A  ID 1 - Read holding registers: "
                     "address 0, count 1$")),
                 qPrintable(lines[0]));
        QVERIFY2(lines[1].contains(
                     QRegularExpression("  RX  No answer  \\d+\\.\\d ms  nothing arrived$")),
                 qPrintable(lines[1]));
        QVERIFY2(lines[3].contains(
                     QRegularExpression("  RX  Answer  OK  \\d+\\.\\d ms  01 03 02 00 03 F8 45  "
                                        "ID 1 - Read holding registers: values 3$")),
                 qPrintable(lines[3]));
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray csv = f.readAll();
        QVERIFY(csv.startsWith("\xEF\xBB\xBF"));
        const QList<QStringList> rows = parse_csv(QString::fromUtf8(csv.mid(3)));
        QCOMPARE(rows[0], QStringList({"Time", "Origin", "Port", "Baud", "Dir.", "Event", "CRC",
                                       "ms", "Bytes", "Meaning"}));
        QCOMPARE(rows.size() - 1, lines.size());
        QCOMPARE(rows[1].mid(1, 3), QStringList({"Link", port, "9600"}));
        QCOMPARE(rows[2][5], QString("No answer"));
        // A trace file that cannot be created is a usage error, before anything is sent.
        const Run bad =
            cli({"read", "--port", port, "--trace-file", path("no-such-folder/f.csv")}, "en");
        QCOMPARE(bad.exit, 2);
        QVERIFY2(bad.err.startsWith("Cannot write "), qPrintable(bad.err));
    }

    // Every check runs before a file is opened for writing, and a file written is never one the
    // command reads or writes otherwise, whatever name reaches it. files: what the folder holds
    // first ("NAME=TEXT" a file, "NAME->TARGET" a symlink, "NAME=>TARGET" a hard link, "NAME|"
    // a FIFO, "NAME/" a folder); "{dir}", "{port}" and "{config}" stand for the folder, the
    // transmitter's port and the configuration. absent: files that must not be there after;
    // every file that was there holds what it held.
    void named_files_kept_data() {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("err");
        QTest::addColumn<QStringList>("absent");
        const QString plan = "plan.csv=tag,port,type,min,max\nA,{port},TC K,-20,1372\n";
        const QString report = "report.csv=tag,port\nA,{port}\n";
        const QStringList batch{"batch", "{dir}/plan.csv", "--report", "{dir}/report.csv"};
        const QStringList read{"read", "--port", "{port}"};
        const QStringList watch{"watch", "--port", "{port}", "--count", "1"};
        QTest::newRow("the report")
            << QStringList{plan, report}
            << (batch + QStringList{"--resume", "--trace-file", "{dir}/report.csv"})
            << "--trace-file {dir}/report.csv is the same file as --report {dir}/report.csv: name "
               "another file"
            << QStringList();
        QTest::newRow("the report through a symlink")
            << QStringList{plan, report, "trace.csv->report.csv"}
            << (batch + QStringList{"--resume", "--trace-file", "{dir}/trace.csv"})
            << "--trace-file {dir}/trace.csv is the same file as --report {dir}/report.csv: name "
               "another file"
            << QStringList();
        QTest::newRow("the report not there yet, under another spelling")
            << QStringList{plan, "sub/"}
            << (batch + QStringList{"--trace-file", "{dir}/sub/../report.csv"})
            << "--trace-file {dir}/sub/../report.csv is the same file as --report "
               "{dir}/report.csv: name another file"
            << QStringList{"report.csv"};
        QTest::newRow("a dangling symlink to the report not there yet")
            << QStringList{plan, "trace.csv->report.csv"}
            << (batch + QStringList{"--trace-file", "{dir}/trace.csv"})
            << "--trace-file {dir}/trace.csv is the same file as --report {dir}/report.csv: name "
               "another file"
            << QStringList{"report.csv"};
        QTest::newRow("the plan")
            << QStringList{plan}
            << QStringList{"batch", "{dir}/plan.csv", "--trace-file", "{dir}/plan.csv"}
            << "--trace-file {dir}/plan.csv is the same file as the plan {dir}/plan.csv: name "
               "another file"
            << QStringList();
        QTest::newRow("the plan through a hard link, with --append")
            << QStringList{plan, "hard.csv=>plan.csv"}
            << QStringList{"batch", "{dir}/plan.csv", "--append", "--trace-file", "{dir}/hard.csv"}
            << "--trace-file {dir}/hard.csv is the same file as the plan {dir}/plan.csv: name "
               "another file"
            << QStringList();
        QTest::newRow("the report is the plan")
            << QStringList{plan}
            << QStringList{"batch", "{dir}/plan.csv", "--report", "{dir}/./plan.csv", "--resume"}
            << "--report {dir}/./plan.csv is the same file as the plan {dir}/plan.csv: name "
               "another file"
            << QStringList();
        QTest::newRow("the --csv file")
            << QStringList()
            << (watch + QStringList{"--csv", "{dir}/log.csv", "--trace-file", "{dir}/log.csv"})
            << "--trace-file {dir}/log.csv is the same file as --csv {dir}/log.csv: name another "
               "file"
            << QStringList{"log.csv"};
        QTest::newRow("the configuration, with --append")
            << QStringList() << (read + QStringList{"--append", "--trace-file", "{config}"})
            << "--trace-file {config} is the same file as --config {config}: name another file"
            << QStringList();
        QTest::newRow("the --csv file is the configuration")
            << QStringList() << (watch + QStringList{"--append", "--csv", "{config}"})
            << "--csv {config} is the same file as --config {config}: name another file"
            << QStringList();
        QTest::newRow("a usage error, an existing file with --append")
            << QStringList{"notes.txt=my notes\n"}
            << (read + QStringList{"--id", "300", "--append", "--trace-file", "{dir}/notes.txt"})
            << "Invalid value for --id: 300" << QStringList();
        QTest::newRow("a usage error, a new file")
            << QStringList() << (read + QStringList{"--id", "300", "--trace-file", "{dir}/t.csv"})
            << "Invalid value for --id: 300" << QStringList{"t.csv"};
        QTest::newRow("a sensor type unknown, a new file")
            << QStringList()
            << QStringList{"write", "--port", "{port}", "--type",       "TC X",       "--min",
                           "0",     "--max",  "1",      "--trace-file", "{dir}/t.csv"}
            << "Unknown sensor type: TC X (known: Pt100, TC J, TC K)" << QStringList{"t.csv"};
        QTest::newRow("a value refused, a new file")
            << QStringList()
            << QStringList{"write", "--port", "{port}", "--type",       "TC K",       "--min",
                           "0",     "--max",  "3000",   "--trace-file", "{dir}/t.csv"}
            << range_refusal("en", "max", 3000) << QStringList{"t.csv"};
        QTest::newRow("a plan refused, a new file and report")
            << QStringList{"plan.csv=tag,port,type,min,max\nA,{port},TC Z,1,2\n"}
            << (batch + QStringList{"--trace-file", "{dir}/t.csv"})
            << "{dir}/plan.csv:2:{type}: unknown sensor type: TC Z"
            << QStringList{"t.csv", "report.csv"};
        QTest::newRow("a report refused, a new file")
            << QStringList{plan, report} << (batch + QStringList{"--trace-file", "{dir}/t.csv"})
            << "The report {dir}/report.csv exists: use --resume to continue it, or another file"
            << QStringList{"t.csv"};
        QTest::newRow("find, a framing refused, a new file")
            << QStringList{"bad.json={\"parity\": \"X\"}", "ports.txt={port}\tUSB\n"}
            << QStringList{"find",           "--port-list",  "{dir}/ports.txt", "--config",
                           "{dir}/bad.json", "--trace-file", "{dir}/t.csv"}
            << "Invalid value in config.json: parity: \"X\" is not N, E or O"
            << QStringList{"t.csv"};
        QTest::newRow("doctor, a framing refused, a new file")
            << QStringList{"bad.json={\"parity\": \"X\"}"}
            << QStringList{"doctor",         "--port",       "{port}",     "--config",
                           "{dir}/bad.json", "--trace-file", "{dir}/t.csv"}
            << "Invalid value in config.json: parity: \"X\" is not N, E or O"
            << QStringList{"t.csv"};
        QTest::newRow("a trace file that holds data")
            << QStringList{"old.csv=Time,Port\n1,2\n"}
            << (read + QStringList{"--trace-file", "{dir}/old.csv"})
            << "--trace-file {dir}/old.csv already holds data: use --append to add to it, or name "
               "another file"
            << QStringList();
        QTest::newRow("a --csv file that holds data")
            << QStringList{"log.csv=time,value,outcome\nx,1,ok\n"}
            << (watch + QStringList{"--csv", "{dir}/log.csv"})
            << "--csv {dir}/log.csv already holds data: use --append to add to it, or name another "
               "file"
            << QStringList();
        // Opening a FIFO for writing waits for a reader that never comes.
        QTest::newRow("a FIFO")
            << QStringList{"pipe|"} << (read + QStringList{"--trace-file", "{dir}/pipe"})
            << "--trace-file {dir}/pipe is not a regular file: name another file" << QStringList();
        QTest::newRow("a folder") << QStringList{"sub/"}
                                  << (watch + QStringList{"--append", "--csv", "{dir}/sub"})
                                  << "--csv {dir}/sub is not a regular file: name another file"
                                  << QStringList();
    }
    void named_files_kept() {
        QFETCH(QStringList, files);
        QFETCH(QStringList, args);
        QFETCH(QString, err);
        QFETCH(QStringList, absent);
        config();
        const QString port = port_for("transmitter");
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const auto fill = [&](QString s) {
            return s.replace("{dir}", work.path())
                .replace("{port}", port)
                .replace("{config}", path("config.json"));
        };
        std::map<QString, QByteArray> before;
        for (const QString &f : files) {
            const QString name = f.section(QRegularExpression("=>|->|=|\\||/"), 0, 0);
            const QString at = work.filePath(name);
            if (f.contains("=>")) {
                QVERIFY(::link(QFile::encodeName(work.filePath(f.section("=>", 1))).constData(),
                               QFile::encodeName(at).constData()) == 0);
            } else if (f.contains("->")) {
                QVERIFY(QFile::link(f.section("->", 1), at));
            } else if (f.endsWith('|')) {
                QVERIFY(::mkfifo(QFile::encodeName(at).constData(), 0600) == 0);
            } else if (f.endsWith('/')) {
                QVERIFY(QDir().mkpath(at));
            } else {
                write_file(at, fill(f.section('=', 1)).toUtf8());
            }
        }
        const auto regular_files = [&] {
            std::map<QString, QByteArray> held;
            for (const QString &name : QDir(work.path()).entryList(QDir::Files | QDir::System))
                if (QFileInfo(work.filePath(name)).isFile()) {
                    QFile f(work.filePath(name));
                    held[name] = f.open(QIODevice::ReadOnly) ? f.readAll() : "unreadable";
                }
            return held;
        };
        before = regular_files();
        before["config.json"] = read_bytes(path("config.json"));
        QStringList full;
        for (const QString &a : args)
            full << fill(a);
        full << "--lang"
             << "en";
        if (!full.contains("--config"))
            full << "--config" << path("config.json");
        const Run r = run(full);
        // Columns after the port move with its length.
        const QString expected =
            fill(err).replace("{type}", QString::number(3 + port.size() + 1)) + "\n";
        QCOMPARE(r, (Run{2, "", expected}));
        QCOMPARE(slaves.front()->requests().size(), 0);
        std::map<QString, QByteArray> after = regular_files();
        after["config.json"] = read_bytes(path("config.json"));
        QCOMPARE(after, before);
        for (const QString &name : absent)
            QVERIFY2(!QFileInfo::exists(work.filePath(name)), qPrintable(name));
    }

    // --append adds to a trace or a --csv log, the header once at its top; an empty file is
    // nothing to keep, and is written as a new one.
    void append_to_a_trace_and_a_log() {
        config();
        const QString port = port_for("transmitter");
        const QString trace = path("frames.csv");
        const QString log = path("samples.csv");
        write_file(log, "");
        const QStringList watch{"watch",        "--port", port,    "--interval", "0.05",
                                "--trace-file", trace,    "--csv", log};
        QCOMPARE(cli(watch + QStringList{"--count", "2"}, "en").exit, 0);
        const QByteArray first = read_bytes(trace);
        const QByteArray first_log = read_bytes(log);
        QCOMPARE(parse_csv(QString::fromUtf8(first_log)).size(), 3);
        QCOMPARE(cli(watch + QStringList{"--count", "1"}, "en").exit, 2);
        QCOMPARE(cli(watch + QStringList{"--count", "1", "--append"}, "en").exit, 0);
        const QByteArray second = read_bytes(trace);
        QVERIFY(second.startsWith(first));
        QVERIFY(second.size() > first.size());
        QCOMPARE(second.count("\xEF\xBB\xBF"), 1);
        const QList<QStringList> frames = parse_csv(QString::fromUtf8(second.mid(3)));
        // A request and its answer a reading, three readings, under one header.
        QCOMPARE(frames.size(), 1 + 2 * 3);
        QCOMPARE(frames.first().first(), QString("Time"));
        const QByteArray samples = read_bytes(log);
        QVERIFY(samples.startsWith(first_log));
        const QList<QStringList> rows = parse_csv(QString::fromUtf8(samples));
        QCOMPARE(rows.size(), 1 + 3);
        QCOMPARE(rows.first(), QStringList({"time", "value", "outcome"}));
        for (const QStringList &row : rows.mid(1))
            QCOMPARE(row.mid(1), QStringList({"25.37", "ok"}));
    }

    // A pulled adapter: its ticks say so, and once it is back the readings come again.
    void watch_survives_a_pulled_adapter() {
        config();
        const QString port = port_for("relay");
        // Started directly and not through run(), which waits for the end: the port has to be
        // pulled and put back while the tool is running.
        QProcess p;
        p.start(KORVEL_CLI, {"watch", "--port", port, "--interval", "0.1", "--lang", "en",
                             "--config", path("config.json")});
        QStringList lines;
        QByteArray pending;
        // Gathers output until a line satisfies wanted, or gives up after ten seconds. Whole lines
        // go to lines, so a failed check can print everything seen so far; an unfinished one waits
        // in pending for the rest.
        const auto lines_until = [&](const std::function<bool(const QString &)> &wanted) {
            return QTest::qWaitFor(
                [&] {
                    // Called for its effect and not its result: it lets QProcess take in what has
                    // arrived, and returns after 20 ms if there is nothing, so that the time limit
                    // is kept.
                    p.waitForReadyRead(20);
                    pending += p.readAllStandardOutput();
                    for (int at; (at = pending.indexOf('\n')) >= 0; pending.remove(0, at + 1)) {
                        lines << QString::fromUtf8(pending.left(at));
                        if (wanted(lines.last()))
                            return true;
                    }
                    return false;
                },
                10000);
        };
        const auto reading = [](const QString &l) { return l.endsWith(QString::fromUtf8(" °C")); };
        QVERIFY2(lines_until(reading), qPrintable(lines.join('\n')));
        QVERIFY(line->unplug());
        // The loss has to show in a line before the adapter is put back; otherwise the next wait
        // could be met by a reading from before the pull.
        QVERIFY2(lines_until([&](const QString &l) { return !reading(l); }),
                 qPrintable(lines.join('\n')));
        QVERIFY(line->replug());
        QVERIFY2(lines_until(reading), qPrintable(lines.join('\n')));
        ::kill(pid_t(p.processId()), SIGINT);
        QVERIFY(p.waitForFinished(5000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        // 128 plus the number of SIGINT, 2, as a shell reports it. The normal exit checked above
        // shows that the tool ended by itself and was not killed by the signal.
        QCOMPARE(p.exitCode(), 130);
        lines +=
            QString::fromUtf8(pending + p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        // Every tick a line: a reading, or what went wrong then.
        for (const QString &l : lines) {
            QVERIFY2(STAMP.match(l).hasMatch(), qPrintable(l));
            const QString what = l.mid(STAMP.match(l).capturedLength());
            // While the adapter is away a tick may fail in two ways: on the port that was open, or
            // when the tool tries to open it again and finds no such file.
            QVERIFY2(reading(l) || what.startsWith("Port error") ||
                         what ==
                             "Failed to connect to port " + port + ": No such file or directory",
                     qPrintable(l));
        }
    }

    // Eight transmitters on eight ports at once: one silent, one holding a type code the
    // configuration does not list.
    void batch_of_eight() {
        config();
        QByteArray plan = "tag,port,baud,id,type,min,max\n";
        QStringList ports;
        for (int i = 1; i <= 8; ++i) {
            SlaveOptions o = transmitter_slave(SlaveLine::own_pty);
            o.silent = i == 3;
            if (i == 5)
                o.holding[0] = 7;
            ports << start_slave(o).port();
            plan += QString("T%1,%2,,%3,%4,%5,%6\n")
                        .arg(i)
                        .arg(ports.last())
                        .arg(i == 8 ? "1" : "")
                        .arg(i % 2 ? "TC J" : "Pt100")
                        .arg(i * 1.5)
                        .arg(100 + i)
                        .toUtf8();
        }
        write_file(path("plan.csv"), plan);
        const Run r = cli({"batch", path("plan.csv"), "--report", path("report.csv")});
        QCOMPARE(r.exit, 1);
        QCOMPARE(r.err, QString());
        QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.takeLast(), QString("7 concluidos, 1 falharam, 0 pulados"));
        lines.sort();
        QStringList expected;
        for (int i = 1; i <= 8; ++i)
            expected << (i == 3 ? "T3: falhou: " + TIMEOUT_PT : QString("T%1: concluido").arg(i));
        expected.sort();
        QCOMPARE(lines, expected);

        const QList<QStringList> report = parse_csv(read_file(path("report.csv")));
        QCOMPARE(report.size(), 9);
        QCOMPARE(report[0].join(','),
                 QString("tag,port,baud,id,outcome,error,found_type,found_code,found_min,"
                         "found_max,found_temperature,left_type,left_code,left_min,left_max,"
                         "left_temperature,started,finished,asked_type,asked_min,asked_max,"
                         "written_min,written_max"));
        std::set<QString> tags;
        for (int k = 1; k < report.size(); ++k) {
            const QStringList &f = report[k];
            QCOMPARE(f.size(), 23);
            const int i = f[0].mid(1).toInt();
            tags.insert(f[0]);
            QCOMPARE(f[1], ports[i - 1]);
            QCOMPARE(f.mid(2, 2), (QStringList{"9600", "1"}));
            QVERIFY(STAMP.match(f[16] + "  ").hasMatch() && STAMP.match(f[17] + "  ").hasMatch());
            QVERIFY(f[16] <= f[17]);
            const QString type = i % 2 ? "TC J" : "Pt100";
            const QString min = QString::number(i * 1.5, 'f', 1);
            const QString max = QString::number(100 + i, 'f', 1);
            // As asked (the shortest form), and as written (as a read shows it).
            QCOMPARE(f.mid(18, 3),
                     (QStringList{type, QString::number(i * 1.5), QString::number(100 + i)}));
            if (i == 3) {
                QCOMPARE(f.mid(4, 2), (QStringList{"failed", TIMEOUT_PT}));
                QCOMPARE(f.mid(6, 10), QVector<QString>(10).toList());
                // Not even the as-found read was answered: nothing was written.
                QCOMPARE(f.mid(21, 2), (QStringList{"", ""}));
                QCOMPARE(writes_of(*slaves[2]), QStringList());
                continue;
            }
            QCOMPARE(f.mid(21, 2), (QStringList{min, max}));
            QCOMPARE(f.mid(4, 2), (QStringList{"done", ""}));
            QCOMPARE(f.mid(6, 5), (QStringList{i == 5 ? "" : "TC K", i == 5 ? "7" : "3", "-20.0",
                                               "1372.0", "25.37"}));
            QCOMPARE(f.mid(11, 5), (QStringList{type, i % 2 ? "2" : "0", min, max, "25.37"}));
            QCOMPARE(
                writes_of(*slaves[size_t(i - 1)]),
                (QStringList{QString("16:0:%1").arg(i % 2 ? 2 : 0), QString("6:1:%1").arg(i * 15),
                             QString("6:2:%1").arg(1000 + 10 * i)}));
        }
        QCOMPARE(tags.size(), size_t(8));
        // Side by side: every row began while the silent one still waited out its first
        // attempt, which one after another could not do for the rows after it.
        const double silent_first = slaves[2]->requests().first().start;
        for (int i = 0; i < 8; ++i)
            QVERIFY2(slaves[size_t(i)]->requests().first().start < silent_first + 0.2,
                     qPrintable(QString("T%1").arg(i + 1)));
    }

    void batch_json() {
        config();
        const QString port = port_for("transmitter");
        // The plan has no baud and id columns at all, and the port is quoted; the row still
        // reports 9600 and 1.
        write_file(path("plan.csv"),
                   "tag,port,type,min,max\nA,\"" + port.toUtf8() + "\",TC K,-20,1372\n");
        const Run r = cli({"batch", path("plan.csv"), "--json"});
        QCOMPARE(r.exit, 0);
        const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        // The "left" part is matched by its type alone, the rest by ".*"; what was found is
        // checked in full, with the scaled values and the raw words.
        const QRegularExpression row(
            R"(^\{"tag":"A","port":"[^\x22]+","baud":9600,"id":1,"outcome":"done",)"
            R"("found":\{"type":"TC K","type_code":3,"min":-20\.0,"max":1372\.0,)"
            R"("temperature":25\.37,"words":\{"type":3,"min":65336,"max":13720,)"
            R"("temperature":2537\}\},"left":\{"type":"TC K",.*"started":"[^\x22]+",)"
            R"("finished":"[^\x22]+"\}$)");
        QVERIFY2(row.match(lines[0]).hasMatch(), qPrintable(lines[0]));
        const QString summary = R"({"summary":{"done":1,"failed":0,"skipped":0,"not_run":0}})";
        QCOMPARE(lines[1], summary);
    }

    // A row whose transmitter keeps another value: failed, in the operator's words on the
    // screen and in the report, with the register keys and raw words in JSON.
    void batch_mismatch_in_the_fields_words() {
        config();
        const QString port = port_for("clamp:2:10000");
        const QString other = port_for("transmitter");
        write_file(path("plan.csv"), "tag,port,type,min,max\nA," + port.toUtf8() +
                                         ",TC K,-20,1372\nB," + other.toUtf8() +
                                         ",TC K,-20,1000\n");
        const QString words = "Verification failed: Upper Bound holds 1000.0 after writing 1372.0";
        // One port after the other, for the order of the lines.
        Run r =
            cli({"batch", path("plan.csv"), "--report", path("report.csv"), "--jobs", "1"}, "en");
        QCOMPARE(r,
                 (Run{1, "A: failed: " + words + "\nB: done\n1 done, 1 failed, 0 skipped\n", ""}));
        const QList<QStringList> report = parse_csv(read_file(path("report.csv")));
        QCOMPARE(report.size(), 3);
        QCOMPARE(report[1].mid(4, 2), (QStringList{"failed", words}));
        QCOMPARE(report[1].mid(13, 2), (QStringList{"-20.0", "1000.0"}));
        r = cli({"batch", path("plan.csv"), "--json", "--jobs", "1"}, "es");
        QCOMPARE(r.exit, 1);
        const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 3);
        QVERIFY2(lines[0].contains(R"("error":{"kind":"mismatch","mismatches":[{"register":)"
                                   R"("max_value","wrote":13720,"holds":10000}]})"),
                 qPrintable(lines[0]));
    }

    // Text cells that a spreadsheet would take for formulas (a tag "=1+1", a port "@port") are
    // written with a leading apostrophe, in the report and in the trace; numbers are not, a
    // minus sign and all; and --resume reads each text back as it was.
    void formula_safe_outputs() {
        config();
        const QString at_port = "@port"; // a name relative to the working folder
        QStringList ports;
        for (int i = 0; i < 4; ++i)
            ports << port_for("transmitter");
        QVERIFY(QFile::link(ports[3], path(at_port)));
        const QStringList tags{"=HYPERLINK(\"http://x\",\"y\")", "=1+1", "'=1", "-20"};
        QByteArray plan = "tag,port,type,min,max\n";
        for (int i = 0; i < 4; ++i) {
            QString tag = tags[i];
            plan += "\"" + tag.replace('"', "\"\"").toUtf8() + "\"," +
                    (i == 3 ? at_port : ports[i]).toUtf8() + ",TC J,-12.5,100\n";
        }
        write_file(path("plan.csv"), plan);
        const QString report = path("report.csv");
        const QString trace = path("frames.csv");
        Run r = cli(
            {"batch", path("plan.csv"), "--report", report, "--trace-file", trace, "--jobs", "1"},
            "en");
        QCOMPARE(r.exit, 0);
        // On the screen as they are.
        QCOMPARE(r.out, tags.join(": done\n") + ": done\n4 done, 0 failed, 0 skipped\n");
        const QList<QStringList> records = parse_csv(read_file(report));
        QCOMPARE(records.size(), 5);
        const QStringList written{"'=HYPERLINK(\"http://x\",\"y\")", "'=1+1", "''=1", "'-20"};
        for (int i = 0; i < 4; ++i) {
            const QStringList &f = records[i + 1];
            QCOMPARE(f[0], written[i]);
            QCOMPARE(f[1], i == 3 ? "'" + at_port : ports[i]);
            // found_min, left_min, asked_min, written_min: numbers as they are.
            QCOMPARE(f[8], QString("-20.0"));
            QCOMPARE(f[13], QString("-12.5"));
            QCOMPARE(f[19], QString("-12.5"));
            QCOMPARE(f[21], QString("-12.5"));
        }
        // The trace names the port as a text too.
        bool named = false;
        for (const QStringList &row : parse_csv(read_file(trace)).mid(1))
            named = named || row.contains("'" + at_port);
        QVERIFY2(named, qPrintable(read_file(trace)));
        // Read back as they were: every row found done, nothing sent again.
        QVERIFY(QFile::remove(trace));
        r = cli({"batch", path("plan.csv"), "--report", report, "--resume"}, "en");
        QCOMPARE(r.exit, 0);
        QCOMPARE(r.out.count("already done, skipped"), 4);
        for (size_t i = 0; i < 4; ++i)
            QCOMPARE(writes_of(*slaves[i]).size(), 3);
        QCOMPARE(parse_csv(read_file(report)), records);
    }

    // A spreadsheet in a language with decimal commas saves ';' between fields.
    void batch_semicolons() {
        config();
        const QString port = port_for("transmitter");
        // One plan with everything such a program may add: the byte-order mark, capitals in the
        // column names, CRLF line ends and a decimal comma. -12,5 still has to arrive as 65411.
        write_file(path("plan.csv"), "\xEF\xBB\xBFTag;Port;Type;Min;Max\r\nA;" + port.toUtf8() +
                                         ";TC J;-12,5;100\r\n");
        const Run r = cli({"batch", path("plan.csv")});
        QCOMPARE(r.exit, 0);
        QCOMPARE(writes_of(*slaves.front()), (QStringList{"16:0:2", "6:1:65411", "6:2:1000"}));
    }

    // A plan as spreadsheets save it: UTF-8 with or without a byte-order mark, or
    // Windows-1252; ',' or ';' between fields, decimal commas with ';'; the empty rows below the
    // data. The report comes back in the plan's dialect.
    void plan_dialects_data() {
        QTest::addColumn<QByteArray>("plan"); // "{port}" for the port
        QTest::addColumn<QString>("separator");
        QTest::addColumn<bool>("bom");
        const QByteArray rows_1252 = "Tag;Port;Type;Min;Max\r\nForno \xC1rea 2;{port};TC J;-12,5;"
                                     "100\r\nB;{other};TC K;0,25;1372\r\n;;;;\r\n;;;;\r\n";
        QTest::newRow("Windows-1252, ;") << rows_1252 << ";" << true;
        QTest::newRow("UTF-8 with its mark, ;")
            << "\xEF\xBB\xBF" + QString::fromLatin1(rows_1252).toUtf8() << ";" << true;
        QTest::newRow("UTF-8, ;") << QString::fromLatin1(rows_1252).toUtf8() << ";" << true;
        QTest::newRow("UTF-8, ,") << QByteArray("tag,port,type,min,max\n"
                                                "Forno \xC3\x81rea 2,{port},TC J,-12.5,100\n"
                                                "B,{other},TC K,0.25,1372\n,,,,\n")
                                  << "," << false;
    }
    void plan_dialects() {
        QFETCH(QByteArray, plan);
        QFETCH(QString, separator);
        QFETCH(bool, bom);
        config();
        const QString port = port_for("transmitter");
        const QString other = port_for("transmitter");
        write_file(path("plan.csv"),
                   plan.replace("{port}", port.toUtf8()).replace("{other}", other.toUtf8()));
        // One port after the other, for the order of the lines.
        const Run r =
            cli({"batch", path("plan.csv"), "--report", path("report.csv"), "--jobs", "1"}, "en");
        const Run expected{0,
                           QString::fromUtf8("Forno \xC3\x81rea 2: done\nB: done; Sensor type: "
                                             "TC K; Minimum: 0.2 (asked: 0.25); Upper Bound: "
                                             "1372.0\n2 done, 0 failed, 0 skipped\n"),
                           ""};
        QCOMPARE(r, expected);
        QCOMPARE(writes_of(*slaves[0]), (QStringList{"16:0:2", "6:1:65411", "6:2:1000"}));
        QCOMPARE(writes_of(*slaves[1]), (QStringList{"16:0:3", "6:1:2", "6:2:13720"}));

        QFile f(path("report.csv"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        QCOMPARE(bytes.startsWith("\xEF\xBB\xBF"), bom);
        const QList<QStringList> report =
            parse_csv(QString::fromUtf8(bytes.mid(bom ? 3 : 0)), separator[0]);
        QCOMPARE(report.size(), 3);
        QCOMPARE(report[0].size(), 23);
        QCOMPARE(report[0].first(), QString("tag"));
        const auto decimal = [&](const char *number) {
            return QString(number).replace('.', separator == ";" ? "," : ".");
        };
        QCOMPARE(report[1][0], QString::fromUtf8("Forno \xC3\x81rea 2"));
        QCOMPARE(report[1].mid(4, 2), (QStringList{"done", ""}));
        QCOMPARE(report[1].mid(8, 3),
                 (QStringList{decimal("-20.0"), decimal("1372.0"), decimal("25.37")}));
        QCOMPARE(report[1].mid(18, 5), (QStringList{"TC J", decimal("-12.5"), "100",
                                                    decimal("-12.5"), decimal("100.0")}));
        QCOMPARE(report[2].mid(18, 5),
                 (QStringList{"TC K", decimal("0.25"), "1372", decimal("0.2"), decimal("1372.0")}));
        // The same plan resumed reads its own report back: nothing left to do.
        const Run again =
            cli({"batch", path("plan.csv"), "--report", path("report.csv"), "--resume"}, "en");
        QCOMPARE(again.exit, 0);
        QVERIFY2(again.out.endsWith("0 done, 0 failed, 2 skipped\n"), qPrintable(again.out));
        QCOMPARE(writes_of(*slaves[0]).size() + writes_of(*slaves[1]).size(), 6);
    }

    // A port under two names (its device and a symlink to it) is one port: its rows run one
    // after another, in plan order, each whole before the next begins. Each row is another
    // address there; only the first answers, and the others wait out their timeouts in turn.
    void one_port_under_two_names() {
        config();
        const QString port = port_for("transmitter");
        const QString link = path("transmitter-link");
        QVERIFY(QFile::link(port, link));
        QByteArray plan = "tag,port,id,type,min,max\n";
        for (int i = 1; i <= 4; ++i)
            plan += QString("R%1,%2,%1,TC J,%1,100\n").arg(i).arg(i % 2 ? port : link).toUtf8();
        write_file(path("plan.csv"), plan);
        const Run r = cli({"batch", path("plan.csv")}, "en");
        const QString timeout = "No response from the device (timeout). Check the device ID, the "
                                "baud rate and the wiring.";
        QCOMPARE(r, (Run{1,
                         "R1: done\nR2: failed: " + timeout + "\nR3: failed: " + timeout +
                             "\nR4: failed: " + timeout + "\n1 done, 3 failed, 0 skipped\n",
                         ""}));
        // Four exchanges as found, three writes, four as left: the first row's eleven requests
        // in one piece, then the attempts of each other row, none of them among another's.
        const QList<SlaveRequest> requests = slaves.front()->requests();
        QVERIFY2(requests.size() > 11 + 3, qPrintable(QString::number(requests.size())));
        QStringList row;
        for (int k = 0; k < 11; ++k) {
            QCOMPARE(requests[k].unit, 1);
            row << QString::number(requests[k].function);
        }
        QCOMPARE(row.join(' '), QString("3 3 3 4 16 6 6 3 3 3 4"));
        QCOMPARE(requests[5].values.value(0), 10);
        QList<int> units;
        for (int k = 11; k < requests.size(); ++k)
            units << requests[k].unit;
        QVERIFY(std::is_sorted(units.begin(), units.end()));
        QCOMPARE(units.first(), 2);
        QCOMPARE(units.last(), 4);
        QVERIFY(units.contains(3));
    }

    // --resume runs again a row whose record failed and a row edited since its record; the
    // others are skipped; the report ends with one record per row.
    void resume_after_an_edit() {
        config();
        const QString a = port_for("transmitter");
        const QString b = port_for("transmitter");
        const QString c = port_for("transmitter");
        const QString later = path("later-port"); // no port yet: its row fails
        const auto plan = [&](const char *b_max) {
            write_file(path("plan.csv"), QString("tag,port,type,min,max\nA,%1,TC J,1,100\n"
                                                 "B,%2,TC J,2,%3\nC,%4,TC J,3,100\n")
                                             .arg(a, b, b_max, later)
                                             .toUtf8());
        };
        plan("100");
        const QString report = path("report.csv");
        Run r = cli({"batch", path("plan.csv"), "--report", report}, "en");
        QCOMPARE(r.exit, 1);
        QCOMPARE(writes_of(*slaves[0]).size(), 3);
        QCOMPARE(writes_of(*slaves[1]).size(), 3);
        QCOMPARE(writes_of(*slaves[2]).size(), 0);
        QVERIFY(QFile::link(c, later));
        plan("200,5");
        QCOMPARE(cli({"batch", path("plan.csv"), "--report", report, "--resume"}, "en").exit, 2);
        plan("200.5");
        // One port after the other, for the order of the lines.
        r = cli({"batch", path("plan.csv"), "--report", report, "--resume", "--jobs", "1"}, "en");
        QCOMPARE(r, (Run{0,
                         "A: already done, skipped\nB: done\nC: done\n2 done, 0 failed, 1 "
                         "skipped\n",
                         ""}));
        QCOMPARE(writes_of(*slaves[0]).size(), 3);
        QCOMPARE(writes_of(*slaves[1]).mid(3), (QStringList{"16:0:2", "6:1:20", "6:2:2005"}));
        QCOMPARE(writes_of(*slaves[2]), (QStringList{"16:0:2", "6:1:30", "6:2:1000"}));
        const QList<QStringList> all = parse_csv(read_file(report));
        QCOMPARE(all.size(), 4);
        QStringList seen;
        for (const QStringList &f : all.mid(1))
            seen << f[0] + " " + f[4] + " " + f[20] + " " + (f[1] == later ? "later" : "port");
        // In the order the rows first finished; C, failing at once, may come first.
        seen.sort();
        QCOMPARE(seen, (QStringList{"A done 100 port", "B done 200.5 port", "C done 100 later"}));
        QVERIFY(!QDir(dir.path()).entryList(QDir::Files).join(' ').contains("report.csv."));
    }

    // Ctrl-C and SIGTERM end the watch after its tick, with the shell's statuses.
    void watch_interrupted_data() {
        QTest::addColumn<int>("signal");
        QTest::addColumn<int>("exit");
        // The statuses are 128 plus the signal's number: 2 for SIGINT and 15 for SIGTERM.
        QTest::newRow("Ctrl-C") << int(SIGINT) << 130;
        QTest::newRow("SIGTERM") << int(SIGTERM) << 143;
    }
    void watch_interrupted() {
        QFETCH(int, signal);
        QFETCH(int, exit);
        config();
        const QString port = port_for("transmitter");
        QProcess p;
        p.start(KORVEL_CLI, {"watch", "--port", port, "--interval", "0.1", "--lang", "en",
                             "--config", path("config.json")});
        // Two requests on the slave's side show that the watch is under way, so the signal does
        // not meet a tool that is still starting.
        QVERIFY(slaves.front()->wait_for_requests(2));
        ::kill(pid_t(p.processId()), signal);
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), exit);
        QCOMPARE(QString::fromUtf8(p.readAllStandardError()), QString("Interrupted\n"));
        // Both requests waited for have their line, the one that may have been in progress at the
        // signal included.
        QVERIFY(p.readAllStandardOutput().count('\n') >= 2);
    }

    // A signal in the middle of a save, against a transmitter slow to answer: the three writes
    // all go out and are answered, nothing is sent after them, and the status says why it
    // ended.
    void write_interrupted_during_the_save_data() {
        QTest::addColumn<int>("signal");
        QTest::addColumn<int>("exit");
        QTest::newRow("Ctrl-C") << int(SIGINT) << 130;
        QTest::newRow("SIGTERM") << int(SIGTERM) << 143;
    }
    void write_interrupted_during_the_save() {
        QFETCH(int, signal);
        QFETCH(int, exit);
        config(R"({"timeout": 3})");
        const QString port = port_for("relay");
        // Each write's answer 0.7 s late (the as-found read's four requests come first).
        QVERIFY(line->arm("delay", 3, 4));
        QProcess p;
        p.start(KORVEL_CLI, {"write", "--port", port, "--type", "TC J", "--min", "-12.5", "--max",
                             "100", "--lang", "en", "--config", path("config.json")});
        // After the as-found read's four requests, at the first write.
        QVERIFY(slaves.front()->wait_for_requests(5));
        ::kill(pid_t(p.processId()), signal);
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), exit);
        QCOMPARE(QString::fromUtf8(p.readAllStandardError()), QString("Interrupted\n"));
        QCOMPARE(writes_of(*slaves.front()), (QStringList{"16:0:2", "6:1:65411", "6:2:1000"}));
        QCOMPARE(slaves.front()->requests().size(), 7);
        // The transmitter holds all three.
        const Run r = cli({"read", "--port", port}, "en");
        QCOMPARE(r, (Run{0,
                         QString::fromUtf8("Sensor type: TC J\nMinimum: -12.5\nUpper Bound: "
                                           "100.0\nTemperature: 25.37 °C\n"),
                         ""}));
    }

    // A closed terminal (SIGHUP) at each moment of a save against a transmitter slow to answer:
    // the save runs its three writes to the end (a batch its row in flight, and no row after
    // it), and the status is the shell's for SIGHUP.
    void hangup_during_a_save_data() {
        QTest::addColumn<bool>("batch");
        QTest::addColumn<int>("moment"); // the request whose answer is awaited
        // A write reads as found first: four requests.
        QTest::newRow("write, at the first write") << false << 5;
        QTest::newRow("write, at the second write") << false << 6;
        QTest::newRow("write, at the third write") << false << 7;
        QTest::newRow("write, at the read-back") << false << 8;
        QTest::newRow("batch, at the as-found read") << true << 2;
        QTest::newRow("batch, at the first write") << true << 5;
        QTest::newRow("batch, at the second write") << true << 6;
        QTest::newRow("batch, at the third write") << true << 7;
        QTest::newRow("batch, at the as-left read") << true << 8;
    }
    void hangup_during_a_save() {
        QFETCH(bool, batch);
        QFETCH(int, moment);
        config(R"({"timeout": 3})");
        const QString port = port_for("relay");
        // The answer awaited at that moment, and the next, each 0.7 s late.
        QVERIFY(line->arm("delay", 2, moment - 1));
        const QString report = path("report.csv");
        // B's transmitter is the next port, after A's.
        write_file(path("plan.csv"), ("tag,port,type,min,max\nA," + port + ",TC J,-12.5,100\nB," +
                                      port_for("transmitter") + ",TC K,-10,90\n")
                                         .toUtf8());
        const QStringList args =
            batch ? QStringList{"batch", path("plan.csv"), "--report", report, "--jobs", "1"}
                  : QStringList{"write", "--port", port,    "--type", "TC J",
                                "--min", "-12.5",  "--max", "100"};
        QProcess p;
        p.start(KORVEL_CLI, args + QStringList{"--lang", "en", "--config", path("config.json")});
        QVERIFY(slaves.front()->wait_for_requests(moment));
        ::kill(pid_t(p.processId()), SIGHUP);
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 129);
        QCOMPARE(QString::fromUtf8(p.readAllStandardError()), QString("Interrupted\n"));
        // All three writes of the save under way, and none of the row after it.
        QCOMPARE(writes_of(*slaves.front()), (QStringList{"16:0:2", "6:1:65411", "6:2:1000"}));
        QCOMPARE(slaves.back()->requests().size(), 0);
        if (batch) {
            const QList<QStringList> records = parse_csv(read_file(report));
            QCOMPARE(records.size(), 2);
            QCOMPARE(records[1].mid(0, 1) + records[1].mid(4, 2), (QStringList{"A", "done", ""}));
        }
        QVERIFY(line->reset());
        const Run r = cli({"read", "--port", port}, "en");
        QCOMPARE(r, (Run{0,
                         QString::fromUtf8("Sensor type: TC J\nMinimum: -12.5\nUpper Bound: "
                                           "100.0\nTemperature: 25.37 °C\n"),
                         ""}));
    }

    // A reader that went away (`| head -1`) at each moment of a save: no SIGPIPE ends the
    // process; the save under way runs its three writes, and a failed standard output is the
    // failure told on standard error. A failed standard error (the trace's) leaves the result.
    void closed_stream_during_a_save_data() {
        QTest::addColumn<QString>("command"); // write, trace (write --trace) or batch
        QTest::addColumn<int>("moment");      // the slow port's request whose answer is awaited
        // A write reads as found first: four requests.
        QTest::newRow("write, at the first write") << "write" << 5;
        QTest::newRow("write, at the read-back") << "write" << 8;
        QTest::newRow("trace, at the first write") << "trace" << 5;
        QTest::newRow("trace, at the second write") << "trace" << 6;
        QTest::newRow("trace, at the third write") << "trace" << 7;
        QTest::newRow("batch, at the first write") << "batch" << 5;
        QTest::newRow("batch, at the second write") << "batch" << 6;
        QTest::newRow("batch, at the third write") << "batch" << 7;
    }
    void closed_stream_during_a_save() {
        QFETCH(QString, command);
        QFETCH(int, moment);
        config(R"({"timeout": 1})");
        const QString slow = port_for("relay");
        const bool batch = command == "batch";
        // The answer awaited at that moment, and the next, each 0.7 s late; in a batch every
        // answer after the first, so that its row lasts while another port's rows fail.
        QVERIFY(batch ? line->arm("delay", 20, 1) : line->arm("delay", 2, moment - 1));
        const QStringList asked{"16:0:2", "6:1:65411", "6:2:1000"};
        QStringList args{"write", "--port", slow,    "--type", "TC J",
                         "--min", "-12.5",  "--max", "100"};
        // In a batch, the rows of a port where nothing answers write their lines (one each
        // two timeouts) while the slow port's row is under way.
        const int silent_rows = 5;
        if (batch) {
            const QString silent = port_for("silent");
            QByteArray plan = "tag,port,id,type,min,max\nS," + slow.toUtf8() + ",,TC J,-12.5,100\n";
            for (int i = 1; i <= silent_rows; ++i)
                plan += QString("F%1,%2,%1,TC K,-20,1372\n").arg(i).arg(silent).toUtf8();
            write_file(path("plan.csv"), plan);
            args = QStringList{"batch", path("plan.csv"), "--report", path("report.csv")};
        } else if (command == "trace") {
            args << "--trace";
        }
        Child child;
        QVERIFY(child.start(args + QStringList{"--lang", "en", "--config", path("config.json")},
                            dir.path(), command == "trace" ? 2 : 1));
        QVERIFY(slaves.front()->wait_for_requests(moment));
        child.close_pipe();
        const int exit = child.wait(30000);
        QCOMPARE(writes_of(*slaves.front()), asked);
        if (command == "trace") {
            QCOMPARE(exit, 0);
            QCOMPARE(child.out(), QString("Values saved to device\nSensor type: TC J\nMinimum: "
                                          "-12.5\nUpper Bound: 100.0\n"));
            return;
        }
        QCOMPARE(exit, 1);
        QCOMPARE(child.err(), QString("Cannot write to standard output: Broken pipe\n"));
        if (!batch) {
            QCOMPARE(slaves.front()->requests().size(), 10);
            return;
        }
        // The slow row recorded whole; the other port stopped after the row whose line failed.
        const QList<QStringList> records = parse_csv(read_file(path("report.csv")));
        QStringList outcomes;
        for (const QStringList &f : records.mid(1))
            outcomes << f[0] + " " + f[4];
        QVERIFY2(outcomes.contains("S done"), qPrintable(outcomes.join(", ")));
        const int silent_run = outcomes.size() - 1;
        QVERIFY2(silent_run > 0 && silent_run < silent_rows, qPrintable(outcomes.join(", ")));
        for (int i = 1; i <= silent_run; ++i)
            QVERIFY2(outcomes.contains(QString("F%1 failed").arg(i)),
                     qPrintable(outcomes.join(", ")));
        // None of the rows after it began.
        for (const SlaveRequest &r : slaves[1]->requests())
            QVERIFY(r.unit <= silent_run);
    }

    // Results that cannot be written are a failure, said on standard error.
    void output_that_cannot_be_written_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("requests"); // what the slave got
        QTest::newRow("read") << QStringList{"read", "--port", "{port}"} << 4;
        QTest::newRow("read, json") << QStringList{"read", "--port", "{port}", "--json"} << 4;
        // The as-found read, the three writes, the read-back.
        QTest::newRow("write") << QStringList{"write", "--port", "{port}", "--type", "TC K",
                                              "--min", "0",      "--max",  "10"}
                               << 10;
        // The first line that does not go through ends it.
        QTest::newRow("watch") << QStringList{"watch", "--port", "{port}", "--interval", "0.05"}
                               << 1;
        QTest::newRow("help") << QStringList{"read", "--help"} << 0;
    }
    void output_that_cannot_be_written() {
        QFETCH(QStringList, args);
        QFETCH(int, requests);
        config();
        const QString port = port_for("transmitter");
        for (QString &a : args)
            a.replace("{port}", port);
        QProcess p;
        p.setStandardOutputFile("/dev/full");
        p.start(KORVEL_CLI, args + QStringList{"--lang", "en", "--config", path("config.json")});
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 1);
        QCOMPARE(QString::fromUtf8(p.readAllStandardError()),
                 QString("Cannot write to standard output: No space left on device\n"));
        QCOMPARE(slaves.front()->requests().size(), requests);
    }

    // A trace or a --csv log that cannot grow (a full disk; here a file size limit) is a
    // failure, as standard output is: said, exit 1, the watch stopped; the file ends with its
    // last whole row. keep: the rows after the header that fit under the limit.
    void trace_or_log_that_cannot_grow_data() {
        QTest::addColumn<QStringList>("args"); // "{file}" for the file that cannot grow
        QTest::addColumn<int>("keep");
        const QStringList watch{"watch", "--port", "{port}", "--interval", "0.05", "--count", "20"};
        QTest::newRow("the trace of a watch")
            << (watch + QStringList{"--trace-file", "{file}"}) << 3;
        QTest::newRow("the log of a watch") << (watch + QStringList{"--csv", "{file}"}) << 2;
        QTest::newRow("the trace of a read")
            << QStringList{"read", "--port", "{port}", "--trace-file", "{file}"} << 5;
        QTest::newRow("the trace of a batch")
            << QStringList{"batch", "{plan}", "--jobs", "1", "--trace-file", "{file}"} << 15;
    }
    void trace_or_log_that_cannot_grow() {
        QFETCH(QStringList, args);
        QFETCH(int, keep);
        config();
        const QString port = port_for("transmitter");
        // A transmitter a row, one after another.
        QByteArray plan = "tag,port,type,min,max\n";
        for (int i = 1; i <= 4; ++i)
            plan += QString("R%1,%2,TC J,%1,100\n")
                        .arg(i)
                        .arg(i == 1 ? port : port_for("transmitter"))
                        .toUtf8();
        write_file(path("plan.csv"), plan);
        const auto requests = [&] {
            int n = 0;
            for (const auto &s : slaves)
                n += s->requests().size();
            return n;
        };
        const auto with = [&](const QString &file) {
            QStringList out;
            for (QString a : args)
                out << a.replace("{port}", port)
                           .replace("{file}", file)
                           .replace("{plan}", path("plan.csv"));
            return out + QStringList{"--lang", "en", "--config", path("config.json")};
        };
        // The sizes of the header and the rows, from a run that could write them all.
        QCOMPARE(run(with(path("sizes.csv"))).exit, 0);
        const QList<QByteArray> sizes = read_bytes(path("sizes.csv")).split('\n');
        QVERIFY2(sizes.size() > keep + 2, qPrintable(QString::number(sizes.size())));
        qint64 limit = sizes[keep + 1].size() / 2;
        for (int i = 0; i <= keep; ++i)
            limit += sizes[i].size() + 1;
        const QString file = path("limited.csv");
        const int before = requests();
        Child child;
        QVERIFY(child.start(with(file), dir.path(), 1, rlim_t(limit)));
        QCOMPARE(child.wait(30000), 1);
        QCOMPARE(child.err(), "Cannot write " + file + ": File too large\n");
        const QByteArray kept = read_bytes(file);
        QVERIFY(kept.endsWith('\n'));
        QCOMPARE(kept.split('\n').size(), keep + 2);
        const QList<QStringList> rows = parse_csv(QString::fromUtf8(kept));
        for (const QStringList &row : rows)
            QCOMPARE(row.size(), rows.first().size());
        // A watch and a batch stop there (the batch after its row in flight); a read ends as it
        // would have.
        const int sent = requests() - before;
        if (args.first() == "read")
            QCOMPARE(sent, before);
        else
            QVERIFY2(sent < before, qPrintable(QString("%1 of %2").arg(sent).arg(before)));
    }

    // A report that cannot grow (a full disk; here a file size limit) keeps whole records
    // only, and no row starts after the one whose record could not be written.
    void report_record_whole_or_absent() {
        config();
        QByteArray plan = "tag,port,type,min,max\n";
        for (int i = 1; i <= 4; ++i)
            plan += QString("R%1,%2,TC J,%1,100\n").arg(i).arg(port_for("transmitter")).toUtf8();
        write_file(path("plan.csv"), plan);
        // The rows one after another, in plan order. The file size limit holds for the
        // history too: both runs record in one that cannot be opened (its folder is a file),
        // so that their rows say the same.
        const QStringList in_turn{"--jobs", "1", "--history",
                                  "sqlite:" + path("plan.csv") + "/history.sqlite"};
        // The sizes of a report's header and records, from a batch that could write them.
        QCOMPARE(
            cli(QStringList{"batch", path("plan.csv"), "--report", path("sizes.csv")} + in_turn)
                .exit,
            1);
        const QList<QByteArray> lines = [&] {
            QFile f(path("sizes.csv"));
            return f.open(QIODevice::ReadOnly) ? f.readAll().split('\n') : QList<QByteArray>();
        }();
        QCOMPARE(lines.size(), 6);
        const int limit = lines[0].size() + lines[1].size() + 2 + lines[2].size() / 2;
        QList<int> before;
        for (const auto &s : slaves)
            before << s->requests().size();
        const Run limited =
            run_program("prlimit",
                        QStringList{QString("--fsize=%1").arg(limit), KORVEL_CLI, "batch",
                                    path("plan.csv"), "--report", path("report.csv"), "--lang",
                                    "en", "--config", path("config.json")} +
                            in_turn,
                        dir.path());
        QCOMPARE(limited.exit, 1);
        QVERIFY2(limited.err.endsWith("Cannot write the report " + path("report.csv") + "\n"),
                 qPrintable(limited.err));
        const QByteArray kept = [&] {
            QFile f(path("report.csv"));
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        QVERIFY(kept.endsWith('\n'));
        const QList<QStringList> records = parse_csv(QString::fromUtf8(kept));
        QCOMPARE(records.size(), 2);
        QCOMPARE(records[1].size(), 23);
        QCOMPARE(records[1][0], QString("R1"));
        // R2 ran (its record is what did not fit), and nothing after it.
        for (int i = 0; i < 4; ++i)
            QCOMPARE(slaves[size_t(i)]->requests().size() - before[i], i < 2 ? 11 : 0);
        // Resumed with room, the report is whole again.
        const Run r = cli(QStringList{"batch", path("plan.csv"), "--report", path("report.csv"),
                                      "--resume", "--jobs", "1"},
                          "en");
        QCOMPARE(r.exit, 0);
        QCOMPARE(rows_of(path("report.csv")), (QStringList{"R1", "R2", "R3", "R4"}));
    }

    // A plan that cannot be used is refused whole, before anything is sent, with its place.
    void plan_refused_data() {
        QTest::addColumn<QByteArray>("plan");
        QTest::addColumn<QString>("err"); // after "plan.csv:"
        const QByteArray head = "tag,port,type,min,max\n";
        QTest::newRow("quote not closed") << head + "A,{port},TC K,1,2\nB,\"{port},TC K,1,2\n"
                                          << "3:3: aspas sem fechamento";
        QTest::newRow("text after a closing quote") << head + "A,\"x\"y,TC K,1,2\n"
                                                    << "2:6: texto depois das aspas de fechamento";
        QTest::newRow("quote inside a field") << head + "A,x\"y,TC K,1,2\n"
                                              << "2:4: aspas no meio de um campo sem aspas";
        QTest::newRow("too few fields") << head + "A,{port},TC K,1\n"
                                        << "2:{col}: 4 campos, o cabecalho tem 5";
        QTest::newRow("unknown column")
            << QByteArray("tag,port,type,min,max,colour\n") << "1:23: coluna desconhecida: colour";
        QTest::newRow("column missing")
            << QByteArray("tag,port,type,min\nA,x,TC K,1\n") << "1:1: falta a coluna max";
        QTest::newRow("column twice")
            << QByteArray("tag,port,type,min,max,port\n") << "1:23: coluna repetida: port";
        QTest::newRow("no rows") << head << "2:1: o plano nao tem nenhuma linha de transmissor";
        QTest::newRow("tag twice") << head + "A,{port},TC K,1,2\n\nA,{port},TC K,1,2\n"
                                   << "4:1: etiqueta repetida (ja na linha 2)";
        // One transmitter, two rows: both would be done, and the first row's as-left record would
        // not be what the transmitter holds.
        QTest::newRow("one transmitter twice")
            << head + "A,{port},TC K,1,2\nB,{port},TC J,3,4\n"
            << "3:3: o mesmo transmissor da linha 2 (porta {canonical}, endereco 1)";
        QTest::newRow("one transmitter under two names, its address spelled out once")
            << QByteArray("tag,port,id,type,min,max\nA,{port},,TC K,1,2\nB,{port},2,TC K,1,2\n"
                          "C,{link},1,TC K,1,2\n")
            << "4:3: o mesmo transmissor da linha 2 (porta {canonical}, endereco 1)";
        QTest::newRow("empty port") << head + "A,,TC K,1,2\n"
                                    << "2:3: campo vazio";
        QTest::newRow("unknown type") << head + "A,{port},TC Z,1,2\n"
                                      << "2:{type}: tipo de sensor desconhecido: TC Z";
        QTest::newRow("not a number") << head + "A,{port},TC K,1,x\n"
                                      << "2:{max}: nao e um numero: x";
        QTest::newRow("range not accepted")
            << head + "A,{port},TC K,1,2\nB,{other},TC K,-3276.9,2\n"
            << "3:{min}: " + range_refusal("pt", "min", -3276.9);
        QTest::newRow("bad rate") << QByteArray(
                                         "tag,port,baud,type,min,max\nA,{port},fast,TC K,1,2\n")
                                  << "2:{baud}: " + cli_text("pt", "plan_baud",
                                                             {"fast", offered_rates_text()});
        QTest::newRow("rate not offered")
            << QByteArray("tag,port,baud,type,min,max\nA,{port},9601,TC K,1,2\n")
            << "2:{baud}: " + cli_text("pt", "plan_baud", {"9601", offered_rates_text()});
        // A thousands separator or a decimal mark: either reading could write what the
        // operator did not choose.
        QTest::newRow("grouped thousands, ; plan")
            << QByteArray("tag;port;type;min;max\nA;{port};TC K;0;1.372\n")
            << "2:{max}: numero ambiguo: 1.372 (este plano usa \",\" como marca decimal e nenhum "
               "separador de milhar)";
        QTest::newRow("decimal point, ; plan")
            << QByteArray("tag;port;type;min;max\nA;{port};TC K;0;100.5\n")
            << "2:{max}: numero ambiguo: 100.5 (este plano usa \",\" como marca decimal e nenhum "
               "separador de milhar)";
        QTest::newRow("grouped thousands, , plan")
            << head + "A,{port},TC K,0,\"1,372\"\n"
            << "2:{max}: numero ambiguo: 1,372 (este plano usa \".\" como marca decimal e nenhum "
               "separador de milhar)";
        QTest::newRow("rows after blank ones are read")
            << head + "A,{port},TC K,1,2\n,,,,\n,,,,\nB,{other},TC K,1,2000\n"
            << "5:{max}: " + range_refusal("pt", "max", 2000);
        QTest::newRow("bad address")
            << QByteArray("tag,port,id,type,min,max\nA,{port},0,TC K,1,2\n")
            << "2:{baud}: " + cli_text("pt", "plan_id", {"0"});
        // Windows-1252 leaves five bytes undefined.
        QTest::newRow("neither UTF-8 nor Windows-1252")
            << head + "A,{port},TC \x81,1,2\n"
            << "2:{bad}: texto que nao e UTF-8 nem Windows-1252";
        QTest::newRow("Windows-1252, a name it does not list")
            << head + "A,{port},TC \xff,1,2\n"
            << QString::fromUtf8("2:{type}: tipo de sensor desconhecido: TC \xc3\xbf");
    }
    void plan_refused() {
        QFETCH(QByteArray, plan);
        QFETCH(QString, err);
        config();
        const QString port = port_for("transmitter");
        const QString link = path("port-link");
        QVERIFY(QFile::link(port, link));
        // Another port, named with as many characters.
        QString other = port;
        other.back() = other.back() == 'x' ? 'y' : 'x';
        plan.replace("{port}", port.toUtf8())
            .replace("{link}", link.toUtf8())
            .replace("{other}", other.toUtf8());
        // The port's one name, whichever name the row gave.
        err.replace("{canonical}", QFileInfo(port).canonicalFilePath());
        // Columns after the port move with its length.
        const int after = 3 + port.size() + 1;
        err.replace("{col}", QString::number(after + 5));
        err.replace("{type}", QString::number(after));
        err.replace("{baud}", QString::number(after));
        err.replace("{max}", QString::number(after + 7));
        err.replace("{min}", QString::number(after + 5));
        err.replace("{bad}", QString::number(after + 3));
        write_file(path("plan.csv"), plan);
        const Run r = cli({"batch", path("plan.csv"), "--report", path("report.csv")});
        const Run expected{2, "", path("plan.csv") + ":" + err + "\n"};
        QCOMPARE(r, expected);
        QVERIFY(!QFile::exists(path("report.csv")));
        QCOMPARE(slaves.front()->requests().size(), 0);
    }

    void batch_usage() {
        config();
        // The port "x" does not exist and need not: each of these refusals comes before a port is
        // opened.
        write_file(path("plan.csv"), "tag,port,type,min,max\nA,x,TC K,1,2\n");
        write_file(path("report.csv"), "anything\n");
        Run r = cli({"batch", path("plan.csv"), "--report", path("report.csv")}, "en");
        QCOMPARE(r.exit, 2);
        QCOMPARE(r.err, "The report " + path("report.csv") +
                            " exists: use --resume to continue it, or another file\n");
        // The existing file is left as it was, whatever it holds.
        QCOMPARE(read_file(path("report.csv")), QString("anything\n"));
        r = cli({"batch", path("plan.csv"), "--report", path("report.csv"), "--resume"}, "en");
        QCOMPARE(r.exit, 2);
        QCOMPARE(r.err, path("report.csv") + ": line 1: not a report of this program\n");
        r = cli({"batch", path("plan.csv"), "--resume"}, "en");
        QCOMPARE(r.exit, 2);
        QCOMPARE(r.err, QString("--resume needs --report\n"));
        r = cli({"batch"}, "en");
        QCOMPARE(r.exit, 2);
        r = cli({"batch", path("none.csv")}, "en");
        QCOMPARE(r.exit, 2);
        QCOMPARE(r.err, "Cannot read " + path("none.csv") + "\n");
    }

    // Stopped part way (Ctrl-C, then a hard kill), the report keeps every row finished; a
    // resumed run does only the others, and the report ends with each row done once.
    void batch_interrupted_and_resumed_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("Ctrl-C") << int(SIGINT);
        QTest::newRow("killed") << int(SIGKILL);
    }
    void batch_interrupted_and_resumed() {
        QFETCH(int, signal);
        config();
        // A transmitter a row, one after another in plan order.
        QByteArray plan = "tag,port,type,min,max\n";
        const int rows = 10;
        for (int i = 1; i <= rows; ++i)
            plan += QString("R%1,%2,TC J,%3,100\n")
                        .arg(i, 2, 10, QChar('0'))
                        .arg(port_for("transmitter"))
                        .arg(i)
                        .toUtf8();
        write_file(path("plan.csv"), plan);
        const QString report = path("report.csv");
        const auto writes = [&] {
            QList<QStringList> all;
            for (const auto &s : slaves)
                all << writes_of(*s);
            return all;
        };
        QProcess p;
        p.start(KORVEL_CLI, {"batch", path("plan.csv"), "--report", report, "--jobs", "1",
                             "--config", path("config.json"), "--lang", "en"});
        QVERIFY(QTest::qWaitFor([&] { return rows_of(report).size() >= 2; }, 20000));
        ::kill(pid_t(p.processId()), signal);
        QVERIFY(p.waitForFinished(10000));
        const QStringList first = rows_of(report);
        if (signal == SIGINT) {
            QCOMPARE(p.exitStatus(), QProcess::NormalExit);
            QCOMPARE(p.exitCode(), 130);
            QCOMPARE(QString::fromUtf8(p.readAllStandardError()), QString("Interrupted\n"));
        } else {
            // As if the kill had come in the middle of writing a record.
            QFile f(report);
            QVERIFY(f.open(QIODevice::Append));
            f.write("R99,/dev/x,96");
        }
        QVERIFY2(first.size() < rows, "the batch ended before it was stopped");
        for (int i = 0; i < first.size(); ++i)
            QCOMPARE(first[i], QString("R%1").arg(i + 1, 2, 10, QChar('0')));
        const QList<QStringList> before = writes();
        // Whatever it was doing when stopped, it wrote its rows in order: the rows done their
        // three writes, none after the row under way; that one all three or none, unless killed.
        for (int i = 0; i < rows; ++i) {
            const int n = before[i].size();
            if (i < first.size())
                QCOMPARE(n, 3);
            else if (i > first.size())
                QCOMPARE(n, 0);
            else
                QVERIFY2(signal == SIGKILL ? n <= 3 : n == 0 || n == 3,
                         qPrintable(before[i].join(' ')));
        }

        const Run r =
            cli({"batch", path("plan.csv"), "--report", report, "--resume", "--jobs", "1"}, "en");
        QCOMPARE(r.exit, 0);
        QCOMPARE(r.out.count("already done, skipped"), first.size());
        QVERIFY(r.out.endsWith(
            QString("%1 done, 0 failed, %2 skipped\n").arg(rows - first.size()).arg(first.size())));
        // Only the rows not done went to their transmitters again, in their order.
        const QList<QStringList> after = writes();
        double last_start = 0;
        for (int i = 0; i < rows; ++i) {
            const QStringList resumed = after[i].mid(before[i].size());
            if (i < first.size()) {
                QCOMPARE(resumed, QStringList());
                continue;
            }
            QCOMPARE(resumed,
                     (QStringList{"16:0:2", QString("6:1:%1").arg(10 * (i + 1)), "6:2:1000"}));
            const double start = slaves[size_t(i)]->requests().last().start;
            QVERIFY(start > last_start);
            last_start = start;
        }
        const QList<QStringList> all = parse_csv(read_file(report));
        QCOMPARE(all.size(), rows + 1);
        for (int i = 1; i <= rows; ++i) {
            QCOMPARE(all[i][0], QString("R%1").arg(i, 2, 10, QChar('0')));
            QCOMPARE(all[i][4], QString("done"));
        }
    }

    // Without --config the tool reads the configuration the window reads: config.json beside
    // the executable; a named file that cannot be used is refused.
    void configuration_file() {
        const QString bin = path("bin");
        QVERIFY(QDir().mkpath(bin));
        QVERIFY(QFile::copy(KORVEL_CLI, bin + "/korvel-cli"));
        Json j = Json::parse(TRANSMITTER_JSON);
        j["sensor_types"] = Json::parse(R"({"Thermocouple K": 3})");
        write_file(bin + "/config.json", QByteArray::fromStdString(j.dump()));
        const QString port = port_for("transmitter");
        Run r =
            run_program(bin + "/korvel-cli", {"read", "--port", port, "--lang", "en"}, dir.path());
        QCOMPARE(r.exit, 0);
        QVERIFY2(r.out.startsWith("Sensor type: Thermocouple K\n"), qPrintable(r.out));

        r = run({"read", "--port", port, "--config", path("absent.json"), "--lang", "en"});
        QCOMPARE(r.exit, 2);
        QCOMPARE(r.err,
                 "Unusable configuration (" + path("absent.json") + "): the file does not exist\n");
        write_file(path("broken.json"), "{\"timeout\": 0.2,\n \"registers\": {]\n}");
        r = run({"read", "--port", port, "--config", path("broken.json"), "--lang", "en"});
        QCOMPARE(r.exit, 2);
        QCOMPARE(r.err, "Unusable configuration (" + path("broken.json") +
                            "): JSON syntax error (line 2, column 16)\n");
        // The one read's four exchanges; the refused runs sent nothing.
        QCOMPARE(slaves.front()->requests().size(), 4);
    }

    // --lang, else the system's language when it is one of the three, else Portuguese.
    void language_data() {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("first");
        QTest::newRow("en_US") << "en_US.UTF-8"
                               << "Usage: korvel-cli [options] COMMAND";
        QTest::newRow("es_ES") << "es_ES.UTF-8"
                               << "Uso: korvel-cli [opciones] COMANDO";
        // German is not among the three languages and C names none, so both fall back to
        // Portuguese.
        QTest::newRow("de_DE") << "de_DE.UTF-8"
                               << "Uso: korvel-cli [opcoes] COMANDO";
        QTest::newRow("C") << "C"
                           << "Uso: korvel-cli [opcoes] COMANDO";
    }
    void language() {
        QFETCH(QString, lang);
        QFETCH(QString, first);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // These variables take precedence over LANG; left in place, the settings of the machine
        // running the tests would decide the result.
        for (const char *v : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"})
            env.remove(v);
        env.insert("LANG", lang);
        const Run r = run({"--help"}, env);
        QCOMPARE(r.exit, 0);
        QVERIFY2(r.out.contains(first), qPrintable(r.out));
        // The third line of the help is the usage line. --lang decides here whatever LANG says.
        QCOMPARE(run({"--help", "--lang", "en"}, env).out.section('\n', 2, 2),
                 QString("Usage: korvel-cli [options] COMMAND [command options]"));
    }

    void help_for_each_command() {
        for (const char *command : {"ports", "find", "read", "write", "watch", "batch"}) {
            const Run r = run({command, "--help", "--lang", "en"});
            QCOMPARE(r.exit, 0);
            QVERIFY2(r.out.startsWith(QString("Usage: korvel-cli ") + command), qPrintable(r.out));
        }
        // Every exit status is told in every language, SIGHUP's among them.
        for (const char *lang : {"pt", "en", "es"}) {
            const Run r = run({"--help", "--lang", lang});
            for (const char *status : {"129", "130", "143", "SIGHUP", "| head -1"})
                QVERIFY2(r.out.contains(status), qPrintable(lang + (" " + r.out)));
        }
        const Run none = run({"--lang", "en"});
        QCOMPARE(none.exit, 2);
        QVERIFY(none.err.startsWith("korvel-cli: the KORVEL transmitter"));
    }
};

// Makes a main with a QCoreApplication and no windows, so the tests run without a display; the
// generated code below is needed because the class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestCli)
#include "test_cli.moc"
