// The window's start, made cheaper, looks as it did: the logo's shipped copies are the very
// pixels the window decodes from the logo itself, a copy is used only for the logo it was made
// from, and the window drawn from the copies is the window drawn without them, pixel by pixel,
// in every language.

#include "window_fixture.h"

#include "texts/catalogue.h"
#include "window/image_file.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDataStream>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QSaveFile>
#include <QtTest>

#include <vector>

namespace {
const QByteArray CONFIG = R"({
  "baudrate": 19200, "slave_id": 5,
  "sensor_types": {"TC K": 3, "Pt100": 0, "TC J": 2},
  "registers": {"sensor_type": 0, "min_value": 1, "max_value": 2, "temperature": 0}
})";
const QVector<PortInfo> PORTS = {{"/dev/ttyA", "USB serial"}, {"/dev/ttyB", ""}};

QString shipped(const QString &name) {
    return QFileInfo(QStringLiteral(__FILE__)).dir().filePath("../resources/" + name);
}

QString logo_path() {
    return QString::fromStdString(LOGO_PATH);
}

// The header's logo (the header's one label without a name).
QLabel *logo_of(MainWindow &w) {
    for (QLabel *l : w.findChild<QWidget *>("Header")->findChildren<QLabel *>())
        if (l->objectName().isEmpty())
            return l;
    return nullptr;
}

// The logo and its copies where the window looks for them, as the program ships them.
void place_logo(bool with_copies) {
    const QDir app(QString::fromStdString(APP_DIR));
    for (const QString &name :
         app.entryList({QStringLiteral("logo.png"), QStringLiteral("logo.*px.*")}, QDir::Files))
        QFile::remove(app.filePath(name));
    const QDir resources(QFileInfo(shipped("logo.png")).dir());
    QStringList names{QStringLiteral("logo.png")};
    if (with_copies)
        names << resources.entryList({QStringLiteral("logo.*px.pixels")}, QDir::Files);
    for (const QString &name : names)
        QVERIFY(QFile::copy(resources.filePath(name), app.filePath(name)));
}

// Writes a copy in the format image_file.h gives, of `image`, as if made from the file at
// `source`: what a copy of another image under this logo's name would be. Its own writer, of
// words as they are only (no repeated runs), so that the window's reading is checked against
// the format rather than against its own writer.
void write_copy_of(const QImage &image, const QString &source, const QString &to) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    QByteArray words;
    QDataStream packed(&words, QIODevice::WriteOnly);
    packed.setByteOrder(QDataStream::LittleEndian);
    const int count = argb.width() * argb.height();
    for (int i = 0; i < count; i += 0x8000) {
        const int n = qMin(0x8000, count - i);
        packed << quint16(n - 1);
        for (int k = i; k < i + n; ++k)
            packed << quint32(argb.pixel(k % argb.width(), k / argb.width()));
    }
    QSaveFile file(to);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QDataStream out(&file);
    out.setVersion(QDataStream::Qt_5_0);
    out << QByteArray(COPY_MAGIC) << quint32(argb.width()) << quint32(argb.height())
        << quint32(QImage::Format_ARGB32) << file_digest(source) << words;
    QVERIFY(file.commit());
}

// Which of the window's combo boxes had made their list views when it first painted.
class ListsAtFirstPaint : public QObject {
  public:
    ListsAtFirstPaint(MainWindow *w, const QStringList &keys) : w_(w), keys_(keys) {
        w->installEventFilter(this);
    }
    bool painted = false;
    QStringList with_list;
    bool eventFilter(QObject *, QEvent *e) override {
        if (e->type() == QEvent::Paint && !painted) {
            painted = true;
            for (const QString &key : keys_)
                if (!w_->ui().get<QComboBox>(key)->findChildren<QAbstractItemView *>().isEmpty())
                    with_list << key;
        }
        return false;
    }

  private:
    MainWindow *w_;
    QStringList keys_;
};

// The window as it is first shown, in `lang` chosen by the operator.
QImage shown_window(const QString &lang) {
    auto w = make_window(CONFIG, PORTS);
    seams(*w).search_start->stop();
    for (size_t i = 0; i < LANGUAGES.size(); ++i)
        if (lang == QLatin1String(LANGUAGES[i].code))
            w->ui().get<QComboBox>("combo_lang")->setCurrentIndex(int(i));
    w->show();
    if (!QTest::qWaitForWindowExposed(w.get()))
        return {};
    QTest::qWait(50);
    return w->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}
} // namespace

class TestStartLook : public QObject {
    Q_OBJECT

  private slots:
    void cleanup() {
        const QDir app(QString::fromStdString(APP_DIR));
        for (const QString &name :
             app.entryList({QStringLiteral("logo.png"), QStringLiteral("logo.*px.*")}, QDir::Files))
            QFile::remove(app.filePath(name));
        remove_config();
    }

