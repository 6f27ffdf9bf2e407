/*
 * Checks with Qt Test how a JSON configuration file is placed, found, read and converted, and how
 * refusals are worded. Table-driven tests come in pairs: a _data slot fills the rows and its
 * namesake runs once per row. File tests build a temporary folder, hand paths inside it to the
 * functions under test, then compare the returned result and what is left on disk. Conversion
 * tests parse a small Json value and check the value or the issue. The executable also starts
 * itself as a child to measure the pixel ratio, so main separates the two roles before any
 * application object exists.
 */
#include "app/config.h"
#include "app/paths.h"
#include "app/startup.h"
#include "texts/failure_texts.h"

#include <QApplication>
#include <QScreen>

#include <QDir>
#include <QtTest>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {
// The bytes go out unchanged, with no text-mode translation, so rows that hold CR LF, NUL or
// invalid UTF-8 reach the disk exactly as written. WriteOnly empties an existing file first. The
// QFile closes when the function returns, so the data is flushed before a caller reads the path.
// The returned std::string is the form the functions under test take, which lets the call be
// nested in theirs.
std::string write_file(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path.toStdString();
}

// What is wrong with a value, as both programs word it; empty when nothing is.
QString text_of(const std::optional<ConfigIssue> &issue) {
    return issue ? QString::fromStdString(config_issue_text(*issue)) : QString();
}

// Counterpart of write_file, also without text translation, so a comparison with the expected
// QByteArray is byte for byte.
QByteArray read_file(const QString &path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}
} // namespace

