#include "drawn_tone.h"
#include "rule_texts.h"
#include "window_fixture.h"

#include "app/branding.h"
#include "device/rules.h"
#include "link/modbus_client.h"
#include "texts/catalogue.h"
#include "texts/cli_texts.h"
#include "texts/failure_texts.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QTranslator>
#include <QtTest>

namespace {
// The port, speed and id differ from what an empty configuration gives (first port, 9600, 1), so a
// window that shows /dev/ttyB, 19200 and 5 must have read them from here. The sensor types are not
// in alphabetical order: TC K is expected as the current one, which holds while the file's order
// is kept, whereas a sorted list would start with Pt100.
const QByteArray CONFIG = R"({
  "port": "/dev/ttyB", "baudrate": 19200, "slave_id": 5,
  "sensor_types": {"TC K": 3, "Pt100": 0, "TC J": 2},
  "registers": {"sensor_type": 0, "min_value": 1, "max_value": 2, "temperature": 0}
})";
// The configured /dev/ttyB stands second, so finding it selected proves a preselection and not
// just a chooser resting on its first item. The text beside a name is expected back as the item's
// data.
const QVector<PortInfo> PORTS = {
    {"/dev/ttyA", "USB serial"}, {"/dev/ttyB", ""}, {"/dev/ttyC", "x"}};

// The key must be one of those listed in registry_data, and the class asked for must match the one
// given there.
QLabel *label(MainWindow &w, const char *key) {
    return w.ui().get<QLabel>(key);
}
QPushButton *button(MainWindow &w, const char *key) {
    return w.ui().get<QPushButton>(key);
}

// Counts the restyles a widget goes through: each setStyleSheet sends it a StyleChange.
class StyleChanges : public QObject {
  public:
    // Counting starts here, so restyles from the window's construction are left out. Qt drops a
    // destroyed filter object from the widget by itself, so the counter may go before the widget
    // does.
    explicit StyleChanges(QWidget *w) { w->installEventFilter(this); }
    int count = 0;
    bool eventFilter(QObject *, QEvent *e) override {
        if (e->type() == QEvent::StyleChange)
            ++count;
        // False lets the event through. True would swallow it, and the widget would miss the very
        // restyle being counted.
        return false;
    }
};

// What the port chooser held when a widget first painted.
class FirstPaint : public QObject {
  public:
    // Has to be installed before the window is shown, or the first paint may already be over.
    FirstPaint(QWidget *w, const QComboBox *ports) : ports_(ports) { w->installEventFilter(this); }
    bool painted = false;
    // Stays -1 while no paint has been seen, which keeps that case apart from a paint with an
    // empty chooser, which gives 0.
    int ports_listed = -1;
    bool eventFilter(QObject *, QEvent *e) override {
        // A filter runs before the widget's own handler, so the count is taken just before the
        // first frame is drawn. The flag then shuts out later paints, which would see the list
        // already filled.
        if (e->type() == QEvent::Paint && !painted) {
            painted = true;
            ports_listed = ports_->count();
        }
        return false;
    }

  private:
    const QComboBox *ports_;
};

// Why the text of `w` does not fit the room its widget gives it, or empty when it fits.
QString clipping(QWidget *w) {
    const QFontMetrics fm = w->fontMetrics();
    // An exact fit is a fit: 120 px of text in 120 px of room gives an empty result, while 121 px
    // in 120 gives a sentence with the text and both numbers.
    const auto too_narrow = [&](const QString &text, int need, int have) {
        return need <= have
                   ? QString()
                   : QStringLiteral("\"%1\" needs %2 px, has %3").arg(text).arg(need).arg(have);
    };
    if (auto *b = qobject_cast<QPushButton *>(w)) {
        QStyleOptionButton opt;
        // The style computes from this option object, so size, font and state have to be copied
        // into it from the button first; the text is not part of initFrom and is set separately.
        opt.initFrom(b);
        opt.text = b->text();
        const QRect room = b->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, b);
        // With TextShowMnemonic the "&" that marks a shortcut key is left out of the width, since
        // it is not drawn.
        return too_narrow(b->text(), fm.size(Qt::TextShowMnemonic, b->text()).width(),
                          room.width());
    }
    if (auto *l = qobject_cast<QLabel *>(w)) {
        // An empty label has nothing to clip, and a label with a picture is not judged by its
        // text.
        if (l->text().isEmpty() || !l->pixmap(Qt::ReturnByValue).isNull())
            return QString();
        // contentsRect already leaves out the frame; the label's own margin comes off on all four
        // sides as well.
        const QRect room =
            l->contentsRect().adjusted(l->margin(), l->margin(), -l->margin(), -l->margin());
        int need = fm.horizontalAdvance(l->text());
        // For rich text the plain measure would count the tags as visible characters. A document
        // with the label's font lays out the markup and tells the width of what is really shown.
        if (l->textFormat() == Qt::RichText) {
            QTextDocument doc;
            doc.setDefaultFont(l->font());
            // A text document has a margin of its own by default, which would be added to the
            // width and report a label as too narrow when it is not.
            doc.setDocumentMargin(0);
            doc.setHtml(l->text());
            // The ideal width can be a fraction of a pixel; it is rounded up so that 100.2 px is
            // not taken to fit in 100.
            need = qCeil(doc.idealWidth());
        }
        // Height is checked against a single line and before the width, so a label that is too low
        // is reported for that even when its text is also too wide.
        if (fm.height() > room.height())
            return QStringLiteral("\"%1\" needs %2 px of height, has %3")
                .arg(l->text())
                .arg(fm.height())
                .arg(room.height());
        return too_narrow(l->text(), need, room.width());
    }
    if (auto *g = qobject_cast<QGroupBox *>(w)) {
        QStyleOptionGroupBox opt;
        opt.initFrom(g);
        opt.text = g->title();
        // The label's rectangle is worked out for a box that has both a title and a frame, so both
        // parts must be named here.
        opt.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
        const QRect room =
            g->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, g);
        // The style sizes the title's tab from the text; the box must hold the whole tab.
        if (room.right() > g->rect().right())
            return QStringLiteral("title tab \"%1\" ends at %2, the box at %3")
                .arg(g->title())
                .arg(room.right())
                .arg(g->rect().right());
        return too_narrow(g->title(), fm.horizontalAdvance(g->title()), room.width());
    }
    if (auto *c = qobject_cast<QComboBox *>(w)) {
        QStyleOptionComboBox opt;
        opt.initFrom(c);
        // Whether the box can be edited and whether it has a frame both influence the room the
        // style leaves for the text, so they are taken from the widget and not left at the
        // option's defaults.
        opt.editable = c->isEditable();
        opt.frame = c->hasFrame();
        opt.subControls = QStyle::SC_All;
        const QRect room =
            c->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, c);
        // Any item may become the current one.
        for (int i = 0; i < c->count(); ++i) {
            // The first item that does not fit ends the search, so one line is reported per
            // chooser even if several items are too long.
            const QString why =
                too_narrow(c->itemText(i), fm.horizontalAdvance(c->itemText(i)), room.width());
            if (!why.isEmpty())
                return why;
        }
        return QString();
    }
    if (auto *s = qobject_cast<QAbstractSpinBox *>(w)) {
        // The number is drawn by a line edit inside the spin box, so it is that inner widget's
        // font and width that count.
        auto *edit = s->findChild<QLineEdit *>();
        // The longest texts the box can hold; QLineEdit keeps 2 px each side of its text.
        QStringList extremes;
        // textFromValue goes through the box's own formatting, so the decimals and the separator
        // are measured as they are displayed. Both ends are needed, because a minus sign can make
        // the minimum the longer text.
        if (auto *d = qobject_cast<QDoubleSpinBox *>(s))
            extremes << d->textFromValue(d->minimum()) << d->textFromValue(d->maximum());
        else if (auto *i = qobject_cast<QSpinBox *>(s))
            extremes << QString::number(i->minimum()) << QString::number(i->maximum());
        for (const QString &t : extremes) {
            // The 4 is the 2 px on each side: an editor 60 px wide has 56 px left for the digits.
            const QString why = too_narrow(t, edit->fontMetrics().horizontalAdvance(t),
                                           edit->contentsRect().width() - 4);
            if (!why.isEmpty())
                return why;
        }
    }
    return QString();
}