    // Each copy resources/ ships is the window's own decoding of resources/logo.png at that
    // height: the same size, format and pixels. A logo changed without its copies made again
    // (scripts/make_logo.cpp --copies) fails here.
    void shipped_copies_are_the_decoded_logo_data() {
        QTest::addColumn<int>("tall");
        for (const qreal scale : LOGO_COPY_SCALES) {
            const int tall = qRound(LOGO_HEIGHT * scale);
            QTest::newRow(qPrintable(QStringLiteral("%1 px").arg(tall))) << tall;
        }
    }
    void shipped_copies_are_the_decoded_logo() {
        QFETCH(int, tall);
        const QString logo = shipped("logo.png");
        QVERIFY(QFile::exists(height_copy_path(logo, tall)));
        const QImage copy = read_height_copy(logo, tall);
        const QImage decoded = read_at_height(logo, tall);
        QVERIFY(!decoded.isNull());
        QCOMPARE(copy.size(), decoded.size());
        QCOMPARE(copy.format(), decoded.format());
        QVERIFY(copy == decoded);
    }

    // A copy is written as the window decodes: what write_height_copy keeps, read_height_copy
    // gives back exactly, for a logo with transparency and for one without.
    void copies_keep_their_pixels_data() {
        QTest::addColumn<bool>("opaque");
        QTest::newRow("with transparency") << false;
        QTest::newRow("opaque") << true;
    }
    void copies_keep_their_pixels() {
        QFETCH(bool, opaque);
        QTemporaryDir dir;
        const QString logo = dir.filePath("logo.png");
        QImage image(300, 120, opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                image.setPixel(x, y, qRgba(x % 256, y * 2, (x * y) % 256, opaque ? 255 : x % 256));
        QVERIFY(image.save(logo));
        for (const int tall : {31, 58, 120}) {
            QCOMPARE(write_height_copy(logo, tall), QString());
            const QImage copy = read_height_copy(logo, tall);
            QVERIFY(copy == read_at_height(logo, tall));
            QCOMPARE(copy.format(), opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32);
        }
    }

    // The runs of a copy: packed and unpacked back to the same words, and runs that do not
    // make exactly the image's words refused.
    void runs_of_words_data() {
        QTest::addColumn<QByteArray>("packed");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("whole");
        const std::vector<quint32> words = {7, 7, 7, 1, 2, 3, 3, 9};
        const QByteArray packed = pack_words(words.data(), qsizetype(words.size()));
        QTest::newRow("as packed") << packed << int(words.size()) << true;
        QTest::newRow("a word short")
            << packed.left(packed.size() - 1) << int(words.size()) << false;
        QTest::newRow("more words than the image") << packed << int(words.size()) - 1 << false;
        QTest::newRow("fewer words than the image") << packed << int(words.size()) + 1 << false;
        // A run of 0x7fff + 1 words, then a literal of one word with its word missing.
        QTest::newRow("a run past the end") << QByteArray("\xff\xff\1\0\0\0", 6) << 5 << false;
        QTest::newRow("a literal without its word") << QByteArray("\0\0", 2) << 1 << false;
        QTest::newRow("nothing for nothing") << QByteArray() << 0 << true;
    }
    void runs_of_words() {
        QFETCH(QByteArray, packed);
        QFETCH(int, count);
        QFETCH(bool, whole);
        std::vector<quint32> out(size_t(count) + 1, 0xdeadbeef);
        QCOMPARE(unpack_words(packed, out.data(), count), whole);
        if (whole && count == 8)
            QCOMPARE(out, (std::vector<quint32>{7, 7, 7, 1, 2, 3, 3, 9, 0xdeadbeef}));
    }

    // A copy that is not of this logo at this height is never shown: the logo is decoded.
    void copy_not_of_this_logo_is_not_used_data() {
        QTest::addColumn<QString>("damage");
        QTest::newRow("the logo replaced") << "replaced";
        QTest::newRow("another height's copy") << "renamed";
        QTest::newRow("cut short") << "truncated";
        QTest::newRow("not a copy") << "garbage";
        QTest::newRow("empty") << "empty";
    }
    void copy_not_of_this_logo_is_not_used() {
        QFETCH(QString, damage);
        QTemporaryDir dir;
        const QString logo = dir.filePath("logo.png");
        QVERIFY(QFile::copy(shipped("logo.png"), logo));
        const int tall = LOGO_HEIGHT;
        const QString copy = height_copy_path(logo, tall);
        QCOMPARE(write_height_copy(logo, tall), QString());
        QVERIFY(!read_height_copy(logo, tall).isNull());
        if (damage == "replaced") {
            QImage other(400, 200, QImage::Format_ARGB32);
            other.fill(Qt::green);
            QFile::remove(logo);
            QVERIFY(other.save(logo));
        } else if (damage == "renamed") {
            QCOMPARE(write_height_copy(logo, tall + 2), QString());
            QFile::remove(copy);
            QVERIFY(QFile::rename(height_copy_path(logo, tall + 2), copy));
        } else {
            QFile file(copy);
            QVERIFY(file.open(QIODevice::ReadWrite));
            const QByteArray bytes = file.readAll();
            QVERIFY(file.resize(0));
            if (damage == "truncated")
                file.write(bytes.left(bytes.size() / 2));
            else if (damage == "garbage")
                file.write(QByteArray(bytes.size(), '\x5a'));
        }
        QVERIFY(read_height_copy(logo, tall).isNull());
    }

    // The window takes a copy that names its logo, and only such a copy: one made of another
    // image under the shipped logo's digest shows that image, one of another logo is ignored.
    void window_shows_the_copy_of_its_logo() {
        place_logo(false);
        const qreal ratio = qApp->devicePixelRatio();
        const int tall = qRound(LOGO_HEIGHT * ratio);
        const QImage decoded = read_at_height(logo_path(), tall);
        QImage other(decoded.size(), QImage::Format_ARGB32);
        other.fill(qRgba(200, 30, 30, 128));
        const auto shown = [] {
            auto w = make_window(CONFIG);
            return logo_of(*w)
                ->pixmap(Qt::ReturnByValue)
                .toImage()
                .convertToFormat(QImage::Format_ARGB32);
        };
        const auto as_drawn = [](const QImage &image) {
            return QPixmap::fromImage(image).toImage().convertToFormat(QImage::Format_ARGB32);
        };
        QVERIFY(shown() == as_drawn(decoded));
        write_copy_of(other, logo_path(), height_copy_path(logo_path(), tall));
        QVERIFY(shown() == as_drawn(other));
        QTemporaryDir dir;
        QVERIFY(QFile::copy(shipped("logo_icon.png"), dir.filePath("icon.png")));
        write_copy_of(other, dir.filePath("icon.png"), height_copy_path(logo_path(), tall));
        QVERIFY(shown() == as_drawn(decoded));
    }

    // The window with the shipped copies is, pixel by pixel, the window that decodes its logo
    // whole, as it did before there were copies, in each language.
    void window_looks_the_same_with_the_copies_data() {
        QTest::addColumn<QString>("lang");
        for (const Language &l : LANGUAGES)
            QTest::newRow(l.code) << QString(l.code);
    }
    void window_looks_the_same_with_the_copies() {
        QFETCH(QString, lang);
        const ProgramLook look;
        QVERIFY(look.ok());
        place_logo(true);
        // At a scale with no copy (QT_SCALE_FACTOR) both windows would decode the logo.
        if (!QFile::exists(
                height_copy_path(logo_path(), qRound(LOGO_HEIGHT * qApp->devicePixelRatio()))))
            QSKIP("no copy of the logo is shipped for this display scale");
        const QImage copied = shown_window(lang);
        place_logo(false);
        const QImage decoded = shown_window(lang);
        QVERIFY(!decoded.isNull());
        QCOMPARE(copied.size(), decoded.size());
        QVERIFY(copied == decoded);
        const QString dir = qEnvironmentVariable("KORVEL_SCREENSHOTS");
        if (!dir.isEmpty())
            copied.save(dir + "/start-" + lang + ".png");
    }

    // The combo boxes are made in place, so none has made its list when the window's first
    // frame is drawn: each makes it when first opened, the port chooser once its ports are
    // listed after that frame.
    void lists_wait_for_the_first_frame() {
        const ProgramLook look;
        QVERIFY(look.ok());
        write_config(CONFIG);
        list_ports(PORTS);
        MainWindow w;
        seams(w).search_start->stop();
        const QStringList keys = {"com_port", "com_baud", "combo_type", "combo_lang"};
        ListsAtFirstPaint first(&w, keys);
        w.show();
        QTRY_VERIFY(first.painted);
        QCOMPARE(first.with_list, QStringList());
        QTRY_COMPARE(w.ui().get<QComboBox>("com_port")->count(), PORTS.size() + 1);
        // Opened, a list is there as before.
        auto *types = w.ui().get<QComboBox>("combo_type");
        types->showPopup();
        QVERIFY(types->view()->isVisible());
        QCOMPARE(types->view()->model()->rowCount(), 3);
        types->hidePopup();
    }
};

QTEST_MAIN(TestStartLook)
#include "test_start_look.moc"