class TestConfig : public QObject {
    Q_OBJECT
  private slots:
    // Fractions given as JSON numbers are cut toward zero: 12.7 gives 12 and -1.5 gives -1, where
    // rounding down would give -2. Text is held to a stricter rule: spaces around the digits are
    // accepted, but "7.5" and "1e3" are refused although the same numbers without quotes would
    // pass.
    void whole_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<qlonglong>("value");
        QTest::addColumn<QString>("error");
        QTest::newRow("integer") << QByteArray("7") << true << 7LL << "";
        QTest::newRow("fraction cut") << QByteArray("12.7") << true << 12LL << "";
        QTest::newRow("negative fraction toward zero") << QByteArray("-1.5") << true << -1LL << "";
        QTest::newRow("decimal text") << QByteArray("\"3\"") << true << 3LL << "";
        QTest::newRow("text with spaces") << QByteArray("\" 42 \"") << true << 42LL << "";
        QTest::newRow("text not a number")
            << QByteArray("\"abc\"") << false << 0LL << "stopbits: \"abc\" is not a whole number";
        QTest::newRow("text with fraction")
            << QByteArray("\"7.5\"") << false << 0LL << "stopbits: \"7.5\" is not a whole number";
        QTest::newRow("exponent text")
            << QByteArray("\"1e3\"") << false << 0LL << "stopbits: \"1e3\" is not a whole number";
        QTest::newRow("boolean") << QByteArray("true") << false << 0LL
                                 << "stopbits: true is not a whole number";
        QTest::newRow("object") << QByteArray("{}") << false << 0LL
                                << "stopbits: an object is not a whole number";
        QTest::newRow("list") << QByteArray("[1]") << false << 0LL
                              << "stopbits: a list is not a whole number";
        // Both of these rows are numbers in JSON, yet neither fits a signed 64-bit integer, whose
        // largest value is 9223372036854775807. They must be refused with the number quoted in the
        // message, not wrapped round or clamped.
        QTest::newRow("too large")
            << QByteArray("1e300") << false << 0LL << "stopbits: 1e+300 is not a whole number";
        QTest::newRow("unsigned beyond") << QByteArray("18446744073709551615") << false << 0LL
                                         << "stopbits: 18446744073709551615 is not a whole number";
    }
    void whole() {
        QFETCH(QByteArray, json);
        QFETCH(bool, ok);
        QFETCH(qlonglong, value);
        QFETCH(QString, error);
        // The second argument is only the name put in front of the message, which is why the
        // expected errors begin with "stopbits: ".
        const auto r = to_whole(Json::parse(json.toStdString()), "stopbits");
        QCOMPARE(r.ok(), ok);
        // The value is read only on success, since a failed result has none to dereference. The 0
        // in the failing rows is a filler that is never compared.
        if (ok)
            QCOMPARE(static_cast<qlonglong>(*r.value), value);
        else
            QCOMPARE(text_of(r.error), error);
    }

    // Text with an exponent is accepted here, "1e1" giving 10, unlike in the whole-number
    // conversion. The words nan and inf and the hexadecimal 0x10 are refused even though strtod
    // would read all three, so a conversion that relied on strtod alone would fail these rows.
    void number_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<double>("value");
        QTest::newRow("integer") << QByteArray("10") << true << 10.0;
        QTest::newRow("fraction") << QByteArray("0.25") << true << 0.25;
        QTest::newRow("decimal text") << QByteArray("\"0.5\"") << true << 0.5;
        QTest::newRow("exponent text") << QByteArray("\"1e1\"") << true << 10.0;
        QTest::newRow("text abc") << QByteArray("\"abc\"") << false << 0.0;
        QTest::newRow("text nan") << QByteArray("\"nan\"") << false << 0.0;
        QTest::newRow("text inf") << QByteArray("\"inf\"") << false << 0.0;
        QTest::newRow("hex text") << QByteArray("\"0x10\"") << false << 0.0;
        QTest::newRow("boolean") << QByteArray("false") << false << 0.0;
    }
    // For a refused value only the member's name at the start of the message is checked; the full
    // wording of a not_number issue is pinned in issue_data.
    void number() {
        QFETCH(QByteArray, json);
        QFETCH(bool, ok);
        QFETCH(double, value);
        const auto r = to_number(Json::parse(json.toStdString()), "timeout");
        QCOMPARE(r.ok(), ok);
        if (ok)
            QCOMPARE(*r.value, value);
        else
            QVERIFY(text_of(r.error).startsWith("timeout: "));
    }

    // A whole number may stand where text is expected and becomes its decimal digits, so 9600 and
    // "9600" mean the same. A fraction or a boolean is refused instead of being turned into text.
    void text_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("value");
        QTest::newRow("string") << QByteArray("\"COM7\"") << true << "COM7";
        QTest::newRow("integer") << QByteArray("9600") << true << "9600";
        QTest::newRow("fraction") << QByteArray("9600.5") << false << "";
        QTest::newRow("boolean") << QByteArray("true") << false << "";
    }
    void text() {
        QFETCH(QByteArray, json);
        QFETCH(bool, ok);
        QFETCH(QString, value);
        const auto r = to_text(Json::parse(json.toStdString()), "baudrate");
        QCOMPARE(r.ok(), ok);
        if (ok)
            QCOMPARE(QString::fromStdString(*r.value), value);
    }

    // An explicit null and a missing member must behave alike: stopbits is present as null,
    // timeout and parity are not there at all, and each lookup yields the default passed in. The
    // results are dereferenced directly, so falling back to a default counts as success, not as an
    // issue.
    void defaults_when_absent_or_null() {
        const Json cfg = Json::parse(R"({"stopbits": null})");
        QCOMPARE(*whole_or(cfg, "stopbits", 1).value, 1LL);
        QCOMPARE(*number_or(cfg, "timeout", 0.5).value, 0.5);
        QCOMPARE(*text_or(cfg, "parity", "N").value, std::string("N"));
    }

    // An absent scale means 1.0, which leaves a value unchanged when it is multiplied or divided.
    // Zero parses as a number but is still refused, so scale_of adds a check of its own on top of
    // the number conversion. The text "0.1" is taken like the number 0.1.
    void scale_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<double>("value");
        QTest::newRow("absent") << QByteArray("{}") << true << 1.0;
        QTest::newRow("ten") << QByteArray(R"({"min_scale": 10})") << true << 10.0;
        QTest::newRow("text") << QByteArray(R"({"min_scale": "0.1"})") << true << 0.1;
        QTest::newRow("zero") << QByteArray(R"({"min_scale": 0})") << false << 0.0;
        QTest::newRow("abc") << QByteArray(R"({"min_scale": "abc"})") << false << 0.0;
    }
    void scale() {
        QFETCH(QByteArray, json);
        QFETCH(bool, ok);
        QFETCH(double, value);
        const auto r = scale_of(Json::parse(json.toStdString()), "min_scale");
        QCOMPARE(r.ok(), ok);
        if (ok)
            QCOMPARE(*r.value, value);
        else
            QVERIFY(text_of(r.error).startsWith("min_scale: "));
    }

    // What is wrong, as data the faces word: the fault, the member, its value described.
    void issue_data() {
        QTest::addColumn<QString>("conversion");
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("asked"); // the member looked up
        QTest::addColumn<QString>("key");   // the member the issue names
        QTest::addColumn<int>("fault");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("text");
        // Rows go through this helper so that the key is written once. The looked-up member and
        // the member named by the issue are normally the same; the last argument is given only
        // when they differ. ConfigFault travels as an int, so that the column needs no metatype
        // registration.
        const auto row = [](const char *name, const char *conversion, const char *json,
                            const char *key, ConfigFault fault, const char *value, const char *text,
                            const char *asked = nullptr) {
            QTest::newRow(name) << conversion << QByteArray(json) << (asked ? asked : key) << key
                                << int(fault) << value << text;
        };
        row("not whole", "whole", R"({"stopbits": "abc"})", "stopbits", ConfigFault::not_whole,
            "\"abc\"", "stopbits: \"abc\" is not a whole number");
        row("not a number", "number", R"({"timeout": [1]})", "timeout", ConfigFault::not_number,
            "a list", "timeout: a list is not a number");
        row("not a text", "text", R"({"baudrate": true})", "baudrate", ConfigFault::not_text,
            "true", "baudrate: true is not a text");
        row("not an object", "object", R"({"sensor_types": 5})", "sensor_types",
            ConfigFault::not_object, "5", "sensor_types: 5 is not an object");
        // The issue keeps the value as the file wrote it, quotes included, while the sentence
        // shows plain 0. The next row does the same with 0.0, so the text for this fault does not
        // come from the stored value.
        row("scale 0 as text", "scale", R"({"min_scale": "0"})", "min_scale",
            ConfigFault::zero_scale, "\"0\"", "min_scale: 0 is not a usable scale");
        row("scale 0.0", "scale", R"({"max_scale": 0.0})", "max_scale", ConfigFault::zero_scale,
            "0.0", "max_scale: 0 is not a usable scale");
        row("not an address", "address", R"({"registers": {"y": 70000}})", "y",
            ConfigFault::not_address, "70000", "y: 70000 is not a register address (0 to 65535)");
        // A null address carries no described value, and its sentence has a different shape, with
        // the key at the end instead of in front. A missing member gives the same sentence, as
        // reg_data shows.
        row("no address", "address", R"({"registers": {"y": null}})", "y", ConfigFault::no_address,
            "", "Endereco nao definido em config.json: y");
        // Looking up y fails one level higher, because registers itself is a text. The issue must
        // blame registers, the member that has to be corrected, and not y, which is why this row
        // passes a separate looked-up name.
        row("registers no object", "address", R"({"registers": "x"})", "registers",
            ConfigFault::not_object, "\"x\"", "registers: \"x\" is not an object", "y");
    }
    void issue() {
        QFETCH(QString, conversion);
        QFETCH(QByteArray, json);
        QFETCH(QString, asked);
        QFETCH(QString, key);
        QFETCH(int, fault);
        QFETCH(QString, value);
        QFETCH(QString, text);
        const Json cfg = Json::parse(json.toStdString());
        const std::string k = asked.toStdString();
        std::optional<ConfigIssue> found;
        // The conversion column picks the function under test. The defaults passed here never show
        // up in a result, as each row supplies a present value that is refused. The last branch
        // takes every other name, so a misspelt conversion in a new row would silently run
        // register_address.
        if (conversion == "whole")
            found = whole_or(cfg, k, 1).error;
        else if (conversion == "number")
            found = number_or(cfg, k, 1).error;
        else if (conversion == "text")
            found = text_or(cfg, k, "").error;
        else if (conversion == "object")
            found = object_or_empty(cfg, k).error;
        else if (conversion == "scale")
            found = scale_of(cfg, k).error;
        else
            found = register_address(cfg, k).error;
        // Has to come before the comparisons below: QVERIFY leaves the function on failure, so the
        // optional is not dereferenced while empty.
        QVERIFY(found);
        QCOMPARE(int(found->fault), fault);
        QCOMPARE(QString::fromStdString(found->key), key);
        QCOMPARE(QString::fromStdString(found->value), value);
        QCOMPARE(text_of(found), text);
    }

    // Which files are taken and which give way to the fallback object.
    void parse_data() {
        // Only a file that consists of exactly one JSON object, with optional white space round
        // it, is taken. A list or a number is valid JSON but still gives way to the fallback, as
        // does any text that follows the object.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("ok");
        QTest::newRow("object") << QByteArray(R"({"port": "COM7"})") << true;
        QTest::newRow("empty object") << QByteArray("{}") << true;
        QTest::newRow("trailing white space") << QByteArray("{}\n\t \r\n") << true;
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF{}") << false;
        QTest::newRow("syntax error") << QByteArray(R"({"port": })") << false;
        QTest::newRow("text after the value") << QByteArray("{} x") << false;
        QTest::newRow("second value") << QByteArray("{}{}") << false;
        // The length is passed explicitly because QByteArray built from a plain literal stops at
        // the first NUL. Without the 10 this row would hold just "{}" and be accepted; the 9 in
        // the next row does the same work.
        QTest::newRow("NUL after the value") << QByteArray("{}\0garbage", 10) << false;
        QTest::newRow("NUL inside") << QByteArray("{\"a\":\0 1}", 9) << false;
        QTest::newRow("not UTF-8") << QByteArray("{\"port\": \"\xFF\xFE\"}") << false;
        QTest::newRow("top-level list") << QByteArray("[1, 2]") << false;
        QTest::newRow("top-level number") << QByteArray("3") << false;
        QTest::newRow("empty file") << QByteArray("") << false;
        // The refusal must come back as an ordinary failed result. A reader that called itself
        // once per bracket could run out of stack on 100000 of them and take the whole test
        // program down.
        QTest::newRow("deep nesting") << QByteArray(100000, '[') << false;
    }
    void parse() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, ok);
        QCOMPARE(parse_config(bytes.toStdString()).ok(), ok);
    }

    // Why a text is not used, and where, as the operator will be told.
    void report_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("problem");
        QTest::addColumn<QString>("detail");
        // An empty detail means that no position is reported. That applies to texts that are used,
        // to a byte-order mark and to a top level that is not an object, where a line and column
        // would not help to find anything.
        const auto row = [](const char *name, const QByteArray &bytes, ConfigProblem problem,
                            const char *detail = "") {
            QTest::newRow(name) << bytes << int(problem) << QString(detail);
        };
        row("used", R"({"port": "COM9"})", ConfigProblem::none);
        row("accents and emoji", "{\"n\": \"\xC3\x81rea \xE2\x82\xAC \xF0\x9F\x98\x80\"}",
            ConfigProblem::none);
        row("byte-order mark", "\xEF\xBB\xBF{}", ConfigProblem::bom);
        row("NUL", QByteArray("{\"a\":\0 1}", 9), ConfigProblem::nul_byte, "line 1, column 6");
        row("NUL after the value", QByteArray("{\n}\0", 4), ConfigProblem::nul_byte,
            "line 2, column 2");
        // The seven characters {"a": " stand before the bad byte, hence column 8. The following
        // rows share this prefix and differ only in the kind of invalid sequence; each is reported
        // at the first byte of the sequence, not at the byte that proves it wrong.
        row("byte FF", "{\"a\": \"\xFF\"}", ConfigProblem::not_utf8, "line 1, column 8");
        row("lone continuation byte", "{\"a\": \"\x80\"}", ConfigProblem::not_utf8,
            "line 1, column 8");
        row("overlong slash", "{\"a\": \"\xC0\xAF\"}", ConfigProblem::not_utf8, "line 1, column 8");
        row("overlong three bytes", "{\"a\": \"\xE0\x80\xAF\"}", ConfigProblem::not_utf8,
            "line 1, column 8");
        row("surrogate", "{\"a\": \"\xED\xA0\x80\"}", ConfigProblem::not_utf8, "line 1, column 8");
        row("beyond U+10FFFF", "{\"a\": \"\xF4\x90\x80\x80\"}", ConfigProblem::not_utf8,
            "line 1, column 8");
        row("cut short at the end", "{}\n\xE2\x82", ConfigProblem::not_utf8, "line 2, column 1");
        row("Latin-1 outside a string", "{\"a\": 1}\xE9", ConfigProblem::not_utf8,
            "line 1, column 9");
        // Á takes two bytes and € three, but each counts as one column. The byte FF is therefore
        // the 21st character although it is the 24th byte of the line, and a count of bytes would
        // send the operator three columns too far.
        row("columns count characters", "{\"\xC3\x81rea\": \"\xE2\x82\xAC\", \"b\": \"\xFF\"}",
            ConfigProblem::not_utf8, "line 1, column 21");
        // The outer object counts as the first level, so 63 lists inside it make 64, the deepest
        // text that is accepted.
        row("64 levels", "{\"a\":" + QByteArray(63, '[') + QByteArray(63, ']') + "}",
            ConfigProblem::none);
        // One list more is refused at the bracket that opens level 65: five characters for {"a":
        // and then the 64th bracket give column 69.
        row("65 levels", "{\"a\":" + QByteArray(64, '[') + QByteArray(64, ']') + "}",
            ConfigProblem::too_deep, "line 1, column 69");
        // Depth must be counted on structure alone. These 100 brackets are characters of a string
        // and would pass the limit of 64 if the count ignored quotes.
        row("brackets in a text do not nest", "{\"a\": \"" + QByteArray(100, '[') + "\"}",
            ConfigProblem::none);
        row("value missing", R"({"port": })", ConfigProblem::syntax, "line 1, column 10");
        row("comma missing", "{\n  \"a\": 1\n  \"b\": 2}", ConfigProblem::syntax,
            "line 3, column 5");
        row("comma missing, CR LF", "{\r\n  \"a\": 1\r\n  \"b\": 2}", ConfigProblem::syntax,
            "line 3, column 5");
        // Syntax positions count characters as well: the closing quote of "b" is the 12th
        // character, while the two accented letters would make it the 14th byte.
        row("comma missing after accents", "{\"\xC3\x81\xC3\x81\": 1 \"b\": 2}",
            ConfigProblem::syntax, "line 1, column 12");
        row("trailing comma", "{\"a\": 1,}", ConfigProblem::syntax, "line 1, column 9");
        row("text after the value", "{} x", ConfigProblem::syntax, "line 1, column 4");
        row("cut short", "{\n\"a\":", ConfigProblem::syntax, "line 2, column 5");
        row("empty file", "", ConfigProblem::syntax, "line 1, column 1");
        row("line break in a text", "{\"a\": \"x\ny\"}", ConfigProblem::syntax, "line 1, column 9");
        row("lone surrogate escape", R"({"a": "\ud800"})", ConfigProblem::syntax,
            "line 1, column 14");
        row("top-level list", "[1, 2]", ConfigProblem::not_object);
        row("top-level text", "\"COM3\"", ConfigProblem::not_object);
    }
    void report() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, problem);
        QFETCH(QString, detail);
        QTemporaryDir dir;
        const std::string path = write_file(dir.filePath("config.json"), bytes);
        // load_config_report gives back the reason, the position, the path it was asked for and a
        // configuration that can be used in either case. The path is compared too, so that a
        // message can name the file really read.
        const ConfigLoad load = load_config_report(path);
        QCOMPARE(int(load.problem), problem);
        QCOMPARE(QString::fromStdString(load.detail), detail);
        QCOMPARE(QString::fromStdString(load.path), QString::fromStdString(path));
        // Line and column are 0 when there is no position, which cannot be mistaken for a real one
        // because counting starts at 1. Otherwise the numbers and the ready-made detail text must
        // agree.
        if (detail.isEmpty()) {
            QCOMPARE(load.line, 0);
            QCOMPARE(load.column, 0);
        } else {
            QCOMPARE(QString("line %1, column %2").arg(load.line).arg(load.column), detail);
        }
        // One reader: the silent loader and the text parser say the same.
        const bool used = ConfigProblem(problem) == ConfigProblem::none;
        // This works in both directions: a refused file gives exactly the fallback object, and a
        // used one gives something else. A new row marked as used must therefore not contain the
        // fallback object itself, or this comparison fails.
        QCOMPARE(load.config == fallback_config(), !used);
        QCOMPARE(load_config_from(path), load.config);
        const auto parsed = parse_config(bytes.toStdString());
        QCOMPARE(parsed.ok(), used);
        // The error of a parsed text is present only after a failure, so it is looked at only
        // then.
        if (!used) {
            QCOMPARE(int(parsed.error->problem), problem);
            QCOMPARE(QString::fromStdString(parsed.error->detail), detail);
        }
    }

    // The reasons that belong to the file rather than to its text.
    void report_file_data() {
        // These faults are found before any text is parsed, so no position goes with them. The
        // limit is inclusive: 1048576 bytes are accepted and 1048577 are not. A link to nothing is
        // unreadable and not missing, because something does exist under that name.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("problem");
        QTest::newRow("missing") << "missing" << int(ConfigProblem::missing);
        QTest::newRow("folder") << "folder" << int(ConfigProblem::not_regular);
        QTest::newRow("1 MiB") << "1 MiB" << int(ConfigProblem::none);
        QTest::newRow("1 MiB and a byte") << "1 MiB + 1" << int(ConfigProblem::too_large);
#ifndef _WIN32
        QTest::newRow("link to nothing") << "dangling link" << int(ConfigProblem::unreadable);
        QTest::newRow("link to itself") << "link loop" << int(ConfigProblem::unreadable);
        QTest::newRow("no permission") << "no permission" << int(ConfigProblem::unreadable);
        QTest::newRow("link to a file") << "link" << int(ConfigProblem::none);
#endif
    }
    void report_file() {
        QFETCH(QString, kind);
        QFETCH(int, problem);
        QTemporaryDir dir;
        const QString path = dir.filePath("config.json");
        const QByteArray object = R"({"port": "COM9"})";
        // The 16-byte object is padded with 1048560 spaces to exactly 1048576 bytes. White space
        // after the value is allowed, so the size is the only thing that can decide these two
        // rows.
        const QByteArray mib = object + QByteArray((1 << 20) - object.size(), ' ');
        if (kind == "folder")
            QVERIFY(QDir().mkdir(path));
        else if (kind == "1 MiB")
            write_file(path, mib);
        else if (kind == "1 MiB + 1")
            write_file(path, mib + " ");
#ifndef _WIN32
        else if (kind == "dangling link")
            QCOMPARE(symlink("absent.json", path.toUtf8().constData()), 0);
        else if (kind == "link loop")
            QCOMPARE(symlink("config.json", path.toUtf8().constData()), 0);
        else if (kind == "link")
            QCOMPARE(symlink(write_file(dir.filePath("real.json"), object).c_str(),
                             path.toUtf8().constData()),
                     0);
        else if (kind == "no permission") {
            // Permission bits do not stop root from reading, so under root the file would load and
            // the row would fail for a reason that has nothing to do with the loader.
            if (geteuid() == 0)
                QSKIP("root reads any file");
            write_file(path, object);
            QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
        }
#endif
        // For the "missing" row no branch above applies and nothing is created, so the path names
        // a file that does not exist.
        const ConfigLoad load = load_config_report(path.toStdString());
        QCOMPARE(int(load.problem), problem);
        QVERIFY(load.detail.empty());
        if (ConfigProblem(problem) == ConfigProblem::none)
            QCOMPARE(load.config["port"], Json("COM9"));
        else
            QCOMPARE(load.config, fallback_config());
    }

    // The file with the byte-order mark holds a valid object after it. It must still be given up
    // as a whole, so its COM9 must not show up in the result.
    void load_falls_back() {
        QTemporaryDir dir;
        const Json fallback = fallback_config();
        QCOMPARE(load_config_from(dir.filePath("missing.json").toStdString()), fallback);
        const auto bom = write_file(dir.filePath("bom.json"), "\xEF\xBB\xBF{\"port\": \"COM9\"}");
        QCOMPARE(load_config_from(bom), fallback);
        const auto good = write_file(dir.filePath("good.json"), R"({"port": "COM9"})");
        QCOMPARE(load_config_from(good)["port"], Json("COM9"));
    }

    // Anything but a regular file is unreadable, and is never waited on: a FIFO with no writer
    // would hold the start before any window appears.
    void not_a_regular_file_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("folder") << "folder";
