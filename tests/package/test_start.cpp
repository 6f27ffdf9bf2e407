// Where an installed program reads its configuration, and the window's --config option: taken
// out of the arguments as korvel-cli takes it, refused with korvel-cli's words when it names
// nothing, and followed by the real start-up (layout_probe) when it names a file.
#include "app/config.h"
#include "app/paths.h"
#include "app/startup.h"
#include "texts/catalogue.h"
#include "texts/failure_texts.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <vector>

namespace {

// The file is closed on return, so its bytes are on disk before a program started next reads it. A
// failed check here leaves only this helper; the test is marked failed but its caller goes on.
void write_file(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), qint64(bytes.size()));
}

// argv as main receives it: its own copies, ended by a null pointer.
struct Argv {
    // The strings are all stored before any pointer is taken: a growing vector moves its strings,
    // and the text of a short one moves with it. For the same reason, store must not change
    // afterwards.
    explicit Argv(const QStringList &args) {
        for (const QString &a : args)
            store.push_back(a.toStdString());
        for (std::string &s : store)
            pointers.push_back(s.data());
        pointers.push_back(nullptr);
        argc = int(store.size());
    }
    // Reads up to argc as it stands now, so after take_start_options it shows the shortened list,
    // not the one given.
    QStringList left() const {
        QStringList out;
        for (int i = 0; i < argc; ++i)
            out << QString::fromLocal8Bit(pointers[size_t(i)]);
        return out;
    }
    std::vector<std::string> store;
    std::vector<char *> pointers;
    int argc = 0;
};

// A status of -1 stands for a program that timed out or was ended by a signal. The tests expect 0
// or 2, so either case fails them.
struct Run {
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// Keeps the inherited environment, but draws offscreen and fixes the language variables, so the
// result depends on `lang` and not on the settings of the machine running the test. On a timeout
// the output is dropped and the streams stay empty.
Run run(const QString &program, const QStringList &args, const QString &lang = "en") {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("LANGUAGE", lang);
    env.insert("LC_ALL", "C.UTF-8");
    p.setProcessEnvironment(env);
    p.start(program, args);
    Run r;
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

} // namespace

// Qt Test calls a slot once for each row of the slot named like it with _data. The first three
// tests call the start-up functions directly; the last two start real executables and judge them
// by exit status and output.
class TestStart : public QObject {
    Q_OBJECT

  private slots:
    // The file the program reads for the folder it was installed in: the system's package puts
    // it in /etc, where dpkg keeps the plant's edits; every other layout keeps its first-start
    // copy beside the executable, as before.
    void config_place_data() {
        QTest::addColumn<QString>("exe_dir");
        QTest::addColumn<QString>("shipped");
        QTest::addColumn<QString>("working");
        const QString share = "/opt/k/share/" APP_NAME;
        const QString etc = "/etc/" APP_NAME "/config.json";
        // In the system package's rows the shipped and the working file are the same path, so
        // there is nothing to copy at first start.
        QTest::newRow("system package") << "/usr/bin" << etc << etc;
        QTest::newRow("unmerged /bin") << "/bin" << etc << etc;
        QTest::newRow("unpacked into /usr/local") << "/usr/local/bin" << share + "/config.json"
                                                  << "/usr/local/bin/config.json";
        QTest::newRow("unpacked into a home") << "/home/op/.local/bin" << share + "/config.json"
                                              << "/home/op/.local/bin/config.json";
        // This row and the next guard against a partial match: /opt/usr/bin ends in /usr/bin and
        // /usr/bin/korvel begins with it, yet neither is the system package's folder.
        QTest::newRow("a folder named like it") << "/opt/usr/bin" << share + "/config.json"
                                                << "/opt/usr/bin/config.json";
        QTest::newRow("below it") << "/usr/bin/korvel" << share + "/config.json"
                                  << "/usr/bin/korvel/config.json";
    }
    void config_place() {
        QFETCH(QString, exe_dir);
        QFETCH(QString, shipped);
        QFETCH(QString, working);
        const std::string exe = exe_dir.toStdString();
        const std::string app = "/opt/k/share/" APP_NAME;
        // The directory found for the shipped file is also an input for the working path, so a
        // wrong answer from shipped_config_dir can fail both comparisons.
        const std::string from = join_path(shipped_config_dir(exe, app), "config.json");
        QCOMPARE(QString::fromStdString(from), shipped);
        QCOMPARE(QString::fromStdString(working_config_path(exe, shipped_config_dir(exe, app))),
                 working);
    }

