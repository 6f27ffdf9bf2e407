#include "device/rules.h"
#include "device/units.h"
#include "link/encoding.h"

#include <QtTest>

#include <cmath>

class TestEncoding : public QObject {
    Q_OBJECT
  private slots:
    void signed16_data() {
        QTest::addColumn<qlonglong>("in");
        QTest::addColumn<qlonglong>("out");
        QTest::newRow("65535") << 65535LL << -1LL;
        QTest::newRow("32768") << 32768LL << -32768LL;
        QTest::newRow("32767") << 32767LL << 32767LL;
        QTest::newRow("64536") << 64536LL << -1000LL;
        QTest::newRow("0") << 0LL << 0LL;
        // A negative input is not passed through unchanged: it is raised by 65536, so -1 gives
        // 65535.
        QTest::newRow("-1 raised") << -1LL << 65535LL;
    }
    void signed16() {
        QFETCH(qlonglong, in);
        QFETCH(qlonglong, out);
        QCOMPARE(::signed16(static_cast<long long>(in)), static_cast<long long>(out));
    }
    // The fraction is dropped before the sign is worked out: 32768.9 becomes 32768, then -32768.
    // Rounding first would give 32769 and so -32767.
    void signed16_truncates() { QCOMPARE(::signed16_truncating(32768.9), -32768LL); }

    // Only the low 16 bits are kept and nothing is refused: -1000 + 65536 = 64536, 65536 wraps to
    // 0, and 2^40 + 7 leaves 7.
    void raw16_data() {
        QTest::addColumn<qlonglong>("in");
        QTest::addColumn<int>("out");
        QTest::newRow("-1") << -1LL << 65535;
        QTest::newRow("-32768") << -32768LL << 32768;
        QTest::newRow("65536") << 65536LL << 0;
        QTest::newRow("12") << 12LL << 12;
        QTest::newRow("-1000") << -1000LL << 64536;
        QTest::newRow("beyond 32 bits") << (1LL << 40) + 7 << 7;
    }
    void raw16() {
        QFETCH(qlonglong, in);
        QFETCH(int, out);
        QCOMPARE(int(::raw16(static_cast<long long>(in))), out);
    }

    // The value is multiplied by the scale, rounded with halves going to the even neighbour, then
    // wrapped. So 12.5 gives 12 but 13.5 gives 14, and -12.5 at scale 10 is -125, stored as 65411.
    void word_from_range_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("scale");
        QTest::addColumn<int>("word");
        QTest::newRow("12.5 to even") << 12.5 << 1.0 << 12;
        QTest::newRow("13.5 to even") << 13.5 << 1.0 << 14;
        QTest::newRow("12.4") << 12.4 << 1.0 << 12;
        QTest::newRow("12.6") << 12.6 << 1.0 << 13;
        QTest::newRow("-0.5") << -0.5 << 1.0 << 0;
        QTest::newRow("-1.5") << -1.5 << 1.0 << 65534;
        QTest::newRow("-1") << -1.0 << 1.0 << 65535;
        QTest::newRow("2.5") << 2.5 << 1.0 << 2;
        QTest::newRow("3.5") << 3.5 << 1.0 << 4;
        QTest::newRow("-2.5") << -2.5 << 1.0 << 65534;
        QTest::newRow("-12.5 x10") << -12.5 << 10.0 << 65411;
        QTest::newRow("12.3 x100") << 12.3 << 100.0 << 1230;
    }
    void word_from_range() {
        QFETCH(double, value);
        QFETCH(double, scale);
        QFETCH(int, word);
        const auto w = ::word_from_range(value, scale);
        QVERIFY(w.has_value());
        QCOMPARE(int(*w), word);
    }

    // Every one-decimal value the window accepts gives the exact decimal product, so no
    // error of the binary product reaches the rounding.
    void one_decimal_values_scale_exactly() {
        for (const int scale : {10, 100}) {
            for (long tenths = std::lround(RANGE_LOW * 10); tenths <= std::lround(RANGE_HIGH * 10);
                 ++tenths) {
                const double value = tenths / 10.0;
                const auto whole = scaled_whole(value, scale);
                QVERIFY(whole.has_value());
                QCOMPARE(*whole, static_cast<long long>(tenths) * scale / 10);
            }
        }
    }

    void unusable_products() {
        // The product overflows to infinity here and is not a number in the next line. Neither has
        // a whole value, so the result is empty.
        QVERIFY(!scaled_whole(1e300, 1e300).has_value());
        QVERIFY(!scaled_whole(1.0, std::numeric_limits<double>::quiet_NaN()).has_value());
    }

    // The way back: the word takes its sign first and is divided by the scale second, so 65411
    // becomes -125 and then -12.5.
    void range_from_word_data() {
        QTest::addColumn<int>("word");
        QTest::addColumn<double>("scale");
        QTest::addColumn<double>("value");
        QTest::newRow("65535 x1") << 65535 << 1.0 << -1.0;
        QTest::newRow("1372 x1") << 1372 << 1.0 << 1372.0;
        QTest::newRow("65411 x10") << 65411 << 10.0 << -12.5;
        QTest::newRow("65336 x1") << 65336 << 1.0 << -200.0;
        QTest::newRow("65336 x10") << 65336 << 10.0 << -20.0;
    }
    void range_from_word() {
        QFETCH(int, word);
        QFETCH(double, scale);
        QFETCH(double, value);
        QCOMPARE(::range_from_word(quint16(word), scale), value);
    }

    // The word counts hundredths of a degree and, unlike the range words, has no sign: 65535 reads
    // as 655.35, not -0.01. Small values keep their zeros, so 5 gives 0.05.
    void temperature_text_data() {
        QTest::addColumn<int>("word");
        QTest::addColumn<QString>("text");
        QTest::newRow("2534") << 2534 << QString::fromUtf8("25.34 °C");
        QTest::newRow("2537") << 2537 << QString::fromUtf8("25.37 °C");
        QTest::newRow("65535 unsigned") << 65535 << QString::fromUtf8("655.35 °C");
        QTest::newRow("65036 unsigned") << 65036 << QString::fromUtf8("650.36 °C");
        QTest::newRow("100") << 100 << QString::fromUtf8("1.00 °C");
        QTest::newRow("5") << 5 << QString::fromUtf8("0.05 °C");
        QTest::newRow("0") << 0 << QString::fromUtf8("0.00 °C");
    }
    void temperature_text() {
        QFETCH(int, word);
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(::temperature_text(quint16(word))), text);
    }

    // The same text as printf's "%.2f °C" in the C locale, for every word.
    void temperature_text_matches_printf() {
        for (int w = 0; w <= 65535; ++w) {
            char buf[32];
            // The literal is split before the C because a hexadecimal escape takes every hex digit
            // that follows, and C is one.
            std::snprintf(buf, sizeof buf,
                          "%.2f \xC2\xB0"
                          "C",
                          w / 100.0);
            if (::temperature_text(quint16(w)) != buf)
                QFAIL(qPrintable(QString("word %1: %2").arg(w).arg(buf)));
        }
    }
};

QTEST_APPLESS_MAIN(TestEncoding)
#include "test_encoding.moc"