#ifndef _WIN32
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("device") << "device";
#endif
    }
    void not_a_regular_file() {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        std::string path = dir.filePath("config.json").toStdString();
        if (kind == "folder")
            QVERIFY(QDir().mkdir(QString::fromStdString(path)));
#ifndef _WIN32
        else if (kind == "fifo")
            QCOMPARE(mkfifo(path.c_str(), 0600), 0);
        else
            path = "/dev/null";
#endif
        // The copy is tried as well as the read, since provision_file opens the same odd source
        // and could block just as well.
        const std::string copy = dir.filePath("copy.json").toStdString();
        // The work runs on a second thread so that this one can keep time. The lambda uses copy
        // and path by reference; both are declared before the future and so outlive it. The
        // destructor of a future from std::async waits for its task, which means the function
        // cannot simply return while the thread is still blocked.
        auto done = std::async(std::launch::async, [&] {
            provision_file(copy, path);
            return load_config_report(path);
        });
        // Generous: a reader that blocks would wait for ever.
        if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
#ifndef _WIN32
            // Writers release each blocked open, so that the test fails instead of hanging.
            do
                close(open(path.c_str(), O_WRONLY | O_NONBLOCK));
            while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready);
#endif
            // Reached only once the thread has ended on systems with FIFOs. The loop above repeats
            // because the copy and the read may each block in an open of their own. O_NONBLOCK
            // keeps the writer's open from blocking when no reader is waiting at that moment.
            QFAIL("reading blocked");
        }
        const ConfigLoad load = done.get();
        QCOMPARE(int(load.problem), int(ConfigProblem::not_regular));
        QCOMPARE(load.config, fallback_config());
        // A source that is refused must not leave an empty working file behind either, as an
        // existing working file would later be preferred to the shipped one.
        QVERIFY(!path_exists(copy));
    }

    // Folders as operators name them. On Windows the narrow file calls would read these paths
    // in the ANSI code page and find nothing.
    void unicode_paths() {
        // The folder name combines accents, spaces, Japanese characters and an emoji beyond the
        // 16-bit range, which takes two UTF-16 units. The path is passed on as UTF-8 through
        // toStdString, and copying, the existence check and loading must all understand it in that
        // form.
        QTemporaryDir dir;
        const QString folder = dir.filePath(
            QString::fromUtf8("Jo\u00e3o/\u00c1rea de Trabalho/\u65e5\u672c \U0001F600"));
        QVERIFY(QDir().mkpath(folder));
        const QString shipped = folder + "/shipped.json";
        write_file(shipped, R"({"port": "COM9"})");
        const std::string target = (folder + "/config.json").toStdString();
        provision_file(target, shipped.toStdString());
        QVERIFY(path_exists(target));
        QCOMPARE(load_config_from(target)["port"], Json("COM9"));
    }

    // Comparing the dumped text pins more than the values: the order of the members counts too,
    // and the scales must be the integer 1, since a floating-point one would be written as 1.0.
    void fallback_object() {
        const Json f = fallback_config();
        QCOMPARE(QString::fromStdString(f.dump()),
                 QString(R"({"slave_id":1,"port":"COM3","baudrate":9600,"min_scale":1,)"
                         R"("max_scale":1,"registers":{},"sensor_types":{}})"));
    }

    // The names are deliberately not in alphabetical order. An object type that sorted its keys
    // would return B, J, K, Pt100 and lose the order chosen in the file.
    void member_order_is_kept() {
        const Json cfg = Json::parse(R"({"sensor_types": {"Pt100": 1, "K": 2, "B": 3, "J": 4}})");
        QStringList names;
        for (const auto &e : cfg["sensor_types"].items())
            names << QString::fromStdString(e.key());
        QCOMPARE(names, QStringList({"Pt100", "K", "B", "J"}));
    }

    void reg_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("address");
        QTest::addColumn<QString>("error");
        // One map serves nearly all rows, with a differently shaped value under each key. The
        // value is first converted as a whole number and then checked against 0 to 65535, which is
        // why "x" and true get the whole-number message while -1 and 70000 get the address
        // message.
        const QByteArray map =
            R"({"registers": {"sensor_type": 0, "min_value": 12.7, "max_value": "5",)"
            R"( "temperature": null, "x": -1, "y": 70000, "z": "x", "w": true}})";
        QTest::newRow("address 0 is valid") << map << "sensor_type" << 0 << "";
        QTest::newRow("fraction cut") << map << "min_value" << 12 << "";
        QTest::newRow("text") << map << "max_value" << 5 << "";
        QTest::newRow("null") << map << "temperature" << -1
                              << "Endereco nao definido em config.json: temperature";
        QTest::newRow("missing") << map << "other" << -1
                                 << "Endereco nao definido em config.json: other";
        QTest::newRow("negative") << map << "x" << -1
                                  << "x: -1 is not a register address (0 to 65535)";
        QTest::newRow("too large")
            << map << "y" << -1 << "y: 70000 is not a register address (0 to 65535)";
        QTest::newRow("not a number") << map << "z" << -1 << "z: \"x\" is not a whole number";
        QTest::newRow("boolean") << map << "w" << -1 << "w: true is not a whole number";
        QTest::newRow("no registers") << QByteArray("{}") << "sensor_type" << -1
                                      << "Endereco nao definido em config.json: sensor_type";
        QTest::newRow("registers a list") << QByteArray(R"({"registers": [0, 1]})") << "sensor_type"
                                          << -1 << "registers: a list is not an object";
    }
    void reg() {
        QFETCH(QByteArray, json);
        QFETCH(QString, key);
        QFETCH(int, address);
        QFETCH(QString, error);
        const auto r = register_address(Json::parse(json.toStdString()), key.toStdString());
        // A negative address in the table marks a row that must fail; it is not a value the
        // function returns. Address 0 is valid and belongs to the successful side, so the test is
        // for >= 0 and not > 0.
        if (address >= 0) {
            QVERIFY2(r.ok(), qPrintable(text_of(r.error)));
            QCOMPARE(*r.value, address);
        } else {
            QVERIFY(!r.ok());
            QCOMPARE(text_of(r.error), error);
        }
    }

    // Whole files with one malformed value each, and what every read site then makes of them.
    void malformed_files_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("fallback");
        QTest::addColumn<QString>("address"); // sensor_type lookup: the number or the message
        QTest::addColumn<QString>("scale");   // min_scale: the number or the message
        QTest::addColumn<QString>("slave");   // slave_id: the number or the message
        const QString undefined = "Endereco nao definido em config.json: sensor_type";
        // The object inside the list has slave_id 3, but the whole file is replaced by the
        // fallback. That is why the slave comes out as 1 and the address is undefined, the
        // fallback's registers being empty.
        QTest::newRow("top-level array")
            << QByteArray("[{\"slave_id\": 3}]") << true << undefined << "1"
            << "1";
        QTest::newRow("registers a list")
            << QByteArray(R"({"registers": [5]})") << false << "registers: a list is not an object"
            << "1"
            << "1";
        QTest::newRow("address -1") << QByteArray(R"({"registers": {"sensor_type": -1}})") << false
                                    << "sensor_type: -1 is not a register address (0 to 65535)"
                                    << "1"
                                    << "1";
        QTest::newRow("address 70000")
            << QByteArray(R"({"registers": {"sensor_type": 70000}})") << false
            << "sensor_type: 70000 is not a register address (0 to 65535)"
            << "1"
            << "1";
        QTest::newRow("address x") << QByteArray(R"({"registers": {"sensor_type": "x"}})") << false
                                   << "sensor_type: \"x\" is not a whole number"
                                   << "1"
                                   << "1";
        QTest::newRow("address 12.7")
            << QByteArray(R"({"registers": {"sensor_type": 12.7}})") << false << "12"
            << "1"
            << "1";
        QTest::newRow("address null")
            << QByteArray(R"({"registers": {"sensor_type": null}})") << false << undefined << "1"
            << "1";
        QTest::newRow("scale 0") << QByteArray(R"({"min_scale": 0})") << false << undefined
                                 << "min_scale: 0 is not a usable scale"
                                 << "1";
        QTest::newRow("scale abc") << QByteArray(R"({"min_scale": "abc"})") << false << undefined
                                   << "min_scale: \"abc\" is not a number"
                                   << "1";
        // The same characters fare differently with and without quotes: the text "1e3" is refused,
        // whereas the number 1e3 in the next row is converted to 1000.
        QTest::newRow("slave_id 1e3")
            << QByteArray(R"({"slave_id": "1e3"})") << false << undefined << "1"
            << "slave_id: \"1e3\" is not a whole number";
        QTest::newRow("slave_id 1e3 as number")
            << QByteArray(R"({"slave_id": 1e3})") << false << undefined << "1"
            << "1000";
    }
    void malformed_files() {
        QFETCH(QByteArray, file);
        QFETCH(bool, fallback);
        QFETCH(QString, address);
        QFETCH(QString, scale);
        QFETCH(QString, slave);
        QTemporaryDir dir;
        const Json cfg = load_config_from(write_file(dir.filePath("config.json"), file));
        // All read sites work on this one cfg. A single bad value must not discard the file: in
        // each row but the first the loaded object stays in use, and only the lookup of the bad
        // member reports an issue.
        QCOMPARE(cfg == fallback_config(), fallback);
        const auto a = register_address(cfg, "sensor_type");
        QCOMPARE(a.ok() ? QString::number(*a.value) : text_of(a.error), address);
        const auto s = scale_of(cfg, "min_scale");
        QCOMPARE(s.ok() ? QString::number(*s.value) : text_of(s.error), scale);
        const auto id = whole_or(cfg, "slave_id", 1);
        QCOMPARE(id.ok() ? QString::number(*id.value) : text_of(id.error), slave);
    }

    // The member names are free here, so each issue has to take its name from the entry itself.
    // Codes follow the whole-number rules: 3, "3" and 3.9 all give 3, while "7.5" and true are
    // refused. A bad entry does not stop the ones after it from being read.
    void sensor_type_codes() {
        const Json types = Json::parse(R"({"A": 3, "B": "3", "C": 3.9, "D": "7.5", "E": true})");
        QStringList seen;
        for (const auto &e : types.items()) {
            const auto code = to_whole(e.value(), e.key());
            seen << (code.ok() ? QString::number(*code.value) : text_of(code.error));
        }
        QCOMPARE(seen, QStringList({"3", "3", "3", "D: \"7.5\" is not a whole number",
                                    "E: true is not a whole number"}));
    }

    void provisioning() {
        QTemporaryDir dir;
        const QString source = dir.filePath("default.json");
        const QString target = dir.filePath("config.json");
        write_file(source, "{\"port\": \"COM4\"}");
        provision_file(target.toStdString(), source.toStdString());
        QCOMPARE(read_file(target), QByteArray("{\"port\": \"COM4\"}"));

        // An existing file is never replaced, even one that cannot be parsed.
        write_file(target, "not json");
        provision_file(target.toStdString(), source.toStdString());
        QCOMPARE(read_file(target), QByteArray("not json"));

        // Nothing to copy, or nowhere to put it: nothing happens, silently.
        const QString other = dir.filePath("other.json");
        provision_file(other.toStdString(), dir.filePath("absent.json").toStdString());
        QVERIFY(!QFile::exists(other));
        provision_file(dir.filePath("no/such/dir/config.json").toStdString(), source.toStdString());
        // Two visible files must remain, default.json and config.json. A third would be an
        // other.json made from nothing or a temporary file left over from one of the attempts.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::NoDotAndDotDot).size(), 2);
    }

    // Which file is read after the first-run copy was tried. The copy is made impossible here by
    // a folder path that runs through a file, which fails for root too; the case operators meet,
    // a C:\\Program Files folder they may not write, can only be checked on a real Windows PC.
    void config_in_use_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<bool>("shipped_read");
        QTest::addColumn<int>("problem");
        // Three outcomes are told apart: the working copy is read, the shipped file is read
        // because no copy could be made, or neither exists. A working file that is present wins
        // even when it is broken or empty, so the operator is told about that file instead of
        // silently getting the shipped settings.
        QTest::newRow("copy made") << "" << false << int(ConfigProblem::none);
        QTest::newRow("copy impossible") << "folder is a file" << true << int(ConfigProblem::none);
        QTest::newRow("broken working copy wins")
            << "broken" << false << int(ConfigProblem::syntax);
        QTest::newRow("empty working copy wins") << "empty" << false << int(ConfigProblem::syntax);