// Every labelled widget of the window whose text does not fit, one line each.
QStringList clipped_widgets(MainWindow &w) {
    QStringList out;
    for (QWidget *widget : w.findChildren<QWidget *>()) {
        // isVisibleTo asks whether a widget would be seen with the window shown, so a hidden
        // message bar is passed over. Line edits are skipped because the ones inside spin boxes
        // are measured through their spin box in clipping().
        if (!widget->isVisibleTo(&w) || qobject_cast<QLineEdit *>(widget))
            continue;
        const QString why = clipping(widget);
        if (!why.isEmpty())
            out << QStringLiteral("%1 %2: %3")
                       .arg(widget->metaObject()->className(), widget->objectName(), why);
    }
    return out;
}

// The window in one of the states the operator meets, as the operations leave it.
void enter_state(MainWindow &w, const QString &state) {
    auto *button = w.ui().get<QPushButton>("btn_connect");
    if (state == "disconnected") {
        button->setText(seams(w).say("connect"));
        seams(w).set_conn_indicator(LinkState::inactive);
        seams(w).status(seams(w).say("disconnected"));
    } else if (state == "checking") {
        button->setText(seams(w).say("disconnect"));
        seams(w).set_conn_indicator(LinkState::checking);
        seams(w).status(seams(w).say("reading"));
    } else if (state == "connected") {
        button->setText(seams(w).say("disconnect"));
        seams(w).set_conn_indicator(LinkState::active);
        seams(w).status(seams(w).say("read_done"));
        w.ui().get<QLabel>("lbl_temp_value")->setText(QString::fromUtf8("655.35 °C"));
        seams(w).show_msg(seams(w).say("updated"));
    } else if (state == "lost") {
        button->setText(seams(w).say("connect"));
        seams(w).set_conn_indicator(LinkState::lost);
        seams(w).status(seams(w).say("lost_detail"), true);
    } else if (state == "no answer") {
        button->setText(seams(w).say("disconnect"));
        seams(w).set_conn_indicator(LinkState::checking);
        seams(w).status(link_error_text({LinkFailure::timeout, 0, {}}, seams(w).lang), true);
    }
}

// Finds the logo by its missing object name: the title and subtitle labels have one. A second
// nameless label in the header would make the answer depend on the order of the children. Null
// when there is none.
QLabel *logo_of(MainWindow &w) {
    const auto labels = w.findChild<QWidget *>("Header")->findChildren<QLabel *>();
    for (QLabel *l : labels)
        if (l->objectName().isEmpty())
            return l;
    return nullptr;
}
} // namespace

class TestWindow : public QObject {
    Q_OBJECT
  private slots:
    // Qt calls this after each test function and after each row of its data, failed ones included,
    // so a configuration written by one test is not read by the next.
    void cleanup() { remove_config(); }

