// The line's frames as the monitor and the trace show them: the decoder read against frames
// pymodbus built, their words in the three languages, the bounded log and the CSV export.

#include "link/frame.h"
#include "link/frame_log.h"
#include "texts/catalogue.h"
#include "texts/frame_texts.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

#include <thread>

// Feeds frames encoded by pymodbus, run as Python scripts, to the link's decoder and compares the
// decoded fields, the wording in three languages, the trace line and the CSV row with expected
// values. The two scripts run once at the start and fill two JSON maps of hex strings, which the
// later tests look up by the same frame names. Small helpers turn that hex into bytes and bytes
// into records, so a test sets just the fields it is about. Modbus TCP frames are checked mostly
// against the RTU frame of the same name. The log tests need no encoded frames: they add numbered
// records and read them back through a cursor held by the reader.
Q_DECLARE_METATYPE(std::vector<uint16_t>)

namespace {

// QByteArray::fromHex skips characters that are not hex digits, and empty input gives an empty
// vector, which the failure rows use for "nothing arrived". The braces pick the vector's
// iterator-range constructor, since iterators cannot be elements of a byte list.
std::vector<uint8_t> bytes_of(const QByteArray &hex) {
    const QByteArray raw = QByteArray::fromHex(hex);
    return {raw.begin(), raw.end()};
}

// Builds a record with the current time, so a test has to match the time by its shape or cut it
// off before comparing text. The fields not set here keep the record's defaults; tests set the
// rate, turnaround, search mark or framing afterwards.
FrameRecord record(FrameKind kind, std::vector<uint8_t> bytes) {
    FrameRecord r;
    r.time = std::chrono::system_clock::now();
    r.port = "/dev/ttyUSB0";
    r.kind = kind;
    r.bytes = std::move(bytes);
    return r;
}

// An RTU frame's meaning ("ID 1 - ...") as the same unit and PDU read in a Modbus TCP frame
// of transaction `n`: the transaction after the ID.
QString with_transaction(const QString &rtu, int n, const QString &lang) {
    // The first " - " ends the ID part. For "ID 1 - Read holding registers: ..." id_end is 4, so
    // the transaction goes between "ID 1" and " - Read ...", giving "ID 1, <transaction> - Read
    // ...". The text passed in must hold that separator.
    const int id_end = rtu.indexOf(" - ");
    return rtu.left(id_end) + ", " +
           fill(catalogue_text(lang, "m_transaction"), QString::number(n)) + rtu.mid(id_end);
}

} // namespace

// Qt Test runs the private slots: initTestCase first, then each test, with a slot named like the
// test plus _data called before it to fill its table. The test body runs once per row and reads
// its columns by QFETCH, so the local names must equal the column names. The helpers above the
// slots section are not run as tests.
class TestFrames : public QObject {
    Q_OBJECT

    QJsonObject built;      // pymodbus's RTU frames by name
    QJsonObject mbap_built; // pymodbus's Modbus TCP frames of the same PDUs, by name

    // Looks a frame up by name in either map. A missing name reads as an empty string; qFail
    // records the failure under the frame's name but does not leave the function, so an empty
    // vector still goes back to the caller.
    static std::vector<uint8_t> frame_in(const QJsonObject &frames, const QString &name) {
        const QString hex = frames.value(name).toString();
        if (hex.isEmpty())
            QTest::qFail(qPrintable("pymodbus built no frame " + name), __FILE__, __LINE__);
        return bytes_of(hex.toLatin1());
    }
    std::vector<uint8_t> frame(const QString &name) { return frame_in(built, name); }
    std::vector<uint8_t> mbap_frame(const QString &name) { return frame_in(mbap_built, name); }

    // Blocks until the script ends, for up to 30 seconds. A script that cannot start, runs too
    // long or exits with a code other than 0 stops the whole program through qFatal, with its
    // error output shown.
    static QJsonObject run_encoder(const QString &script) {
        QProcess p;
        p.start(QStringLiteral("/usr/bin/python3"), {script});
        if (!p.waitForFinished(30000) || p.exitCode() != 0)
            qFatal("%s failed: %s", qPrintable(script), p.readAllStandardError().constData());
        // Output that is not a JSON object gives an empty object here, not an error; the QVERIFY
        // checks in initTestCase turn that into a failure.
        return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    }

    // A record of a Modbus TCP link.
    static FrameRecord mbap_record(FrameKind kind, std::vector<uint8_t> bytes) {
        FrameRecord r = record(kind, std::move(bytes));
        r.port = "tcp://gateway.plant:502";
        // The framing is a field of its own, set apart from the port's text, so tests can pair a
        // port with frames of the other framing. The rate stays at the record's default, which is
        // expected to show as an empty column.
        r.mbap = true;
        return r;
    }

  private slots:
    // Runs before the first _data slot, which matters because mbap_frames_odd_data already reads
    // both maps while building its rows. If a check fails here, Qt Test runs none of the tests.
    void initTestCase() {
        built = run_encoder(QStringLiteral(FRAMES_SCRIPT));
        QVERIFY(!built.isEmpty());
        // The second script is found in the directory of the first, so the build has to define one
        // path and the two scripts must stay together.
        mbap_built = run_encoder(
            QFileInfo(QStringLiteral(FRAMES_SCRIPT)).dir().filePath("encode_mbap_frames.py"));
        QVERIFY(!mbap_built.isEmpty());
    }