    // Only --config and its file are taken; Qt's options and anything after "--" stay in order.
    void options_data() {
        QTest::addColumn<QStringList>("args");
        // A marker is needed because the empty string is a value of its own: "--config=" gives an
        // empty file name, which differs from no option at all.
        QTest::addColumn<QString>("config"); // "<none>": no --config
        QTest::addColumn<bool>("without_value");
        QTest::addColumn<QStringList>("left");
        const QString none = "<none>";
        QTest::newRow("nothing") << QStringList{"w"} << none << false << QStringList{"w"};
        QTest::newRow("two words")
            << QStringList{"w", "--config", "a.json"} << "a.json" << false << QStringList{"w"};
        QTest::newRow("with =") << QStringList{"w", "--config=/etc/x y.json"} << "/etc/x y.json"
                                << false << QStringList{"w"};
        QTest::newRow("empty with =")
            << QStringList{"w", "--config="} << "" << false << QStringList{"w"};
        QTest::newRow("among Qt's")
            << QStringList{"w", "-style", "Windows", "--config", "a.json", "-platform", "offscreen"}
            << "a.json" << false << QStringList{"w", "-style", "Windows", "-platform", "offscreen"};
        QTest::newRow("the last stands")
            << QStringList{"w", "--config", "a.json", "--config=b.json"} << "b.json" << false
            << QStringList{"w"};
        QTest::newRow("without a file")
            << QStringList{"w", "--config"} << none << true << QStringList{"w"};
        // The word after --config is its value whatever it looks like, so the second --config is a
        // file name here and not another option lacking one.
        QTest::newRow("a file after one without")
            << QStringList{"w", "--config", "--config"} << "--config" << false << QStringList{"w"};
        QTest::newRow("after --") << QStringList{"w", "--", "--config", "a.json"} << none << false
                                  << QStringList{"w", "--", "--config", "a.json"};
        // The option's name must match whole; a longer word that begins with it stays, together
        // with the word behind it.
        QTest::newRow("a name like it") << QStringList{"w", "--configs", "a.json"} << none << false
                                        << QStringList{"w", "--configs", "a.json"};
    }
    void options() {
        QFETCH(QStringList, args);
        QFETCH(QString, config);
        QFETCH(bool, without_value);
        QFETCH(QStringList, left);
        Argv argv(args);
        const StartOptions o = take_start_options(argv.argc, argv.pointers.data());
        QCOMPARE(o.config ? QString::fromStdString(*o.config) : QString("<none>"), config);
        QCOMPARE(o.config_without_value, without_value);
        QCOMPARE(argv.left(), left);
        // The shortened list must still end in a null pointer, as main's does. For "w --config
        // a.json" argc drops from 3 to 1, so slot 1, which held "--config", must now be null.
        QCOMPARE(argv.pointers[size_t(argv.argc)], nullptr);
    }

    // Refused, in each language, only where the window could show nothing of the file: a file
    // that is there but unusable is for its message bar, as its own file is.
    void refusal_data() {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("given"); // "missing value", "absent", "file", "folder", "broken"
        // Three languages by five cases make 15 rows, named like "pt, absent".
        for (const char *lang : {"pt", "en", "es"})
            for (const char *given : {"missing value", "absent", "file", "folder", "broken"})
                QTest::addRow("%s, %s", lang, given) << lang << given;
    }
    void refusal() {
        QFETCH(QString, lang);
        QFETCH(QString, given);
        QTemporaryDir dir;
        StartOptions o;
        const QString path = dir.filePath("plant.json");
        if (given == "missing value")
            o.config_without_value = true;
        else
            o.config = path.toStdString();
        if (given == "file")
            write_file(path, R"({"port": "COM4"})");
        else if (given == "broken")
            write_file(path, "{");
        else if (given == "folder")
            QVERIFY(QDir().mkdir(path));
        // Stays empty for "file", "folder" and "broken", so for these three start_refusal must
        // return no text at all.
        QString expected;
        if (given == "missing value") {
            expected = fill(catalogue_text(lang, "missing_value"), "--config");
        } else if (given == "absent") {
            // Builds the reason from a load result marked as missing, without reading anything, so
            // the expected text follows the catalogue when its wording changes.
            ConfigLoad load;
            load.problem = ConfigProblem::missing;
            expected = fill_all(catalogue_text(lang, "config_unusable"),
                                {path, config_problem_reason(load, lang)});
        }
        QCOMPARE(start_refusal(o, lang), expected);
        // Comparing alone would not notice a placeholder left unfilled on both sides.
        if (!expected.isEmpty())
            QVERIFY(!expected.contains("{}"));
    }