    // Every widget the tests and the window reach by its key is there, of its type, in the
    // window.
    void registry_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("type");
        const char *rows[][2] = {
            {"lbl_title", "QLabel"},        {"lbl_subtitle", "QLabel"},
            {"com_port", "QComboBox"},      {"btn_refresh", "QPushButton"},
            {"com_baud", "QComboBox"},      {"spn_slave", "QSpinBox"},
            {"btn_connect", "QPushButton"}, {"lbl_conn", "QLabel"},
            {"status", "QLabel"},           {"grp", "QGroupBox"},
            {"combo_type", "QComboBox"},    {"spn_min", "QDoubleSpinBox"},
            {"spn_max", "QDoubleSpinBox"},  {"lbl_type", "QLabel"},
            {"lbl_temp", "QLabel"},         {"lbl_temp_value", "QLabel"},
            {"lbl_min", "QLabel"},          {"lbl_max", "QLabel"},
            {"btn_read", "QPushButton"},    {"btn_save", "QPushButton"},
            {"msg_bar", "QLabel"},          {"btn_monitor", "QPushButton"},
            {"combo_lang", "QComboBox"},    {"footer", "QLabel"},
        };
        for (const auto &r : rows)
            QTest::newRow(r[0]) << r[0] << r[1];
    }
    void registry() {
        QFETCH(QString, key);
        QFETCH(QString, type);
        auto w = make_window("{}");
        QWidget *widget = w->ui()[key];
        QVERIFY(widget);
        QVERIFY(widget->inherits(qPrintable(type)));
        QVERIFY(w->isAncestorOf(widget));
    }

    // The version in the footer's tip, for a support call.
    void version_in_the_footer() {
        auto w = make_window("{}");
        QCOMPARE(w->ui()["footer"]->toolTip(), QString("korvel-configurator " APP_VERSION));
        QVERIFY(QString(APP_VERSION).contains(QRegularExpression("^\\d+\\.\\d+\\.\\d+$")));
    }

    // The program's style sheet reaches the widgets it names: the header band and Connect in
    // the brand green, Save outlined in it beside a plain Read, the footer dark, the reading
    // large. Judged from what is drawn, in every language.
    void program_look_is_drawn_data() {
        QTest::addColumn<QString>("lang");
        for (const Language &l : LANGUAGES)
            QTest::newRow(l.code) << QString(l.code);
    }
    void program_look_is_drawn() {
        QFETCH(QString, lang);
        const ProgramLook look;
        QVERIFY(look.ok());
        auto w = make_window(CONFIG, PORTS);
        seams(*w).search_start->stop();
        w->apply_language(lang);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        // The window and its body share the name the sheet gives their background.
        QCOMPARE(w->findChildren<QWidget *>("Root").size(), 1);
        QWidget *header = w->findChild<QWidget *>("Header");
        QVERIFY(header);
        // The band's lower edge, whatever the logo is.
        QCOMPARE(drawn_tone(header, QRect(0, header->height() - 3, header->width(), 3)),
                 Tone::success);
        QCOMPARE(drawn_tone(button(*w, "btn_connect")), Tone::success);
        QCOMPARE(drawn_tone(button(*w, "btn_save")), Tone::success);
        QCOMPARE(drawn_tone(button(*w, "btn_read")), Tone::none);
        QCOMPARE(drawn_tone(button(*w, "btn_refresh")), Tone::none);
        // Dark behind light text: the mean grey of the footer is low.
        const QImage footer = label(*w, "footer")->grab().toImage();
        qint64 grey = 0;
        for (int y = 0; y < footer.height(); ++y)
            for (int x = 0; x < footer.width(); ++x)
                grey += qGray(footer.pixel(x, y));
        QVERIFY2(grey / (qint64(footer.width()) * footer.height()) < 80,
                 qPrintable(QString::number(grey / (qint64(footer.width()) * footer.height()))));
        QVERIFY(label(*w, "lbl_temp_value")->fontInfo().pixelSize() >
                3 * label(*w, "lbl_temp")->fontInfo().pixelSize() / 2);
        QVERIFY(label(*w, "lbl_title")->fontInfo().bold());
    }

    // Listing the ports can take longer than drawing the window: the window is drawn first.
    // A shown window that draws nothing (started minimised) still lists them in time for the
    // search.
    void ports_listed_after_the_first_frame_data() {
        QTest::addColumn<bool>("on_screen");
        QTest::newRow("drawn") << true;
        QTest::newRow("never drawn") << false;
    }
    void ports_listed_after_the_first_frame() {
        QFETCH(bool, on_screen);
        write_config(CONFIG);
        list_ports(PORTS);
        MainWindow w;
        auto *ports = w.ui().get<QComboBox>("com_port");
        FirstPaint first(&w, ports);
        w.setUpdatesEnabled(on_screen);
        w.show();
        if (!on_screen) {
            // The search, due before the first frame came, lists the ports first.
            QCOMPARE(ports->count(), 0);
            seams(w).search_start->stop();
            w.detect_transmitter();
            // The ports, and after them the entry that adds a gateway.
            QCOMPARE(ports->count(), PORTS.size() + 1);
        }
        QTRY_COMPARE_WITH_TIMEOUT(ports->count(), PORTS.size() + 1, 2000);
        QCOMPARE(ports->currentText(), QString("/dev/ttyB"));
        QCOMPARE(first.painted, on_screen);
        if (on_screen) {
            QCOMPARE(first.ports_listed, 0);
            // The chooser, laid out before the list came, still shows a usual name whole.
            QStyleOptionComboBox opt;
            opt.initFrom(ports);
            opt.editable = false;
            const QRect field = ports->style()->subControlRect(QStyle::CC_ComboBox, &opt,
                                                               QStyle::SC_ComboBoxEditField, ports);
            QVERIFY2(field.width() >= ports->fontMetrics().horizontalAdvance("/dev/ttyUSB0"),
                     qPrintable(QString::number(field.width())));
        }
    }

    void state_after_construction() {
        auto w = make_window(CONFIG, PORTS);
        QCOMPARE(w->windowTitle(), catalogue_text("pt", "title"));
        QCOMPARE(label(*w, "lbl_title")->text(), catalogue_text("pt", "title"));
        QCOMPARE(label(*w, "lbl_subtitle")->text(), catalogue_text("pt", "subtitle"));
        QCOMPARE(w->ui().get<QComboBox>("com_port")->currentText(), QString("/dev/ttyB"));
        QCOMPARE(w->ui().get<QComboBox>("com_port")->itemData(0).toString(), QString("USB serial"));
        QCOMPARE(w->ui().get<QComboBox>("com_baud")->currentText(), QString("19200"));
        QCOMPARE(w->ui().get<QSpinBox>("spn_slave")->value(), 5);
        QVERIFY(button(*w, "btn_connect")->isEnabled());
        QCOMPARE(button(*w, "btn_connect")->text(), catalogue_text("pt", "connect"));
        QCOMPARE(seams(*w).conn_state, LinkState::inactive);
        QCOMPARE(label(*w, "lbl_conn")->text(), QString::fromUtf8("● Sem conexao"));
        QCOMPARE(label(*w, "status")->text(), QString());
        QCOMPARE(w->ui().get<QComboBox>("combo_type")->currentText(), QString("TC K"));
        QCOMPARE(w->ui().get<QDoubleSpinBox>("spn_min")->value(), 0.0);
        QCOMPARE(w->ui().get<QDoubleSpinBox>("spn_max")->value(), 0.0);
        QCOMPARE(label(*w, "lbl_temp_value")->text(), QString("--"));
        QVERIFY(label(*w, "msg_bar")->isHidden());
        QCOMPARE(w->ui().get<QComboBox>("combo_lang")->currentText(),
                 QString::fromUtf8("Português"));
        QVERIFY(label(*w, "footer")->text().contains("Suporte:"));
        QCOMPARE(w->ui().get<QGroupBox>("grp")->title(), catalogue_text("pt", "grp"));
        QVERIFY(!seams(*w).client);
        QVERIFY(!seams(*w).worker);
        QVERIFY(!seams(*w).busy && !seams(*w).polling);
        QCOMPARE(seams(*w).poll_failures(), 0);
        QCOMPARE(seams(*w).lang, QString("pt"));
        QVERIFY(!seams(*w).poll_timer->isActive());
        QCOMPARE(seams(*w).poll_timer->interval(), 2000);
        QVERIFY(!seams(*w).poll_timer->isSingleShot());
        // Coarse timers may fire up to 5 % early: a check before 2000 ms, a watchdog at 14.3 s.
        QCOMPARE(seams(*w).poll_timer->timerType(), Qt::PreciseTimer);
        QCOMPARE(seams(*w).detect_timer->timerType(), Qt::PreciseTimer);
        QCOMPARE(seams(*w).detect_timer->interval(), 15000);
        QVERIFY(seams(*w).detect_timer->isSingleShot());
        QVERIFY(seams(*w).msg_timer->isSingleShot());
        QVERIFY(!seams(*w).msg_timer->isActive());
        QCOMPARE(w->size(), QSize(520, 400));
    }

    void lists_and_preselection_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("baud");
        QTest::addColumn<int>("slave");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QStringList>("types");
        QTest::newRow("empty object")
            << QByteArray("{}") << "9600" << 1 << "/dev/ttyA" << QStringList();
        QTest::newRow("fallback (no file)")
            << QByteArray() << "9600" << 1 << "/dev/ttyA" << QStringList();
        // A rate not offered: the first offered; an ID out of range: the nearest edge.
        const QString first = QString::number(BAUDRATES.front());
        const QString last = QString::number(BAUDRATES.back());
        QTest::newRow("baud not listed, id 0")
            << QByteArray(R"({"baudrate": 1234, "slave_id": 0})") << first << SLAVE_LOW
            << "/dev/ttyA" << QStringList();
        QTest::newRow("baud as text, id 300")
            << QByteArray(R"({"baudrate": ")" + last.toUtf8() + R"(", "slave_id": 300})") << last
            << SLAVE_HIGH << "/dev/ttyA" << QStringList();
        QTest::newRow("id as text, port case differs")
            << QByteArray(R"({"slave_id": "17", "port": "/DEV/TTYC"})") << "9600" << 17
            << "/dev/ttyA" << QStringList();
        QTest::newRow("unusable id, baud and types")
            << QByteArray(R"({"slave_id": "1e3", "baudrate": 9600.5, "sensor_types": [1]})")
            << first << 1 << "/dev/ttyA" << QStringList();
        QTest::newRow("types in file order")
            << QByteArray(R"({"port": "/dev/ttyC", "sensor_types": {"Z": 1, "A": 2, "M": 3}})")
            << "9600" << 1 << "/dev/ttyC" << QStringList({"Z", "A", "M"});
    }
    void lists_and_preselection() {
        QFETCH(QByteArray, json);
        QFETCH(QString, baud);
        QFETCH(int, slave);
        QFETCH(QString, port);
        QFETCH(QStringList, types);
        std::unique_ptr<MainWindow> w;
        if (json.isNull()) {
            remove_config();
            list_ports(PORTS);
            w = new_window();
        } else {
            w = make_window(json, PORTS);
        }
        // The chooser offers the rates device/ offers, in its order.
        auto *bauds = w->ui().get<QComboBox>("com_baud");
        QStringList offered, shown;
        for (const int b : BAUDRATES)
            offered << QString::number(b);
        for (int i = 0; i < bauds->count(); ++i)
            shown << bauds->itemText(i);
        QCOMPARE(shown, offered);
        QCOMPARE(bauds->currentText(), baud);
        QCOMPARE(w->ui().get<QSpinBox>("spn_slave")->value(), slave);
        QCOMPARE(w->ui().get<QComboBox>("com_port")->currentText(), port);
        auto *type_list = w->ui().get<QComboBox>("combo_type");
        QStringList listed;
        for (int i = 0; i < type_list->count(); ++i)
            listed << type_list->itemText(i);
        QCOMPARE(listed, types);
    }

    // The boxes round to their one decimal and never clamp: a value the window does not accept
    // stays as it is, marked, and the status line says what is accepted.
    void range_boxes_round_and_mark_data() {
        QTest::addColumn<double>("given");
        QTest::addColumn<double>("held");
        QTest::addColumn<bool>("marked");
        QTest::newRow("two decimals") << 12.34 << 12.3 << false;
        QTest::newRow("rounds up") << 12.36 << 12.4 << false;
        QTest::newRow("the lower edge") << RANGE_LOW << RANGE_LOW << false;
        QTest::newRow("the upper edge") << RANGE_HIGH << RANGE_HIGH << false;
        QTest::newRow("just below") << RANGE_LOW - 0.1 << RANGE_LOW - 0.1 << true;
        QTest::newRow("just above") << RANGE_HIGH + 0.1 << RANGE_HIGH + 0.1 << true;
        QTest::newRow("below") << RANGE_LOW - 50 << RANGE_LOW - 50 << true;
        QTest::newRow("above") << RANGE_HIGH + 128 << RANGE_HIGH + 128 << true;
    }
    void range_boxes_round_and_mark() {
        QFETCH(double, given);
        QFETCH(double, held);
        QFETCH(bool, marked);
        auto w = make_window("{}");
        for (const char *key : {"spn_min", "spn_max"}) {
            auto *box = w->ui().get<QDoubleSpinBox>(key);
            box->setValue(given);
            QCOMPARE(box->value(), held);
            QCOMPARE(box->property("invalid").toBool(), marked);
            if (marked)
                QCOMPARE(
                    label(*w, "status")->text(),
                    range_refusal("pt", key == QLatin1String("spn_min") ? "min" : "max", held));
        }
    }

    void header_logo() {
        const QString logo = QString::fromStdString(LOGO_PATH);
        QFile::remove(logo);
        QVERIFY(!QFile::exists(QString::fromStdString(LOGO_SOURCE)));
        {
            auto w = make_window("{}");
            QLabel *l = logo_of(*w);
            QVERIFY(l);
            // The maker's name in its green, bold, larger than the titles.
            QCOMPARE(l->text(), QString::fromUtf8(COMPANY_NAME));
            QCOMPARE(drawn_tone(l), Tone::success);
            QVERIFY(l->fontInfo().bold());
            QVERIFY(l->fontInfo().pixelSize() > label(*w, "lbl_title")->fontInfo().pixelSize());
            // The name at the left, the titles at the right.
            w->show();
            QVERIFY(QTest::qWaitForWindowExposed(w.get()));
            QVERIFY(l->geometry().right() < label(*w, "lbl_title")->geometry().left());
        }
        QImage img(400, 200, QImage::Format_ARGB32);
        img.fill(Qt::green);
        // The shipped PNG, and another format under the same name.
        for (const char *format : {"PNG", "BMP"}) {
            QVERIFY(img.save(logo, format));
            auto w = make_window("{}");
            QLabel *l = logo_of(*w);
            QVERIFY(l);
            QVERIFY(l->text().isEmpty());
            // 58 px tall on screen, decoded at the widget's own pixel ratio.
            const qreal ratio = l->devicePixelRatioF();
            const QByteArray scale = qgetenv("QT_SCALE_FACTOR");
            if (!scale.isEmpty())
                QCOMPARE(ratio, scale.toDouble());
            const QPixmap pix = l->pixmap(Qt::ReturnByValue);
            QCOMPARE(pix.devicePixelRatio(), ratio);
            QCOMPARE(pix.height(), qRound(58 * ratio));
            QCOMPARE(qRound(pix.height() / pix.devicePixelRatio()), 58);
            QCOMPARE(qRound(pix.width() / pix.devicePixelRatio()), 116);
        }
        QFile::remove(logo);
    }

    // Building the window starts no thread: the logo is not decoded whole and converted on
    // Qt's thread pool (twelve threads that lived 30 s). The search's thread comes later.
    void no_thread_at_start() {
#ifdef __linux__
        const QString logo = QString::fromStdString(LOGO_PATH);
        QVERIFY(QFile::copy(
            QFileInfo(QStringLiteral(__FILE__)).dir().filePath("../resources/logo.png"), logo));
        const auto threads = [] {
            return QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
        };
        const QString icon = QString::fromStdString(join_path(APP_DIR, "logo_icon.png"));
        QFile::remove(icon);
        QVERIFY(QFile::copy(
            QFileInfo(QStringLiteral(__FILE__)).dir().filePath("../resources/logo_icon.png"),
            icon));
        QApplication::setWindowIcon(QIcon());
        const int before = threads();
        {
            auto w = make_window(CONFIG, PORTS);
            QVERIFY(!logo_of(*w)->pixmap(Qt::ReturnByValue).isNull());
            // Shown, up to the icon and the port list that follow the first frame.
            w->show();
            QTRY_VERIFY(!QApplication::windowIcon().isNull());
            QCOMPARE(QApplication::windowIcon().availableSizes(), QList<QSize>{QSize(64, 64)});
            // The ports, and the entry that adds a gateway.
            QCOMPARE(w->ui().get<QComboBox>("com_port")->count(), PORTS.size() + 1);
            QCOMPARE(threads(), before);
            QCOMPARE(QThreadPool::globalInstance()->activeThreadCount(), 0);
        }
        QFile::remove(logo);
        QFile::remove(icon);
#else
        QSKIP("counts the process's threads through /proc");
#endif
    }

    // A box the window does not accept is drawn with a red frame, in every language, and its
    // reason fits the status line. With KORVEL_SCREENSHOTS set, the window is saved there too.
    void marked_box_is_seen_data() {
        QTest::addColumn<QString>("lang");
        for (const Language &l : LANGUAGES)
            QTest::newRow(l.code) << QString(l.code);
    }
    void marked_box_is_seen() {
        QFETCH(QString, lang);
        const ProgramLook look;
        QVERIFY(look.ok());
        auto w = make_window("{}");
        seams(*w).search_start->stop();
        w->apply_language(lang);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        auto *box = w->ui().get<QDoubleSpinBox>("spn_max");
        const auto red_pixels = [box] {
            const QImage image = box->grab().toImage();
            int red = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    const QColor c = image.pixelColor(x, y);
                    red += c.red() > 150 && c.green() < 60 && c.blue() < 60;
                }
            return red;
        };
        QCOMPARE(red_pixels(), 0);
        const double refused = RANGE_HIGH + 128;
        box->setValue(refused);
        QCOMPARE(label(*w, "status")->text(), range_refusal(lang, "max", refused));
        QVERIFY(clipped_widgets(*w).isEmpty());
        QVERIFY2(red_pixels() > 2 * box->height(), qPrintable(QString::number(red_pixels())));
        const QString dir = qEnvironmentVariable("KORVEL_SCREENSHOTS");
        if (!dir.isEmpty())
            w->grab().save(dir + "/marked-" + lang + ".png");
        box->setValue(RANGE_HIGH);
        QCOMPARE(red_pixels(), 0);
    }

    // The window's lookup is the catalogue's, in the window's language, never Qt's translator.
    void say_reaches_the_catalogue() {
        auto w = make_window("{}");
        QCOMPARE(seams(*w).say("title"), catalogue_text("pt", "title"));
        QCOMPARE(seams(*w).say("conn_lost"), catalogue_text("pt", "conn_lost"));
        seams(*w).lang = "en";
        QCOMPARE(seams(*w).say("conn_lost"), catalogue_text("en", "conn_lost"));
        for (const char *code : {"pt", "en", "es"}) {
            seams(*w).lang = code;
            QCOMPARE(seams(*w).say("no_such_key"), QString("no_such_key"));
        }
    }

    void catalogue_is_complete() {
        QCOMPARE(LANGUAGES.size(), size_t(3));
        QCOMPARE(QString(LANGUAGES[0].code), QString("pt"));
        QCOMPARE(QString(LANGUAGES[1].code), QString("en"));
        QCOMPARE(QString(LANGUAGES[2].code), QString("es"));
        for (const Language &l : LANGUAGES) {
            QCOMPARE(l.texts.size(), LANGUAGES[0].texts.size());
            for (size_t i = 0; i < l.texts.size(); ++i) {
                QCOMPARE(QString(l.texts[i].first), QString(LANGUAGES[0].texts[i].first));
                const QString text = QString::fromUtf8(l.texts[i].second);
                QVERIFY2(!text.isEmpty(), l.texts[i].first);
                // Written without diacritics, as the catalogue asks.
                for (const QChar c : text)
                    QVERIFY2(c.unicode() < 128, qPrintable(text));
            }
        }
        // Each key once: the lookup finds the first, so a key given twice (korvel-cli's own
        // beside the window's) would hide the second text from both programs.
        QSet<QString> keys;
        for (const auto &entry : LANGUAGES[0].texts) {
            QVERIFY2(!keys.contains(entry.first), entry.first);
            keys.insert(entry.first);
        }
        // korvel-cli's own texts are found through the same lookup.
        for (const Language &tool : cli_texts())
            for (const auto &entry : tool.texts)
                QCOMPARE(catalogue_text(tool.code, entry.first), QString::fromUtf8(entry.second));
    }

    // The chooser's entries in their order, and the language each one gives.
    void language_switch_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("lang");
        QTest::newRow("en") << 1 << "en";
        QTest::newRow("es") << 2 << "es";
    }
    void language_switch() {
        QFETCH(int, index);
        QFETCH(QString, lang);
        auto w = make_window(CONFIG, PORTS);
        seams(*w).status("Valores lidos com sucesso");
        w->ui().get<QComboBox>("combo_lang")->setCurrentIndex(index);
        const QStringList shown = {w->windowTitle(),
                                   label(*w, "lbl_title")->text(),
                                   label(*w, "lbl_subtitle")->text(),
                                   button(*w, "btn_refresh")->text(),
                                   button(*w, "btn_connect")->text(),
                                   w->ui().get<QGroupBox>("grp")->title(),
                                   label(*w, "lbl_type")->text(),
                                   label(*w, "lbl_temp")->text(),
                                   label(*w, "lbl_min")->text(),
                                   label(*w, "lbl_max")->text(),
                                   button(*w, "btn_read")->text(),
                                   button(*w, "btn_save")->text(),
                                   label(*w, "lbl_conn")->text()};
        QStringList expected;
        for (const char *key : {"title", "title", "subtitle", "refresh", "connect", "grp", "type",
                                "temperature", "min", "max", "read", "save"})
            expected << catalogue_text(lang, key);
        expected << QString::fromUtf8("● ") + catalogue_text(lang, "conn_inactive");
        QCOMPARE(shown, expected);
        QVERIFY(label(*w, "footer")
                    ->text()
                    .contains(catalogue_text(lang, "support") + " " + CONTACT_PHONE));
        // What a change of language leaves alone.
        QStringList fixed;
        for (QLabel *l : w->findChildren<QLabel *>())
            if (l->text() == "Porta COM:" || l->text() == "Baud:" || l->text() == "ID:")
                fixed << l->text();
        QCOMPARE(fixed, QStringList({"Porta COM:", "Baud:", "ID:"}));
        QCOMPARE(label(*w, "status")->text(), QString("Valores lidos com sucesso"));
        auto *langs = w->ui().get<QComboBox>("combo_lang");
        QCOMPARE(langs->itemText(0), QString::fromUtf8("Português"));
        QCOMPARE(langs->itemText(1), QString("English"));
        QCOMPARE(langs->itemText(2), QString::fromUtf8("Español"));
        QCOMPARE(seams(*w).lang, lang);
    }

    // What the status line says follows a change of language, and a refusal goes with its
    // cause: the box corrected, the line is clear.
    void status_follows_language_and_cause_data() {
        QTest::addColumn<QString>("box");
        QTest::addColumn<double>("refused");
        QTest::newRow("max") << "max" << RANGE_HIGH + 100;
        QTest::newRow("min") << "min" << RANGE_LOW - 100;
    }
    void status_follows_language_and_cause() {
        QFETCH(QString, box);
        QFETCH(double, refused);
        auto w = make_window(CONFIG, PORTS);
        seams(*w).search_start->stop();
        auto *spin = w->ui().get<QDoubleSpinBox>("spn_" + box);
        auto *langs = w->ui().get<QComboBox>("combo_lang");
        spin->setValue(refused);
        const auto refusal = [&](const QString &lang) {
            return range_refusal(lang, qPrintable(box), refused);
        };
        QCOMPARE(label(*w, "status")->text(), refusal("pt"));
        const QStringList codes = {"pt", "en", "es"}; // the chooser's order
        for (const QString lang : {"es", "en"}) {
            langs->setCurrentIndex(codes.indexOf(lang));
            QCOMPARE(label(*w, "status")->text(), refusal(lang));
        }
        // Another refusal's cause going leaves this one standing.
        w->ui().get<QDoubleSpinBox>(box == "max" ? "spn_min" : "spn_max")->setValue(10.0);
        QCOMPARE(label(*w, "status")->text(), refusal("en"));
        spin->setValue(100.0);
        QCOMPARE(label(*w, "status")->text(), QString());
        QCOMPARE(spin->property("invalid").toBool(), false);
    }

    // The footer names the maker and how to reach its support, in the window's language: the
    // address and the site are links, and the maker's name is drawn in green.
    void footer_markup_data() {
        QTest::addColumn<QString>("lang");
        for (const Language &l : LANGUAGES)
            QTest::newRow(l.code) << QString(l.code);
    }
    void footer_markup() {
        QFETCH(QString, lang);
        const ProgramLook look;
        QVERIFY(look.ok());
        auto w = make_window("{}");
        seams(*w).search_start->stop();
        w->apply_language(lang);
        auto *footer = label(*w, "footer");
        QCOMPARE(footer->textFormat(), Qt::RichText);
        QVERIFY(footer->openExternalLinks());
        QTextDocument doc;
        doc.setHtml(footer->text());
        const QString sep = " | ";
        QCOMPARE(doc.toPlainText().simplified(),
                 QString::fromUtf8(COMPANY_NAME) + sep + catalogue_text(lang, "support") + " " +
                     CONTACT_PHONE + sep + CONTACT_EMAIL + sep + CONTACT_SITE);
        QStringList links;
        for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
            for (auto f = b.begin(); !f.atEnd(); ++f)
                if (f.fragment().charFormat().isAnchor())
                    links << f.fragment().charFormat().anchorHref();
        QCOMPARE(links, QStringList({QString("mailto:") + CONTACT_EMAIL,
                                     QString("http://") + CONTACT_SITE}));
        QVERIFY(QString(CONTACT_EMAIL).endsWith(".example"));
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        const QString dir = qEnvironmentVariable("KORVEL_SCREENSHOTS");
        if (!dir.isEmpty())
            footer->grab().save(dir + "/footer-" + lang + ".png");
        // Below its border: green pixels, then, right of all of them, the light text.
        const QRect text = footer->contentsRect();
        const QImage image =
            footer->grab(QRect(0, text.top(), footer->width(), text.height())).toImage();
        int last_green = -1, first_light = image.width();
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (pixel_tone(c) == Tone::success)
                    last_green = qMax(last_green, x);
                else if (qGray(c.rgb()) > 180 && c.hsvSaturation() < 40)
                    first_light = qMin(first_light, x);
            }
        QVERIFY(last_green >= 0);
        QVERIFY2(last_green < first_light,
                 qPrintable(QString("%1 %2").arg(last_green).arg(first_light)));
    }

    // The connection indicator says the link's state in the window's language, in its colour:
    // green when active, red when lost, amber while checking, grey without a link.
    void indicator_data() {
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("key");
        QTest::addColumn<Tone>("tone");
        const struct {
            LinkState state;
            const char *name;
            Tone tone;
        } states[] = {{LinkState::active, "active", Tone::success},
                      {LinkState::lost, "lost", Tone::error},
                      {LinkState::checking, "checking", Tone::warning},
                      {LinkState::inactive, "inactive", Tone::none}};
        for (const auto &st : states)
            for (const Language &l : LANGUAGES)
                QTest::addRow("%s %s", st.name, l.code)
                    << int(st.state) << QString(l.code) << QString("conn_") + st.name << st.tone;
    }
    void indicator() {
        QFETCH(int, state);
        QFETCH(QString, lang);
        QFETCH(QString, key);
        QFETCH(Tone, tone);
        auto w = make_window("{}");
        seams(*w).set_conn_indicator(LinkState(state));
        w->apply_language(lang);
        QCOMPARE(int(seams(*w).conn_state), state);
        auto *indicator = label(*w, "lbl_conn");
        QCOMPARE(indicator->text(), QString::fromUtf8("● ") + catalogue_text(lang, key));
        QCOMPARE(drawn_tone(indicator), tone);
        // Grey is still drawn: darker than its fill.
        const QImage image = indicator->grab().toImage();
        int darkest = 255;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                darkest = qMin(darkest, qGray(image.pixel(x, y)));
        QVERIFY2(darkest < 180, qPrintable(QString::number(darkest)));
    }

    // The status line draws an error in red and anything else in green, shown or not yet.
    void status_tones() {
        auto w = make_window("{}");
        auto *line = label(*w, "status");
        seams(*w).status("Porta ocupada", true);
        QCOMPARE(drawn_tone(line), Tone::error);
        seams(*w).status("Valores lidos");
        QCOMPARE(line->text(), QString("Valores lidos"));
        QCOMPARE(drawn_tone(line), Tone::success);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        seams(*w).status("Porta ocupada", true);
        QCOMPARE(drawn_tone(line), Tone::error);
    }

    // A restyle costs far more than a text: only a change of colour may cause one.
    void styles_set_only_on_change() {
        auto w = make_window("{}");
        // Shown, so polished: an unpolished widget defers its restyle and says nothing.
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        StyleChanges line(label(*w, "status")), indicator(label(*w, "lbl_conn")),
            bar(label(*w, "msg_bar"));
        seams(*w).status("one");
        QCOMPARE(line.count, 1);
        seams(*w).status("two");
        seams(*w).status("three");
        QCOMPARE(line.count, 1);
        seams(*w).status("four", true);
        seams(*w).status("five", true);
        QCOMPARE(line.count, 2);
        QCOMPARE(label(*w, "status")->text(), QString("five"));
        seams(*w).set_conn_indicator(LinkState::active);
        seams(*w).set_conn_indicator(LinkState::active);
        w->apply_language("en");
        QCOMPARE(indicator.count, 1);
        seams(*w).set_conn_indicator(LinkState::checking);
        QCOMPARE(indicator.count, 2);
        // The bar carries its success look from the start.
        seams(*w).show_msg("a");
        seams(*w).show_msg("b");
        QCOMPARE(bar.count, 0);
        seams(*w).show_msg("c", true);
        seams(*w).show_msg("d", true);
        QCOMPARE(bar.count, 1);
        seams(*w).show_msg("e");
        QCOMPARE(bar.count, 2);
    }

    void message_bar() {
        auto w = make_window("{}");
        auto *bar = label(*w, "msg_bar");
        seams(*w).show_msg("first");
        QVERIFY(bar->isVisibleTo(w.get()));
        QCOMPARE(drawn_tone(bar), Tone::success);
        QCOMPARE(bar->alignment(), Qt::AlignCenter);
        // A second message restarts the 4000 ms from its own moment.
        QTest::qWait(400);
        const int left_before = seams(*w).msg_timer->remainingTime();
        QVERIFY(left_before > 0 && left_before < 3800);
        seams(*w).show_msg("second", true);
        QCOMPARE(seams(*w).msg_timer->interval(), 4000);
        QVERIFY2(seams(*w).msg_timer->remainingTime() > left_before + 200,
                 qPrintable(
                     QString("%1 %2").arg(left_before).arg(seams(*w).msg_timer->remainingTime())));
        QCOMPARE(bar->text(), QString("second"));
        QCOMPARE(drawn_tone(bar), Tone::error);
        // When the timer runs out (here made to run out at once) the bar hides, keeping its text.
        seams(*w).msg_timer->start(0);
        QTRY_VERIFY(bar->isHidden());
        QCOMPARE(bar->text(), QString("second"));
    }

    // A configuration file deep in the folders gives a long text without spaces: the bar wraps
    // it, at the folder separators where need be, and the window keeps its width.
    // A long text on the message bar or the status line wraps; the window keeps its width.
    void long_message_wraps_data() {
        QTest::addColumn<QString>("where");
        QTest::newRow("message bar") << "msg_bar";
        QTest::newRow("status line") << "status";
    }
    void long_message_wraps() {
        QFETCH(QString, where);
        auto w = make_window("{}");
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        const int width = w->width();
        const int hint = w->sizeHint().width();
        auto *bar = label(*w, qPrintable(where));
        const auto show = [&](const QString &text, bool error) {
            if (where == "status")
                seams(*w).status(text, error);
            else
                seams(*w).show_msg(text, error);
        };
        show("Arquivo C:\\Users\\tecnico\\Documents\\Projetos\\Planta "
             "Norte\\Linha 3\\Comissionamento\\2026\\Transmissores\\"
             "KORVEL\\korvel-configurator-1.0.0-win64\\bin\\config.json "
             "ignorado: erro de sintaxe JSON (linha 3, coluna 5). Usando a "
             "configuracao padrao.",
             true);
        QCoreApplication::processEvents();
        QCOMPARE(w->sizeHint().width(), hint);
        QCOMPARE(w->width(), width);
        QVERIFY(bar->width() <= w->width());
        // Wrapped: more than one line, all of the text there.
        QVERIFY2(bar->heightForWidth(bar->width()) > 3 * bar->fontMetrics().height() / 2,
                 qPrintable(QString::number(bar->heightForWidth(bar->width()))));
        QVERIFY(bar->text().remove(QChar(0x200B)).endsWith("Usando a configuracao padrao."));
    }

    // The bar keeps its place while hidden: neither its first message nor hiding it again
    // changes the window's size or moves the language chooser, even at the window's smallest.
    void message_bar_keeps_the_window_size_data() {
        QTest::addColumn<int>("points");
        QTest::newRow("9 pt") << 9;
        QTest::newRow("12 pt") << 12;
    }
    void message_bar_keeps_the_window_size() {
        QFETCH(int, points);
        const ProgramLook look;
        QVERIFY(look.ok());
        QFont font = QApplication::font();
        font.setPointSize(points);
        QApplication::setFont(font);
        auto w = make_window(CONFIG, PORTS);
        seams(*w).search_start->stop();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        // The layout does not let the window shrink below its minimum, so asking for 1 by 1 gives
        // the smallest size it can have. There is no slack left there to hide a bar that needs
        // extra room.
        w->resize(1, 1);
        QApplication::processEvents();
        auto *chooser = w->ui().get<QComboBox>("combo_lang");
        const QSize size = w->size();
        const QPoint at = chooser->mapTo(w.get(), QPoint());
        // Compares with the size and position taken before the first message. Events are processed
        // first, so that a pending layout has been carried out. The position is checked as well,
        // because the chooser could move inside a window of unchanged size.
        const auto unchanged = [&](const char *when) {
            QApplication::processEvents();
            QVERIFY2(w->size() == size && chooser->mapTo(w.get(), QPoint()) == at,
                     qPrintable(QStringLiteral("%1: %2x%3, was %4x%5")
                                    .arg(when)
                                    .arg(w->width())
                                    .arg(w->height())
                                    .arg(size.width())
                                    .arg(size.height())));
        };
        seams(*w).show_msg(seams(*w).say("updated"));
        unchanged("shown");
        seams(*w).hide_msg();
        unchanged("hidden");
        seams(*w).show_msg(seams(*w).say("saved"), true);
        unchanged("shown again, error style");
        seams(*w).hide_msg();
        unchanged("hidden again");
    }

    // Typed with either decimal separator, whatever the system's locale; shown with ".", like
    // the temperature.
    void range_boxes_take_either_separator_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("shown");
        // In Brazilian Portuguese the point groups thousands, so this is the hard case: read by
        // that locale's rules, "150.5" would not be 150.5.
        QTest::newRow("pt_BR, point") << "pt_BR"
                                      << "150.5" << 150.5 << "150.5";
        QTest::newRow("pt_BR, comma") << "pt_BR"
                                      << "150,5" << 150.5 << "150.5";
        QTest::newRow("pt_BR, negative") << "pt_BR"
                                         << "-12,3" << -12.3 << "-12.3";
        QTest::newRow("es_ES, comma") << "es_ES"
                                      << "1372,0" << 1372.0 << "1372.0";
        QTest::newRow("en_US, comma") << "en_US"
                                      << "25,4" << 25.4 << "25.4";
        QTest::newRow("en_US, point") << "en_US"
                                      << "1000.5" << 1000.5 << "1000.5";
    }
    void range_boxes_take_either_separator() {
        QFETCH(QString, locale);
        QFETCH(QString, typed);
        QFETCH(double, value);
        QFETCH(QString, shown);
        const QLocale before;
        // Widgets take the default locale when they are created, so it needs to be set just around
        // the construction. It is put back before the first check, because a failing one would
        // return and leave the locale to the tests that follow.
        QLocale::setDefault(QLocale(locale));
        auto w = make_window("{}");
        QLocale::setDefault(before);
        for (const char *key : {"spn_min", "spn_max"}) {
            auto *box = w->ui().get<QDoubleSpinBox>(key);
            QCOMPARE(box->text(), QString("0.0"));
            // Typing replaces a selected text; without this the digits would be added to the "0.0"
            // already there. Return then makes the box take over the value.
            box->selectAll();
            QTest::keyClicks(box, typed);
            QTest::keyClick(box, Qt::Key_Return);
            QCOMPARE(box->value(), value);
            QCOMPARE(box->text(), shown);
        }
    }

    // A config.json that exists but cannot be used: the built-in defaults, and the operator is
    // told which file was ignored and why, on the message bar, where the search's status texts
    // do not reach, until another message takes its place.
    void ignored_configuration_is_told_data() {
        QTest::addColumn<QByteArray>("content"); // null: a folder in its place
        QTest::addColumn<QString>("reason");     // in Portuguese; empty: nothing to tell
        QTest::newRow("usable") << QByteArray("{}") << QString();
        QTest::newRow("missing") << QByteArray("") << QString();
        QTest::newRow("byte-order mark")
            << QByteArray("\xEF\xBB\xBF{}") << "comeca com uma marca de ordem de bytes (BOM)";
        QTest::newRow("syntax") << QByteArray("{\n  \"port\": ,\n}")
                                << "erro de sintaxe JSON (linha 2, coluna 11)";
        QTest::newRow("not UTF-8")
            << QByteArray("{\"port\": \"\xFF\"}") << "nao esta em UTF-8 (linha 1, coluna 11)";
        QTest::newRow("not an object") << QByteArray("[1, 2]") << "nao e um objeto JSON";
        QTest::newRow("a folder") << QByteArray() << "nao e um arquivo comum";
    }
    void ignored_configuration_is_told() {
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        const QString path = QString::fromStdString(CONFIG_PATH);
        std::unique_ptr<MainWindow> w;
        if (content.isNull()) {
            remove_config();
            QVERIFY(QDir().mkdir(path));
            list_ports(PORTS);
            w = new_window();
            QVERIFY(QDir().rmdir(path));
        } else if (content.isEmpty()) {
            remove_config();
            list_ports(PORTS);
            w = new_window();
        } else {
            w = make_window(content, PORTS);
        }
        auto *bar = label(*w, "msg_bar");
        if (reason.isEmpty()) {
            QVERIFY(bar->isHidden());
            return;
        }
        QVERIFY(bar->isVisibleTo(w.get()));
        QCOMPARE(bar->text().remove(QChar(0x200B)),
                 "Arquivo " + path + " ignorado: " + reason + ". Usando a configuracao padrao.");
        QCOMPARE(drawn_tone(bar), Tone::error);
        // The fallback: no sensor types.
        QCOMPARE(w->ui().get<QComboBox>("combo_type")->count(), 0);
        // No timer takes it away, the search's texts go to the status line, and it follows a
        // change of language; a later message replaces it.
        QVERIFY(!seams(*w).msg_timer->isActive());
        seams(*w).status(seams(*w).say("detecting"));
        w->apply_language("en");
        QVERIFY(bar->text().remove(QChar(0x200B)).startsWith("File " + path + " ignored: "));
        QVERIFY(bar->text().endsWith(". Using the built-in defaults."));
        seams(*w).show_msg(seams(*w).say("updated"));
        w->apply_language("es");
        QCOMPARE(bar->text(), catalogue_text("en", "updated"));
        QVERIFY(seams(*w).msg_timer->isActive());
    }

    // No text is clipped in any language and state, at the system font sizes operators use,
    // with the window at its smallest. (The table runs again at 150 % and 200 % scale in a
    // child process below: Qt's scaling keeps the layout in device-independent pixels, but
    // hinted text measures differently at each scale.)
    void texts_fit_data() {
        QTest::addColumn<int>("points");
        QTest::addColumn<int>("language");
        // 4 sizes by 3 languages give 12 rows. The last of them, "12 pt, es", is named in
        // scaled_data as proof that the child got to the end, so a change of these rows has to be
        // made there too.
        for (const int points : {9, 10, 11, 12})
            for (int language = 0; language < 3; ++language)
                QTest::addRow("%d pt, %s", points, LANGUAGES[size_t(language)].code)
                    << points << language;
    }
    void texts_fit() {
        QFETCH(int, points);
        QFETCH(int, language);
        const ProgramLook look;
        QVERIFY(look.ok());
        QFont font = QApplication::font();
        font.setPointSize(points);
        QApplication::setFont(font);
        auto w = make_window(CONFIG, PORTS);
        // Stopped so that the search does not overwrite the texts and the indicator that
        // enter_state sets.
        seams(*w).search_start->stop();
        w->ui().get<QComboBox>("combo_lang")->setCurrentIndex(language);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        const QByteArray scale = qgetenv("QT_SCALE_FACTOR");
        // Makes sure that the child process really runs at the scale it was given.
        if (!scale.isEmpty())
            QCOMPARE(w->devicePixelRatioF(), scale.toDouble());
        // The same window goes through the states in this order, and what one state leaves on the
        // temperature label or the message bar is still there in the next.
        for (const char *state : {"disconnected", "checking", "connected", "lost", "no answer"}) {
            enter_state(*w, state);
            // The smallest the window can be made: every widget gets its minimum.
            w->resize(1, 1);
            QApplication::processEvents();
            const QStringList clipped = clipped_widgets(*w);
            QVERIFY2(clipped.isEmpty(),
                     qPrintable(QStringLiteral("%1: ").arg(state) + clipped.join("; ")));
        }
    }
    // The tests that depend on the display's scale, again in a child process at 150 % and
    // 200 %: QT_SCALE_FACTOR takes effect only when the application starts.
    void scaled_data() {
        QTest::addColumn<QString>("function");
        QTest::addColumn<QString>("factor");
        QTest::addColumn<QString>("last_row");
        // The third column is the row as the test log prints it. A test without data is logged
        // with empty brackets, hence "header_logo()".
        QTest::newRow("texts fit at 150 %") << "texts_fit"
                                            << "1.5"
                                            << "texts_fit(12 pt, es)";
        QTest::newRow("texts fit at 200 %") << "texts_fit"
                                            << "2"
                                            << "texts_fit(12 pt, es)";
        QTest::newRow("logo at 200 %") << "header_logo"
                                       << "2"
                                       << "header_logo()";
    }
    void scaled() {
        QFETCH(QString, function);
        QFETCH(QString, factor);
        QFETCH(QString, last_row);
        // The child sets this variable itself, so a scaled run that reaches this function stops
        // here and does not start children of its own.
        if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR"))
            QSKIP("already the scaled run");
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_SCALE_FACTOR", factor);
        // The child draws into memory and needs no display, whatever platform the parent uses.
        env.insert("QT_QPA_PLATFORM", "offscreen");
        child.setProcessEnvironment(env);
        // Errors and log arrive in one stream, so a failure message shows them together and in
        // sequence.
        child.setProcessChannelMode(QProcess::MergedChannels);
        // Starts this same executable with the function's name as argument, which Qt Test takes as
        // the one test to run.
        child.start(QCoreApplication::applicationFilePath(), {function});
        QVERIFY(child.waitForFinished(120000));
        const QByteArray out = child.readAll();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 out.constData());
        // A clean exit is not enough, since a run that skipped its rows would end well too; the
        // last row must be logged as passed. The space before the 0 keeps "10 failed" from
        // matching.
        QVERIFY2(out.contains("PASS   : TestWindow::" + last_row.toUtf8()) &&
                     out.contains(" 0 failed"),
                 out.constData());
    }

    // Qt's own texts follow the language where the system has Qt's translations: the dialog's
    // button and a field's context menu.
    void qt_texts_follow_language_data() {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("ok");
        QTest::addColumn<QString>("copy");
        QTest::newRow("pt") << "pt"
                            << "OK"
                            << "&Copiar";
        QTest::newRow("es") << "es"
                            << "Aceptar"
                            << "&Copiar";
        QTest::newRow("en") << "en"
                            << "OK"
                            << "&Copy";
    }
    void qt_texts_follow_language() {
        QFETCH(QString, lang);
        QFETCH(QString, ok);
        QFETCH(QString, copy);
        if (lang != "en") {
            // Tries to load the translation before the window is built. Where it is missing the
            // row is skipped, since the texts would stay English through no doing of the window.
            // English is Qt's own language and needs no file.
            QTranslator probe;
            const QLocale locale(lang == "pt" ? "pt_BR" : "es_ES");
            if (!probe.load(locale, "qtbase", "_",
                            QLibraryInfo::location(QLibraryInfo::TranslationsPath)))
                QSKIP("Qt's own translations are not installed (Debian: qttranslations5-l10n)");
        }
        auto w = make_window("{}");
        // Through another language first: a change back must take the texts back too.
        w->apply_language(lang == "es" ? "pt" : "es");
        w->apply_language(lang);
        // The menu belongs to the caller, so it is held by a smart pointer. It is created after
        // the change of language, because its texts are looked up at that moment.
        const std::unique_ptr<QMenu> menu(w->ui()
                                              .get<QDoubleSpinBox>("spn_min")
                                              ->findChild<QLineEdit *>()
                                              ->createStandardContextMenu());
        QStringList entries;
        // An entry may carry its shortcut after a tab, as in "&Copy" followed by Ctrl+C; just the
        // part before the tab is compared.
        for (const QAction *a : menu->actions())
            entries << a->text().section('\t', 0, 0);
        QVERIFY2(entries.contains(copy), qPrintable(entries.join(", ")));
        QString button;
        // notify opens a modal dialog and returns when that is closed, so the check is queued
        // beforehand and runs in the dialog's own event loop. It reads the button and then accepts
        // the box, which lets notify return.
        QTimer::singleShot(0, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            QVERIFY(box);
            button = box->button(QMessageBox::Ok)->text();
            box->accept();
        });
        seams(*w).notify("x", true);
        QCOMPARE(button, ok);
    }

    void dialog_title_follows_language() {
        auto w = make_window("{}");
        w->apply_language("en");
        QString title, text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QTimer::singleShot(0, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            QVERIFY(box);
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
            box->accept();
        });
        seams(*w).notify("Select a valid COM port", true);
        QCOMPARE(title, catalogue_text("en", "lang"));
        QCOMPARE(text, catalogue_text("en", "need_port"));
        QCOMPARE(icon, QMessageBox::Critical);
    }
};

// Supplies a main that creates the QApplication and reads function names from the command line,
// which scaled() relies on. The .moc file has to be included because the class with Q_OBJECT is
// defined in a source file and not in a header.
QTEST_MAIN(TestWindow)
#include "test_window.moc"