    // Every function the link sends, each way, exceptions, and frames that are damaged.
    void decodes_what_pymodbus_built_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("request");
        QTest::addColumn<int>("cut");   // bytes dropped from the end (0: whole)
        QTest::addColumn<bool>("flip"); // the last byte flipped: a broken CRC
        QTest::addColumn<int>("slave");
        QTest::addColumn<int>("function");
        QTest::addColumn<int>("exception"); // -1: none
        QTest::addColumn<int>("address");   // -1: none
        QTest::addColumn<int>("count");     // -1: none
        // A column of this type needs the metatype declaration at the top, because Qt Test stores
        // table cells by their metatype.
        QTest::addColumn<std::vector<uint16_t>>("values");
        QTest::addColumn<int>("crc"); // FrameMeaning::Crc
        QTest::addColumn<QString>("meaning");
        using V = std::vector<uint16_t>;
        // The CRC state goes through the table as an int, so the enum needs no metatype. Note that
        // the local `none` stands for Crc::incomplete, a CRC that could not be checked; Crc::none
        // is another value, expected for Modbus TCP frames.
        const int good = int(FrameMeaning::Crc::good), bad = int(FrameMeaning::Crc::bad),
                  none = int(FrameMeaning::Crc::incomplete);
        QTest::newRow("read holding, request")
            << "read_holding_request" << true << 0 << false << 1 << 3 << -1 << 0 << 3 << V{} << good
            << "ID 1 - Read holding registers: address 0, count 3";
        // A read answer carries a byte count and data but no address, hence -1. The 6 data bytes
        // 00 03 FF 38 01 F4 make 3 registers: 3, 65336 and 500. FF 38 is read unsigned.
        QTest::newRow("read holding, answer")
            << "read_holding_answer" << false << 0 << false << 1 << 3 << -1 << -1 << 3
            << V{3, 65336, 500} << good << "ID 1 - Read holding registers: values 3, 65336, 500";
        QTest::newRow("read input, request")
            << "read_input_request" << true << 0 << false << 17 << 4 << -1 << 5 << 1 << V{} << good
            << "ID 17 - Read input registers: address 5, count 1";
        QTest::newRow("read input, answer")
            << "read_input_answer" << false << 0 << false << 17 << 4 << -1 << -1 << 1 << V{2537}
            << good << "ID 17 - Read input registers: values 2537";
        // The value written is reported in the values list and no count is given, since the frame
        // holds none. The device's answer repeats the request, so the next row expects the same
        // fields.
        QTest::newRow("write single, request")
            << "write_single_request" << true << 0 << false << 1 << 6 << -1 << 2 << -1 << V{65535}
            << good << "ID 1 - Write single register: address 2, value 65535";
        QTest::newRow("write single, answer")
            << "write_single_answer" << false << 0 << false << 1 << 6 << -1 << 2 << -1 << V{65535}
            << good << "ID 1 - Write single register: address 2, value 65535";
        QTest::newRow("write multiple, request")
            << "write_multiple_request" << true << 0 << false << 247 << 16 << -1 << 0 << 3
            << V{3, 65336, 500} << good
            << "ID 247 - Write multiple registers: address 0, count 3, values 3, 65336, 500";
        // The answer to a multiple write confirms the address and count without sending the values
        // back, so the list is empty while the count is 3.
        QTest::newRow("write multiple, answer")
            << "write_multiple_answer" << false << 0 << false << 247 << 16 << -1 << 0 << 3 << V{}
            << good << "ID 247 - Write multiple registers: address 0, count 3";
        // The function byte on the wire is 0x83; the decoder is expected to take off the exception
        // bit and report function 3, with code 2 kept apart.
        QTest::newRow("exception 2")
            << "exception_2" << false << 0 << false << 1 << 3 << 2 << -1 << -1 << V{} << good
            << "ID 1 - Read holding registers: exception 2 (illegal data address)";
        // A code with no wording of its own must still be shown by its number.
        QTest::newRow("exception 255, not defined")
            << "exception_255" << false << 0 << false << 1 << 16 << 255 << -1 << -1 << V{} << good
            << "ID 1 - Write multiple registers: exception 255 (not defined by the standard)";
        // The frame has all its 8 bytes, yet it counts as incomplete: an RTU frame carries no
        // length field, and the decoder does not read this function's layout. Just the unit and
        // the function number are reported. The Modbus TCP twin of this case differs, as its
        // header tells the length.
        QTest::newRow("a function the link never sends")
            << "read_coils_request" << true << 0 << false << 1 << 1 << -1 << -1 << -1 << V{} << none
            << "ID 1 - Function 1 (8 bytes, incomplete)";
        QTest::newRow("bad CRC: the fields still read")
            << "read_holding_answer" << false << 0 << true << 1 << 3 << -1 << -1 << 3
            << V{3, 65336, 500} << bad << "ID 1 - Read holding registers: values 3, 65336, 500";
        // 4 of the 11 bytes are dropped. The 7 left announce 6 data bytes but hold 4, so neither
        // count nor values may be reported, even though two registers could be read from them.
        QTest::newRow("cut short: no CRC to tell")
            << "read_holding_answer" << false << 4 << false << 1 << 3 << -1 << -1 << -1 << V{}
            << none << "ID 1 - Read holding registers (7 bytes, incomplete)";
        // 8 bytes less 6 leaves the unit and the function, the least from which both can be named.
        QTest::newRow("two bytes")
            << "read_holding_request" << true << 6 << false << 1 << 3 << -1 << -1 << -1 << V{}
            << none << "ID 1 - Read holding registers (2 bytes, incomplete)";
    }
    void decodes_what_pymodbus_built() {
        QFETCH(QString, name);
        QFETCH(bool, request);
        QFETCH(int, cut);
        QFETCH(bool, flip);
        QFETCH(int, slave);
        QFETCH(int, function);
        QFETCH(int, exception);
        QFETCH(int, address);
        QFETCH(int, count);
        QFETCH(std::vector<uint16_t>, values);
        QFETCH(int, crc);
        QFETCH(QString, meaning);
        std::vector<uint8_t> b = frame(name);
        // The cut is taken from the end, so the CRC goes first and the unit and function stay
        // readable in these rows.
        b.resize(b.size() - size_t(cut));
        // The last byte belongs to the CRC, so the fields stay intact: for the holding answer BB
        // becomes 44, and the values must read as before.
        if (flip)
            b.back() ^= 0xFF;
        const FrameMeaning m = decode_frame(b, request);
        // Optional fields are folded to -1 when absent. That cannot clash with a real reading, as
        // codes are single bytes and addresses and counts are 16-bit, and it keeps address 0 apart
        // from no address.
        QCOMPARE(m.slave.value_or(-1), slave);
        QCOMPARE(m.function.value_or(-1), function);
        QCOMPARE(m.exception, exception >= 0);
        QCOMPARE(m.exception_code.value_or(-1), exception);
        QCOMPARE(m.address.value_or(-1), address);
        QCOMPARE(m.count.value_or(-1), count);
        QCOMPARE(m.values, values);
        QCOMPARE(int(m.crc), crc);
        // Whole is about length, not about being right: a frame with a bad CRC is still whole, and
        // just the incomplete rows are not.
        QCOMPARE(m.whole, crc != int(FrameMeaning::Crc::incomplete));
        const FrameKind kind = request ? FrameKind::request : FrameKind::answer;
        // The exception rows are recorded here with the kind `answer`, yet their text must speak
        // of an exception, so the wording has to come from the bytes and not from the record's
        // kind.
        QCOMPARE(frame_meaning_text(record(kind, b), "en"), meaning);
        // Our own CRC agrees with pymodbus's on every whole frame.
        if (!cut && !flip && m.whole)
            QCOMPARE(with_crc({b.begin(), b.end() - 2}), b);
    }

    // The link tells an answer by its echo, not only its function code.
    void answers_its_request_data() {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QByteArray>("change"); // "index:byte" changed in the answer, or empty
        QTest::addColumn<bool>("answers");
        // A read answer does not repeat the address, so the match has to rest on what it does
        // carry, such as the unit, the function and the amount of data.
        QTest::newRow("read") << "read_holding_request"
                              << "read_holding_answer" << QByteArray() << true;
        // The request asks unit 17 for 1 register by function 4; the answer comes from unit 1 with
        // 3 registers by function 3.
        QTest::newRow("read, another count") << "read_input_request"
                                             << "read_holding_answer" << QByteArray() << false;
        QTest::newRow("write single") << "write_single_request"
                                      << "write_single_answer" << QByteArray() << true;
        // Byte 5 is the low byte of the value written, so the echo says FF 00 (65280) where the
        // request said FF FF (65535).
        QTest::newRow("write single, another value")
            << "write_single_request"
            << "write_single_answer" << QByteArray("5:0") << false;
        QTest::newRow("write multiple") << "write_multiple_request"
                                        << "write_multiple_answer" << QByteArray() << true;
        // Byte 3 is the low byte of the address, so the answer confirms address 9 where the
        // request wrote at 0.
        QTest::newRow("write multiple, another address")
            << "write_multiple_request"
            << "write_multiple_answer" << QByteArray("3:9") << false;
    }
    void answers_its_request() {
        QFETCH(QString, request);
        QFETCH(QString, answer);
        QFETCH(QByteArray, change);
        QFETCH(bool, answers);
        std::vector<uint8_t> a = frame(answer);
        if (!change.isEmpty()) {
            // Both parts are decimal: the index counts from 0 at the unit byte. The CRC after the
            // changed byte is left as it was built.
            const auto parts = change.split(':');
            a[size_t(parts[0].toInt())] = uint8_t(parts[1].toInt());
        }
        // The leading :: is needed because QFETCH has declared a local bool called `answers`,
        // which hides the function of that name.
        QCOMPARE(::answers(frame(request), a), answers);
    }

    // The same frame in the operator's three languages, and the rows of the failures.
    void worded_in_each_language_data() {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<bool>("search");
        QTest::addColumn<QStringList>("columns"); // all but the time
        // The nine entries follow the column order after the time: origin, port, rate, direction,
        // event, CRC, turnaround, bytes and meaning. The origin is taken from the catalogue, while
        // the event and the meaning are spelled out, so rewording those in the catalogue needs a
        // change here too.
        QTest::newRow("pt") << "pt" << false
                            << QStringList{catalogue_text("pt", "origin_link"),
                                           "/dev/ttyUSB0",
                                           "19200",
                                           "RX",
                                           "Excecao",
                                           "OK",
                                           "12.5",
                                           "01 83 02 C0 F1",
                                           "ID 1 - Ler registradores holding: excecao 2 "
                                           "(endereco de dados invalido)"};
        QTest::newRow("en") << "en" << false
                            << QStringList{catalogue_text("en", "origin_link"),
                                           "/dev/ttyUSB0",
                                           "19200",
                                           "RX",
                                           "Exception",
                                           "OK",
                                           "12.5",
                                           "01 83 02 C0 F1",
                                           "ID 1 - Read holding registers: exception 2 "
                                           "(illegal data address)"};
        QTest::newRow("es") << "es" << false
                            << QStringList{catalogue_text("es", "origin_link"),
                                           "/dev/ttyUSB0",
                                           "19200",
                                           "RX",
                                           "Excepcion",
                                           "OK",
                                           "12.5",
                                           "01 83 02 C0 F1",
                                           "ID 1 - Leer registros holding: excepcion 2 "
                                           "(direccion de datos invalida)"};
        // The probe rows repeat the three above with the search mark set. Just the origin column
        // may change; the frame itself is told the same way.
        QTest::newRow("pt, a probe") << "pt" << true
                                     << QStringList{catalogue_text("pt", "origin_search"),
                                                    "/dev/ttyUSB0",
                                                    "19200",
                                                    "RX",
                                                    "Excecao",
                                                    "OK",
                                                    "12.5",
                                                    "01 83 02 C0 F1",
                                                    "ID 1 - Ler registradores holding: excecao 2 "
                                                    "(endereco de dados invalido)"};
        QTest::newRow("en, a probe") << "en" << true
                                     << QStringList{catalogue_text("en", "origin_search"),
                                                    "/dev/ttyUSB0",
                                                    "19200",
                                                    "RX",
                                                    "Exception",
                                                    "OK",
                                                    "12.5",
                                                    "01 83 02 C0 F1",
                                                    "ID 1 - Read holding registers: exception 2 "
                                                    "(illegal data address)"};
        QTest::newRow("es, a probe") << "es" << true
                                     << QStringList{catalogue_text("es", "origin_search"),
                                                    "/dev/ttyUSB0",
                                                    "19200",
                                                    "RX",
                                                    "Excepcion",
                                                    "OK",
                                                    "12.5",
                                                    "01 83 02 C0 F1",
                                                    "ID 1 - Leer registros holding: excepcion 2 "
                                                    "(direccion de datos invalida)"};
    }
    void worded_in_each_language() {
        QFETCH(QString, lang);
        QFETCH(bool, search);
        QFETCH(QStringList, columns);
        FrameRecord r = record(FrameKind::exception, frame("exception_2"));
        // Chosen to show the rounding to one decimal: 12.46 must appear as 12.5.
        r.turnaround_ms = 12.46;
        r.baud = 19200;
        r.search = search;
        const QStringList shown = frame_columns(r, lang);
        QCOMPARE(shown.size(), frame_column_titles(lang).size());
        // The time is the moment the record was made, so its shape alone is checked, hours to
        // milliseconds without a date. The other nine columns are then compared exactly.
        QVERIFY(
            QRegularExpression("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d$").match(shown[0]).hasMatch());
        QCOMPARE(shown.mid(1), columns);
        // Every title is worded in the language, none left as its key.
        for (const QString &t : frame_column_titles(lang))
            QVERIFY2(!t.startsWith("col_"), qPrintable(t));
        // Code that indexes columns by FrameColumn relies on this constant, so a column added to
        // the titles must be counted there as well.
        QCOMPARE(frame_column_titles(lang).size(), FRAME_COLUMNS);
        // The trace line leaves the origin and the rate to the command's own lines.
        const QString trace = frame_trace_line(r, lang);
        // Fields in the trace are parted by two spaces. Finding the port directly before RX shows
        // that no rate stands between them, and the two spaces before the port show that something
        // precedes it.
        QVERIFY2(trace.contains("  /dev/ttyUSB0  RX  "), qPrintable(trace));
        QVERIFY2(!trace.contains("19200"), qPrintable(trace));
    }

    // Failure kinds go through the table as ints and are cast back in the test. The expected lines
    // show that a field with nothing to tell is left out of the trace altogether, without a gap.
    void failures_are_rows_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("bytes");
        QTest::addColumn<QString>("trace"); // the trace line without its time
        // With no bytes there is neither a CRC field nor a bytes field, and the meaning becomes
        // "nothing arrived".
        QTest::newRow("timeout, nothing")
            << int(FrameKind::timeout) << ""
            << "/dev/ttyUSB0  RX  No answer  500.0 ms  nothing arrived";
        // Once some bytes came, the CRC field appears, as "-" because the 4 bytes do not reach a
        // CRC.
        QTest::newRow("timeout, cut answer")
            << int(FrameKind::timeout) << "01 03 06 00"
            << "/dev/ttyUSB0  RX  No answer  -  500.0 ms  01 03 06 00  ID 1 - Read holding "
               "registers (4 bytes, incomplete)";
        // The last byte is F2 where the built exception frame has F1. The meaning is still worded,
        // so an operator sees what the damaged frame seemed to say.
        QTest::newRow("bad CRC")
            << int(FrameKind::bad_crc) << "01 83 02 C0 F2"
            << "/dev/ttyUSB0  RX  Bad CRC  bad  500.0 ms  01 83 02 C0 F2  ID 1 - Read holding "
               "registers: exception 2 (illegal data address)";
        // The CRC is expected to be good and the unit is 2: the row is a failure because of who
        // answered, not because of damage.
        QTest::newRow("another device")
            << int(FrameKind::other_device) << "02 83 02 30 F1"
            << "/dev/ttyUSB0  RX  Other device  OK  500.0 ms  02 83 02 30 F1  ID 2 - Read holding "
               "registers: exception 2 (illegal data address)";
        // No bytes came here either, but the line ends after the time taken: "nothing arrived"
        // belongs to a timeout.
        QTest::newRow("port failure") << int(FrameKind::port_error) << ""
                                      << "/dev/ttyUSB0  RX  Port failure  500.0 ms";
    }
    void failures_are_rows() {
        QFETCH(int, kind);
        QFETCH(QString, bytes);
        QFETCH(QString, trace);
        FrameRecord r = record(FrameKind(kind), bytes_of(bytes.toLatin1().replace(' ', "")));
        r.turnaround_ms = 500.0;
        QVERIFY(r.failure());
        const QString line = frame_trace_line(r, "en");
        // The first two-space gap ends the time, and adding 2 steps over the gap itself. What is
        // left does not depend on the clock and can be compared whole.
        QCOMPARE(line.mid(line.indexOf("  ") + 2), trace);
    }

    // A Modbus TCP frame reads as the RTU frame of the same unit and PDU does, after its
    // transaction number; its CRC column says it has none, and the rate not told stays empty.
    void mbap_reads_as_its_rtu_twin_data() {
        QTest::addColumn<QString>("name");
        // A request and its answer share one number. The values 0 and 65535 are the ends of the
        // 16-bit field; 0 is a real number and must not be taken for a missing one.
        QTest::addColumn<int>("transaction"); // as encode_mbap_frames.py numbers it
        QTest::newRow("read holding, request") << "read_holding_request" << 7;
        QTest::newRow("read holding, answer") << "read_holding_answer" << 7;
        QTest::newRow("read input, request, the last number") << "read_input_request" << 65535;
        QTest::newRow("read input, answer") << "read_input_answer" << 65535;
        QTest::newRow("write single, request") << "write_single_request" << 300;
        QTest::newRow("write single, answer") << "write_single_answer" << 300;
        QTest::newRow("write multiple, request, number 0") << "write_multiple_request" << 0;
        QTest::newRow("write multiple, answer") << "write_multiple_answer" << 0;
        QTest::newRow("exception 2") << "exception_2" << 8;
    }
    void mbap_reads_as_its_rtu_twin() {
        QFETCH(QString, name);
        QFETCH(int, transaction);
        // The name decides how the frame is read: a "_request" ending means it was sent, a leading
        // "exception" gives that kind, and the rest are answers. Renaming a frame in the scripts
        // therefore changes what this test does.
        const bool request = name.endsWith("_request");
        const FrameKind kind = request                        ? FrameKind::request
                               : name.startsWith("exception") ? FrameKind::exception
                                                              : FrameKind::answer;
        const std::vector<uint8_t> adu = mbap_frame(name), rtu = frame(name);
        const FrameMeaning m = decode_mbap_frame(adu, request), twin = decode_frame(rtu, request);
        QCOMPARE(m.transaction.value_or(-1), transaction);
        // The optionals are compared as they are, so a field absent from the RTU reading must be
        // absent here too, and not filled with a default.
        QCOMPARE(m.slave, twin.slave);
        QCOMPARE(m.function, twin.function);
        QCOMPARE(m.exception, twin.exception);
        QCOMPARE(m.exception_code, twin.exception_code);
        QCOMPARE(m.address, twin.address);
        QCOMPARE(m.count, twin.count);
        QCOMPARE(m.values, twin.values);
        QVERIFY(m.whole);
        // The one reading meant to differ from the twin, whose CRC is there and checked.
        QCOMPARE(int(m.crc), int(FrameMeaning::Crc::none));
        for (const QString lang : {"pt", "en", "es"}) {
            const FrameRecord r = mbap_record(kind, adu);
            const QStringList shown = frame_columns(r, lang);
            QCOMPARE(shown[int(FrameColumn::port)], QString("tcp://gateway.plant:502"));
            QCOMPARE(shown[int(FrameColumn::baud)], QString());
            QCOMPARE(shown[int(FrameColumn::crc)], catalogue_text(lang, "crc_none"));
            QCOMPARE(shown[int(FrameColumn::bytes)], hex_bytes(adu));
            // The expected text is the RTU wording with the transaction put after the ID, so a
            // change of wording needs no edit here so long as both framings follow it.
            QCOMPARE(
                shown[int(FrameColumn::meaning)],
                with_transaction(frame_meaning_text(record(kind, rtu), lang), transaction, lang));
        }
    }

    // What is not a whole Modbus TCP frame says what it is: cut short (no field past the cut
    // read, nor bytes a CRC of our own made up), a function not read here (whole by its length
    // field), the gateway's own exception, and the other framing where a gateway answers in it.
    // A frame cut within its header or right after it carries no function: none is made up
    // from the bytes the decoder adds itself.
    void mbap_header_alone() {
        const std::vector<uint8_t> adu = mbap_frame("read_holding_request");
        // The three lengths are the transaction number alone, the header up to but without its
        // unit byte, and the full header of 7 bytes.
        for (const size_t n : {size_t(2), size_t(6), MBAP_HEADER}) {
            const std::vector<uint8_t> cut(adu.begin(), adu.begin() + std::ptrdiff_t(n));
            const FrameMeaning m = decode_mbap_frame(cut, true);
            // The first two bytes hold the transaction number, so it must be known at each of
            // these lengths.
            QCOMPARE(m.transaction, std::optional<int>(word_at(adu, 0)));
            QVERIFY(!m.function);
            QVERIFY(!m.whole);
            QCOMPARE(m.crc, FrameMeaning::Crc::none);
            // The unit is the header's last byte, at index 6. With 6 bytes it is not there yet and
            // must be absent, not 0.
            QCOMPARE(m.slave, n >= MBAP_HEADER ? std::optional<int>(adu[6]) : std::nullopt);
        }
    }

    void mbap_frames_odd_data() {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("hex");
        QTest::addColumn<bool>("mbap"); // the record's link is a Modbus TCP one
        QTest::addColumn<QString>("port");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("crc");
        QTest::addColumn<QString>("meaning");
        // Gives the first `keep` bytes as hex text, or the whole frame by default. The minimum is
        // taken before the cast, so the default SIZE_MAX does not reach the signed type.
        const auto hex = [](const std::vector<uint8_t> &b, size_t keep = SIZE_MAX) {
            const std::vector<uint8_t> kept(b.begin(),
                                            b.begin() + std::ptrdiff_t(std::min(keep, b.size())));
            return hex_bytes(kept);
        };
        const QString tcp = "tcp://gateway.plant:502", rtu_tcp = "rtu+tcp://gateway.plant:4001";
        const int rx = int(FrameKind::answer), tx = int(FrameKind::request);
        for (const QString lang : {"pt", "en", "es"}) {
            // These short helpers hold `lang` by reference and build the expected words from the
            // catalogue, so one set of rows serves the three languages.
            const auto say = [&](const char *key) { return catalogue_text(lang, key); };
            const auto cut = [&](int n) { return fill(say("m_cut"), QString::number(n)); };
            const auto trans = [&](int n) {
                return fill(say("m_transaction"), QString::number(n));
            };
            // The language goes in front of the row name because the same rows are added three
            // times; a failure then names the language it happened in.
            const QByteArray l = lang.toLatin1() + ": ";
            // One byte is half a transaction number, so nothing but the cut itself can be told.
            QTest::newRow(l + "one byte") << lang << hex(mbap_frame("read_holding_answer"), 1)
                                          << true << tcp << rx << say("crc_none") << cut(1);
            // With 4 bytes the transaction number is complete but the unit has not come, so the
            // text starts with the transaction and has no ID.
            QTest::newRow(l + "cut in the header")
                << lang << hex(mbap_frame("read_holding_answer"), 4) << true << tcp << rx
                << say("crc_none") << trans(7) + " (" + cut(4) + ")";
            QTest::newRow(l + "the header, no function")
                << lang << hex(mbap_frame("read_holding_request"), 7) << true << tcp << tx
                << say("crc_none") << "ID 1, " + trans(7) + " (" + cut(7) + ")";
            // Two bytes short: a CRC appended to its PDU would read as the last value.
            QTest::newRow(l + "cut in the PDU")
                << lang << hex(mbap_frame("read_holding_answer"), 13) << true << tcp << rx
                << say("crc_none")
                << "ID 1, " + trans(7) + " - " + say("fn_3") + " (" + cut(13) + ")";
            // The header's length field shows that the frame ended where it should, so no note of
            // a cut is expected, although the function's own fields are not read. The same request
            // in RTU framing is worded as incomplete.
            QTest::newRow(l + "a function not read here, whole by its length")
                << lang << hex(mbap_frame("read_coils_request")) << true << tcp << tx
                << say("crc_none") << "ID 1, " + trans(9) + " - " + fill(say("fn_other"), "1");
            // The code and its words are two separate parts of one template, so both are passed
            // together.
            QTest::newRow(l + "the gateway's exception 11")
                << lang << hex(mbap_frame("exception_11")) << true << tcp
                << int(FrameKind::exception) << say("crc_none")
                << "ID 7, " + trans(12) + " - " + say("fn_3") + ": " +
                       fill_all(say("m_exception"), {"11", say("exc_11")});
            // As the link records it: the framing's failure, with what came.
            QTest::newRow(l + "an RTU answer on a Modbus TCP link")
                << lang << hex(frame("read_input_answer")) << true << tcp
                << int(FrameKind::port_error) << say("crc_good")
                << frame_meaning_text(record(FrameKind::answer, frame("read_input_answer")), lang) +
                       " (" + say("m_rtu_framing") + ")";
            // The record says RTU while its bytes are a Modbus TCP frame. The text must be the one
            // a Modbus TCP record would give, followed by the framing note, and the CRC column
            // must say there is none instead of calling the last two bytes a bad CRC.
            QTest::newRow(l + "a Modbus TCP answer on an RTU over TCP link")
                << lang << hex(mbap_frame("read_input_answer")) << false << rtu_tcp << rx
                << say("crc_none")
                << frame_meaning_text(
                       mbap_record(FrameKind::answer, mbap_frame("read_input_answer")), lang) +
                       " (" + say("m_mbap_framing") + ")";
            // Bytes three and four are 03 04, where a Modbus TCP header carries the protocol
            // identifier 0, so no unit or function may be named from these bytes.
            QTest::newRow(l + "neither framing on a Modbus TCP link")
                << lang << "01 02 03 04 05" << true << tcp << rx << say("crc_none")
                << say("m_not_mbap");
        }
    }
    void mbap_frames_odd() {
        QFETCH(QString, lang);
        QFETCH(QString, hex);
        QFETCH(bool, mbap);
        QFETCH(QString, port);
        QFETCH(int, kind);
        QFETCH(QString, crc);
        QFETCH(QString, meaning);
        // The kind also tells the direction: a row of kind `request` has its bytes read as a
        // request.
        FrameRecord r = record(FrameKind(kind), bytes_of(hex.toLatin1().replace(' ', "")));
        r.mbap = mbap;
        r.port = port.toStdString();
        const QStringList shown = frame_columns(r, lang);
        QCOMPARE(shown[int(FrameColumn::crc)], crc);
        QCOMPARE(shown[int(FrameColumn::meaning)], meaning);
        // Searches the joined row, not just the CRC column, so the words for a bad CRC may not
        // slip into the meaning either.
        QVERIFY(!shown.join(' ').contains(catalogue_text(lang, "crc_bad")));
    }

    // korvel-cli's trace and the CSV export tell a Modbus TCP frame as the monitor does: its
    // transaction and unit, no CRC, and no rate (never a 0).
    void mbap_trace_and_csv_data() {
        QTest::addColumn<QString>("lang");
        QTest::newRow("pt") << "pt";
        QTest::newRow("en") << "en";
        QTest::newRow("es") << "es";
    }
    void mbap_trace_and_csv() {
        QFETCH(QString, lang);
        // The rate is left unset on purpose: the CSV check below expects its field to be empty.
        FrameRecord r = mbap_record(FrameKind::answer, mbap_frame("read_holding_answer"));
        r.turnaround_ms = 8.04;
        // 7 is the transaction number the encoder script gives this frame, as in the table of the
        // twin test.
        const QString meaning = with_transaction(
            frame_meaning_text(record(FrameKind::answer, frame("read_holding_answer")), lang), 7,
            lang);
        const QString line = frame_trace_line(r, lang);
        QCOMPARE(line.mid(line.indexOf("  ") + 2),
                 "tcp://gateway.plant:502  RX  " + catalogue_text(lang, "fk_answer") + "  " +
                     catalogue_text(lang, "crc_none") + "  8.0 ms  " +
                     hex_bytes(mbap_frame("read_holding_answer")) + "  " + meaning);
        const QString row = QString::fromStdString(frame_csv_row(r, lang));
        // The row starts with the time, so its end is compared. The two commas after the port
        // enclose the empty rate, and the meaning is in quotes because its list of values contains
        // commas.
        QVERIFY2(row.endsWith("," + catalogue_text(lang, "origin_link") +
                              ",tcp://gateway.plant:502,,RX," + catalogue_text(lang, "fk_answer") +
                              "," + catalogue_text(lang, "crc_none") + ",8.0," +
                              hex_bytes(mbap_frame("read_holding_answer")) + ",\"" + meaning +
                              "\"\n"),
                 qPrintable(row));
    }

    // The log keeps the last N records whatever is added, and a reader gets each record once.
    void log_is_bounded() {
        FrameLog log(100);
        // The reader's place in the log. since() takes it by reference and moves it past what it
        // returns, so each reader keeps a cursor of its own and starts at 0.
        uint64_t seen = 0;
        for (int i = 0; i < 30; ++i)
            log.add(record(FrameKind::request, {uint8_t(i)}));
        auto got = log.since(seen);
        QCOMPARE(got.size(), size_t(30));
        QCOMPARE(int(got.front().bytes[0]), 0);
        // Asking again without new records gives nothing, which shows that the first call moved
        // the cursor.
        QCOMPARE(log.since(seen).size(), size_t(0));
        // A reader that fell behind by more than the buffer gets the last N, in order.
        for (int i = 30; i < 280; ++i)
            log.add(record(FrameKind::request, {uint8_t(i)}));
        got = log.since(seen);
        QCOMPARE(got.size(), size_t(100));
        // Records 30 to 279 were added, 250 in all, and the last 100 of them are 180 to 279.
        QCOMPARE(int(got.front().bytes[0]), 180);
        // The payload is one byte, so record 279 carries 279 - 256 = 23.
        QCOMPARE(int(got.back().bytes[0]), 279 & 0xFF);
        // Cleared: nothing old comes again; what follows does.
        log.clear();
        QCOMPARE(log.since(seen).size(), size_t(0));
        // The cursor was not reset after the clear, yet the next record must reach this reader:
        // clearing may not put new records behind a cursor that is already in use.
        log.add(record(FrameKind::answer, {1}));
        QCOMPARE(log.since(seen).size(), size_t(1));
    }

    // A reader told how many records came while it did not take them, how many of them the
    // buffer still holds and how many its bound pushed out; a clear drops nothing.
    void log_counts_what_its_bound_dropped_data() {
        // The five counts are tied: held is the smaller of `added` and the bound of 100, and
        // dropped is what `added` has beyond it. Neither `before` nor `cleared` counts towards
        // them.
        QTest::addColumn<int>("before");  // added and taken first
        QTest::addColumn<int>("cleared"); // then added and cleared before the reader took them
        QTest::addColumn<int>("added");   // then added
        QTest::addColumn<int>("held");
        QTest::addColumn<int>("dropped");
        QTest::newRow("within the bound") << 5 << 0 << 60 << 60 << 0;
        QTest::newRow("exactly the bound") << 5 << 0 << 100 << 100 << 0;
        // 1158 come while the reader is away; the buffer keeps 100, so 1158 - 100 = 1058 were
        // pushed out.
        QTest::newRow("past the bound") << 5 << 0 << 1158 << 100 << 1058;
        QTest::newRow("cleared, then within") << 5 << 70 << 40 << 40 << 0;
        // Of the 130 added after the clear 30 were pushed out. The 70 cleared ones are not added
        // to that, or the count would be 100.
        QTest::newRow("cleared, then past") << 5 << 70 << 130 << 100 << 30;
    }
    void log_counts_what_its_bound_dropped() {
        QFETCH(int, before);
        QFETCH(int, cleared);
        QFETCH(int, added);
        QFETCH(int, held);
        QFETCH(int, dropped);
        FrameLog log(100);
        uint64_t seen = 0;
        for (int i = 0; i < before; ++i)
            log.add(record(FrameKind::request, {uint8_t(i)}));
        // The records returned are not needed; the call is made to move `seen` past them, so that
        // they count neither as held nor as dropped.
        log.since(seen);
        for (int i = 0; i < cleared; ++i)
            log.add(record(FrameKind::answer, {uint8_t(i)}));
        // The rows with 0 leave clear() out entirely, so they test the bound by itself.
        if (cleared > 0)
            log.clear();
        for (int i = 0; i < added; ++i)
            log.add(record(FrameKind::timeout, {uint8_t(i)}));
        // Looking at what waits must not move the cursor: the since() call below still has to
        // return the same number of records and report the same loss.
        const FrameLog::Waiting w = log.waiting(seen);
        QCOMPARE(int(w.held), held);
        QCOMPARE(int(w.dropped), dropped);
        // A number that no row expects, so a since() that left it unwritten would fail, even in
        // the rows where nothing was dropped.
        uint64_t gone = 99999;
        const auto got = log.since(seen, &gone);
        QCOMPARE(int(got.size()), held);
        QCOMPARE(int(gone), dropped);
        // The newest record must survive the bound. With 1158 added its byte is 1157 & 0xFF = 133.
        if (held > 0)
            QCOMPARE(int(got.back().bytes[0]), (added - 1) & 0xFF);
        // Taken: nothing waits, nothing more is dropped.
        QCOMPARE(int(log.waiting(seen).held), 0);
        QCOMPARE(int(log.waiting(seen).dropped), 0);
        // The loss is told once: this call must write 0 over the earlier count, not leave it or
        // add to it.
        log.since(seen, &gone);
        QCOMPARE(int(gone), 0);
    }

    // Links add from their threads while a reader takes: nothing lost within the bound, each
    // record whole.
    void log_takes_from_many_threads() {
        // The bound lies far above the 8000 records added below, so none can be pushed out and a
        // missing record would mean that it was lost between threads.
        const auto log = std::make_shared<FrameLog>(100000);
        // One tap serves all four threads at once, so calling it must be sound without a lock on
        // the caller's side.
        const FrameTap tap = tap_into(log);
        std::vector<std::thread> links;
        // `t` is captured by value because the loop goes on changing it while the threads run. The
        // tap is captured by reference and must outlive the threads, which the joins below see to.
        for (int t = 0; t < 4; ++t)
            links.emplace_back([&tap, t] {
                for (int i = 0; i < 2000; ++i)
                    tap(record(FrameKind::request, {uint8_t(t), uint8_t(i & 0xFF)}));
            });
        uint64_t seen = 0;
        size_t taken = 0;
        // Reads while the threads are still adding. 4 threads with 2000 records each make 8000; a
        // lost record would keep the loop waiting.
        while (taken < 8000) {
            // A record with other than 2 bytes adds 1000000, which ends the loop and makes the
            // final comparison fail instead of passing unnoticed.
            for (const FrameRecord &r : log->since(seen))
                taken += r.bytes.size() == 2 ? 1 : 1000000;
            std::this_thread::yield();
        }
        // Joined before the comparison, because a failing QCOMPARE returns at once, and destroying
        // a thread that is still joinable ends the program.
        for (std::thread &l : links)
            l.join();
        QCOMPARE(taken, size_t(8000));
    }

    // The export: UTF-8 with a byte-order mark, the titles in the language, the time with its
    // date, and fields quoted where a spreadsheet needs it.
    void csv_export_data() {
        QTest::addColumn<bool>("search");
        QTest::addColumn<int>("baud");
        QTest::addColumn<QString>("origin_baud"); // the row's second to fourth fields
        const QString link = catalogue_text("pt", "origin_link");
        const QString probe = catalogue_text("pt", "origin_search");
        QTest::newRow("the operator's link") << false << 19200 << link + ",/dev/ttyUSB0,19200";
        QTest::newRow("a search's probe") << true << 9600 << probe + ",/dev/ttyUSB0,9600";
        // A rate of 0 means not known and must leave its field empty. The text ends in a comma for
        // that reason: with the ",RX" that follows, the row has two commas side by side.
        QTest::newRow("a rate not told") << false << 0 << link + ",/dev/ttyUSB0,";
    }
    void csv_export() {
        QFETCH(bool, search);
        QFETCH(int, baud);
        QFETCH(QString, origin_baud);
        FrameRecord r = record(FrameKind::answer, frame("read_holding_answer"));
        r.turnaround_ms = 8.04;
        r.search = search;
        r.baud = baud;
        const std::string header = frames_csv_header("pt");
        // rfind with position 0 tests whether the header starts with the three bytes of the mark;
        // they are then cut off so that the titles can be compared as text.
        QVERIFY(header.rfind("\xEF\xBB\xBF", 0) == 0);
        QCOMPARE(QString::fromStdString(header.substr(3)),
                 "Hora,Origem,Porta,Baud,Sentido,Evento,CRC,ms,Bytes,Significado\n");
        // Unlike the monitor's time column, the exported time has its date in front. It comes from
        // the clock, so a pattern checks it and the fixed part of the row is compared from the
        // end.
        const QString row = QString::fromStdString(frame_csv_row(r, "pt"));
        QVERIFY2(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3},")
                     .match(row)
                     .hasMatch(),
                 qPrintable(row));
        // 8.04 is rounded to 8.0. The bytes stay unquoted since spaces do not part fields, while
        // the commas between the values put the meaning in quotes.
        QVERIFY2(row.endsWith("," + origin_baud +
                              ",RX,Resposta,OK,8.0,01 03 06 00 03 FF 38 01 F4 D4 BB,"
                              "\"ID 1 - Ler registradores holding: valores 3, 65336, 500\"\n"),
                 qPrintable(row));
    }
};

// Creates no application object. The encoder scripts can still be run, since QProcess's waiting
// calls need no event loop. The .moc include that follows is required because the Q_OBJECT class
// is defined in a source file.
QTEST_APPLESS_MAIN(TestFrames)
#include "test_frames.moc"