#ifndef _WIN32
        QTest::newRow("folder not writable")
            << "read-only folder" << true << int(ConfigProblem::none);
        QTest::newRow("link to nothing wins")
            << "dangling link" << false << int(ConfigProblem::unreadable);
#endif
        QTest::newRow("nothing shipped")
            << "nothing shipped" << false << int(ConfigProblem::missing);
    }
    void config_in_use() {
        QFETCH(QString, setup);
        QFETCH(bool, shipped_read);
        QFETCH(int, problem);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath("share"));
        // Not const, because one setup below replaces the folder by a path that leads through a
        // file.
        QString exe_dir = dir.filePath("bin");
        QVERIFY(QDir().mkdir(exe_dir));
        const QString shipped = dir.filePath("share/config.json");
        if (setup != "nothing shipped")
            write_file(shipped, R"({"port": "COM4"})");
        // Here bin/program.exe is a regular file and is then used as if it were the folder. The
        // working path becomes bin/program.exe/config.json, which cannot be created by any user.
        if (setup == "folder is a file")
            write_file(exe_dir = dir.filePath("bin/program.exe"), "MZ");
        const QString working = exe_dir + "/config.json";
        if (setup == "broken")
            write_file(working, "{\"port\": \"COM5\",");
        else if (setup == "empty")
            write_file(working, "");