    // The real window refuses on stderr with korvel-cli's status for bad usage, in the
    // terminal's language, before it opens anything.
    void window_refuses_data() {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("expected_key");
        QTest::newRow("en, no file") << "en" << QStringList{"--config"} << "missing_value";
        QTest::newRow("es, no file") << "es" << QStringList{"--config"} << "missing_value";
        QTest::newRow("en, absent")
            << "en" << QStringList{"--config", "absent.json"} << "config_unusable";
        QTest::newRow("pt, absent")
            << "pt" << QStringList{"--config=absent.json"} << "config_unusable";
        // A language other than the three in the catalogue's tests is answered in Portuguese;
        // `shown` below makes that switch for the expected text.
        QTest::newRow("another language: pt") << "de" << QStringList{"--config"} << "missing_value";
    }
    void window_refuses() {
        QFETCH(QString, lang);
        QFETCH(QStringList, args);
        QFETCH(QString, expected_key);
        QTemporaryDir dir;
        const QString absent = dir.filePath("absent.json");
        // Puts a full path inside a new, empty folder in place of the bare name, so the file is
        // sure to be absent wherever the test is run. Replacing within the word serves both
        // spellings, "absent.json" and "--config=absent.json".
        for (QString &a : args)
            a.replace("absent.json", absent);
        const QString shown = lang == "de" ? "pt" : lang;
        StartOptions o;
        if (expected_key == "missing_value")
            o.config_without_value = true;
        else
            o.config = absent.toStdString();
        // The expected text comes from start_refusal called in this process, whose wording
        // refusal() checks; here the point is that the real program prints it and ends with 2.
        const Run r = run(KORVEL_WINDOW_EXE, args, lang);
        QCOMPARE(r.status, 2);
        QCOMPARE(QString::fromLocal8Bit(r.err).trimmed(), start_refusal(o, shown));
        QVERIFY(r.out.isEmpty());
    }

    // Given a file, the window's start-up reads that one: its sensor types and rate, nothing
    // copied beside the program. Without it, the usual file (none beside the probe here).
    void window_reads_the_given_file() {
        QTemporaryDir dir;
        const QString plant = dir.filePath("plant.json");
        // Two sensor types and a rate of 19200 are what the probe must report back. The run
        // without a file expects 0 types, so a start that ignored the option would show.
        write_file(plant, R"({"baudrate": 19200, "sensor_types": {"Pt100": 0, "TC K": 3}})");
        const QString beside = QFileInfo(KORVEL_PROBE_EXE).dir().filePath("config.json");
        // A file already there would be read by the run without options and would make the checks
        // that nothing was copied fail for the wrong reason.
        QVERIFY2(!QFile::exists(beside), "a config.json lies beside layout_probe already");

        // Both spellings of the option, the second behind one of Qt's own, must lead to the same
        // file.
        for (const QStringList &args : {QStringList{"--config", plant},
                                        QStringList{"-style", "Windows", "--config=" + plant}}) {
            const Run r = run(KORVEL_PROBE_EXE, args);
            QCOMPARE(r.status, 0);
            const QJsonObject out = QJsonDocument::fromJson(r.out).object();
            QCOMPARE(out["config_read"].toString(), plant);
            QCOMPARE(out["types"].toInt(), 2);
            QCOMPARE(out["baud"].toString(), QString("19200"));
            QVERIFY(!QFile::exists(beside));
        }
        // Without the option the probe still names the path beside itself, though no file was
        // there before this run, and its list of types is empty.
        const Run plain = run(KORVEL_PROBE_EXE, {});
        QCOMPARE(plain.status, 0);
        const QJsonObject out = QJsonDocument::fromJson(plain.out).object();
        QCOMPARE(out["config_read"].toString(), QDir::toNativeSeparators(beside));
        QCOMPARE(out["types"].toInt(), 0);
    }
};

// The test itself needs no display: the windows are opened by the programs it starts, which run()
// sets to draw offscreen.
QTEST_GUILESS_MAIN(TestStart)
#include "test_start.moc"