#ifndef _WIN32
        else if (setup == "dangling link")
            QCOMPARE(symlink("absent.json", working.toUtf8().constData()), 0);
        else if (setup == "read-only folder") {
            if (geteuid() == 0)
                QSKIP("root writes any folder");
            // Without the write permission no file can be created in the folder. The execute
            // permission stays, so that looking for config.json inside it still works and gives a
            // plain "not there".
            QVERIFY(QFile::setPermissions(exe_dir, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        }
#endif
        provision_file(working.toStdString(), shipped.toStdString());
        // For the dangling link this expects true: path_exists must count the link itself, not
        // what it points to. If it followed the link, the choice below would pass over the
        // operator's entry and take the shipped file.
        QCOMPARE(path_exists(working.toStdString()), !shipped_read && setup != "nothing shipped");

        const std::string chosen = choose_config_path(working.toStdString(), shipped.toStdString());
        // With nothing shipped and nothing copied the working path is still the one chosen, so the
        // report of a missing file names the place where the operator should put it.
        QCOMPARE(QString::fromStdString(chosen), shipped_read ? shipped : working);
        const ConfigLoad load = load_config_report(chosen);
        QCOMPARE(int(load.problem), problem);
        if (ConfigProblem(problem) == ConfigProblem::none)
            QCOMPARE(load.config["port"], Json("COM4"));
        // Read only: the shipped copy is never changed.
        if (setup != "nothing shipped")
            QCOMPARE(read_file(shipped), QByteArray(R"({"port": "COM4"})"));
    }

    // Installed by the system's package the executable lies in /usr/bin, which root could write:
    // the working copy is then the shipped file itself, so the start-up copies nothing there
    // and reads the shipped file in place. Every other folder keeps its copy beside the program.
    void working_copy_place_data() {
        QTest::addColumn<QString>("exe_dir");
        QTest::addColumn<bool>("in_place");
#ifndef _WIN32
        // The folder has to match as a whole: /opt/usr/bin only ends like it and /usr/bin/korvel
        // only begins like it, and both keep their copy beside the program. A comparison by suffix
        // or prefix would get one of them wrong.
        QTest::newRow("system package") << "/usr/bin" << true;
        QTest::newRow("system package, unmerged /bin") << "/bin" << true;
        QTest::newRow("unpacked into /usr/local") << "/usr/local/bin" << false;
        QTest::newRow("unpacked into a home") << "/home/op/.local/bin" << false;
        QTest::newRow("a folder named like it") << "/opt/usr/bin" << false;
        QTest::newRow("below it") << "/usr/bin/korvel" << false;
#else
        QTest::newRow("Program Files") << "C:\\Program Files\\KORVEL\\bin" << false;
        QTest::newRow("a folder named like it") << "C:\\usr\\bin" << false;
#endif
    }
    void working_copy_place() {
        QFETCH(QString, exe_dir);
        QFETCH(bool, in_place);
        QTemporaryDir dir;
        // Native separators are used from the start, since the expected path is built with
        // join_path and compared as text. A mix of "/" and "\" would differ on Windows although it
        // names the same file.
        const std::string share = QDir::toNativeSeparators(dir.filePath("share")).toStdString();
        QVERIFY(QDir().mkdir(QString::fromStdString(share)));
        const std::string shipped = join_path(share, "config.json");
        write_file(QString::fromStdString(shipped), R"({"port": "COM4"})");

        // The path is worked out from the two folder names; the exe_dir in the table need not
        // exist on the machine that runs the test.
        const std::string working = working_config_path(exe_dir.toStdString(), share);
        QCOMPARE(QString::fromStdString(working),
                 QString::fromStdString(
                     in_place ? shipped : join_path(exe_dir.toStdString(), "config.json")));
        // The other rows stop here, because their working path lies in a real system or home
        // folder and the next step would try to write a file there. For the in-place rows it lies
        // in the temporary folder.
        if (!in_place)
            return;
        // The start-up's two steps on that path: nothing copied, the shipped file read.
        provision_file(working, shipped);
        // Hidden files are listed too, so that a temporary file left behind under a dotted name
        // would show up. Source and target are the same path here, and the copy must leave it
        // alone.
        QCOMPARE(QDir(QString::fromStdString(share)).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"config.json"});
        const std::string chosen = choose_config_path(working, shipped);
        QCOMPARE(QString::fromStdString(chosen), QString::fromStdString(shipped));
        const ConfigLoad load = load_config_report(chosen);
        QCOMPARE(int(load.problem), int(ConfigProblem::none));
        QCOMPARE(load.config["port"], Json("COM4"));
    }

    // The last step of the first-run copy: whatever appeared at the target while the copy was
    // written (another instance's copy, the operator's own file) is kept.
    void placing_never_replaces_data() {
        QTest::addColumn<QString>("there");
        QTest::newRow("nothing") << "";
        QTest::newRow("a file") << "file";
        QTest::newRow("a folder") << "folder";
#ifndef _WIN32
        QTest::newRow("a link to nothing") << "dangling link";
#endif
    }
    void placing_never_replaces() {
        QFETCH(QString, there);
        QTemporaryDir dir;
        // The temporary file lies in the same folder as the target, as it has to for a move that
        // stays within one file system.
        const QString temp = dir.filePath("config.json.tmp1");
        const QString target = dir.filePath("config.json");
        write_file(temp, "copy");
        if (there == "file")
            write_file(target, "theirs");
        else if (there == "folder")
            QVERIFY(QDir().mkdir(target));
#ifndef _WIN32
        else if (there == "dangling link")
            QCOMPARE(symlink("absent.json", target.toUtf8().constData()), 0);
#endif
        // The return value tells whether the file was moved. Everything already at the target must
        // make it false, including a link to nothing, which an existence check that follows links
        // would overlook.
        const bool placed = move_into_place(temp.toStdString(), target.toStdString());
        QCOMPARE(placed, there.isEmpty());
        // The temporary file is the caller's to remove when nothing was placed.
        QCOMPARE(QFile::exists(temp), !placed);
        // A refusal alone is not enough: what was there must also be unchanged. For the link,
        // symLinkTarget gives the absolute path, so the stored "absent.json" is compared as a path
        // in the temporary folder.
        if (placed)
            QCOMPARE(read_file(target), QByteArray("copy"));
        else if (there == "file")
            QCOMPARE(read_file(target), QByteArray("theirs"));
        else if (there == "folder")
            QVERIFY(QFileInfo(target).isDir());
        else
            QCOMPARE(QFileInfo(target).symLinkTarget(), dir.filePath("absent.json"));
    }

    // A copy that fails half-way leaves no partial file that would hide the default later.
    void failed_copy_leaves_nothing() {
#ifdef _WIN32
        QSKIP("needs a file size limit");
#else
        QTemporaryDir dir;
        const QString source = dir.filePath("default.json");
        // At 200002 bytes the source is far beyond the limit set below, so the copy gets started
        // and then breaks off in the middle.
        write_file(source, QByteArray(200000, ' ') + "{}");
        const QString target = dir.filePath("config.json");
        // A full disk, as the process sees it: writes beyond 4 KiB fail.
        std::signal(SIGXFSZ, SIG_IGN);
        // A write past the limit raises SIGXFSZ, which ends the process by default. With the
        // signal ignored, the write returns an error instead, and that is what the copy has to
        // cope with. The old limits are kept for restoring.
        rlimit old{};
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit small = old;
        // Only the soft limit is lowered. A process without privileges may raise it again up to
        // the hard limit, but could not undo a lowered hard limit.
        small.rlim_cur = 4096;
        setrlimit(RLIMIT_FSIZE, &small);
        provision_file(target.toStdString(), source.toStdString());
        // Restored before any check, because a failing QVERIFY returns at once and would leave the
        // limit on everything the process writes afterwards.
        setrlimit(RLIMIT_FSIZE, &old);
        QVERIFY(!QFile::exists(target));
        // The one file left is the source, so neither a partial config.json nor a temporary file
        // has survived.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 1);

        // An unreadable source (here a folder) fails the same way.
        provision_file(target.toStdString(), dir.path().toStdString());
        QVERIFY(!QFile::exists(target));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 1);
#endif
    }

    // The display's factor as the operator set it: 150 % is drawn at 150 %, not rounded to 200 %.
    // QT_FONT_DPI stands in for the system's setting.
    void scale_follows_the_display_data() {
        QTest::addColumn<int>("dpi");
        QTest::addColumn<double>("ratio");
        // The ratio is the dpi divided by 96: 144 / 96 = 1.5. The quarter steps matter, since a
        // rounding policy that goes to whole factors would still pass the 100 % and 200 % rows.
        QTest::newRow("100 %") << 96 << 1.0;
        QTest::newRow("125 %") << 120 << 1.25;
        QTest::newRow("150 %") << 144 << 1.5;
        QTest::newRow("175 %") << 168 << 1.75;
        QTest::newRow("200 %") << 192 << 2.0;
    }
    void scale_follows_the_display() {
        QFETCH(int, dpi);
        QFETCH(double, ratio);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Each of these variables can change Qt's scaling. Inherited from the developer's session
        // they would override or distort what QT_FONT_DPI asks for, so the child starts without
        // them.
        for (const char *v : {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS",
                              "QT_AUTO_SCREEN_SCALE_FACTOR", "QT_ENABLE_HIGHDPI_SCALING",
                              "QT_SCALE_FACTOR_ROUNDING_POLICY", "QT_USE_PHYSICAL_DPI"})
            env.remove(v);
        // The offscreen platform lets the child create a QApplication with a primary screen on
        // machines that have no display.
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("QT_FONT_DPI", QString::number(dpi));
        QProcess child;
        child.setProcessEnvironment(env);
        // Starts this same executable; the single argument sends main to print_pixel_ratio instead
        // of the tests.
        child.start(QCoreApplication::applicationFilePath(), {"--print-pixel-ratio"});
        // Checked before the output is read. A child that could not be started fails here as well,
        // so the exit code below belongs to a process that really ran.
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()).trimmed().toDouble(), ratio);
    }

    void unpackaged_directories() {
        // The program's paths use the platform's separator; Qt's always "/".
        const QString dir = QDir::toNativeSeparators(QCoreApplication::applicationDirPath());
        const QString sep = QDir::separator();
        QCOMPARE(QString::fromStdString(APP_DIR), dir);
        QCOMPARE(QString::fromStdString(CONFIG_PATH), dir + sep + "config.json");
        QCOMPARE(QString::fromStdString(STYLE_PATH), dir + sep + "style.qss");
        QCOMPARE(QString::fromStdString(LOGO_PATH), dir + sep + "logo.png");
        // Unpackaged, the shipped copy and the working copy are one file.
        QCOMPARE(active_config_path(), CONFIG_PATH);
    }
};

// The child of scale_follows_the_display: the program's own start-up of Qt, then the screen's
// pixel ratio. A process of its own, since the factor is settled when the application object is
// made.
static int print_pixel_ratio(int argc, char **argv) {
    // The order matters: the scaling settings have to be made before QApplication is constructed,
    // as they no longer take effect afterwards.
    enable_high_dpi();
    QApplication app(argc, argv);
    // The number is all the child prints, because the parent converts the whole trimmed output to
    // a double. %g writes 1.25 as it is and 2.0 as 2, and both convert back exactly.
    std::printf("%g\n", app.primaryScreen()->devicePixelRatio());
    return 0;
}

int main(int argc, char **argv) {
    // Decided before anything else, since a process can hold just one application object and the
    // child needs a QApplication made after its scaling settings. Qt Test would also reject the
    // argument as an unknown option.
    if (argc == 2 && std::strcmp(argv[1], "--print-pixel-ratio") == 0)
        return print_pixel_ratio(argc, argv);
    // The tests themselves open no window, so the plain core application is enough and they need
    // no display.
    QCoreApplication app(argc, argv);
    TestConfig test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "test_config.moc"
