#include "window_fixture.h"

#include "link/modbus_client.h"
#include "window/texts.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QtTest>

namespace {
const QByteArray CONFIG = R"({
  "port": "/dev/ttyB", "baudrate": 19200, "slave_id": 5,
  "sensor_types": {"TC K": 3, "Pt100": 0, "TC J": 2},
  "registers": {"sensor_type": 0, "min_value": 1, "max_value": 2, "temperature": 0}
})";
const QVector<PortInfo> PORTS = {
    {"/dev/ttyA", "USB serial"}, {"/dev/ttyB", ""}, {"/dev/ttyC", "x"}};

QLabel *label(MainWindow &w, const char *key) {
    return w.ui.get<QLabel>(key);
}
QPushButton *button(MainWindow &w, const char *key) {
    return w.ui.get<QPushButton>(key);
}

// Counts the restyles a widget goes through: each setStyleSheet sends it a StyleChange.
class StyleChanges : public QObject {
  public:
    explicit StyleChanges(QWidget *w) { w->installEventFilter(this); }
    int count = 0;
    bool eventFilter(QObject *, QEvent *e) override {
        if (e->type() == QEvent::StyleChange)
            ++count;
        return false;
    }
};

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
    void cleanup() { remove_config(); }

    void registry_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("name");
        const char *rows[][3] = {
            {"lbl_title", "QLabel", "Title"},
            {"lbl_subtitle", "QLabel", "Subtitle"},
            {"com_port", "QComboBox", ""},
            {"btn_refresh", "QPushButton", "btnRefresh"},
            {"com_baud", "QComboBox", ""},
            {"spn_slave", "QSpinBox", ""},
            {"btn_connect", "QPushButton", "btnConnect"},
            {"lbl_conn", "QLabel", "conn"},
            {"status", "QLabel", "status"},
            {"grp", "QGroupBox", ""},
            {"combo_type", "QComboBox", ""},
            {"spn_min", "QDoubleSpinBox", ""},
            {"spn_max", "QDoubleSpinBox", ""},
            {"lbl_type", "QLabel", ""},
            {"lbl_temp", "QLabel", ""},
            {"lbl_temp_value", "QLabel", "TempValue"},
            {"lbl_min", "QLabel", ""},
            {"lbl_max", "QLabel", ""},
            {"btn_read", "QPushButton", "btnRead"},
            {"btn_save", "QPushButton", "btnSave"},
            {"msg_bar", "QLabel", "msgBar"},
            {"combo_lang", "QComboBox", "comboLang"},
            {"footer", "QLabel", "Footer"},
        };
        for (const auto &r : rows)
            QTest::newRow(r[0]) << r[0] << r[1] << r[2];
    }
    void registry() {
        QFETCH(QString, key);
        QFETCH(QString, type);
        QFETCH(QString, name);
        auto w = make_window("{}");
        QWidget *widget = w->ui[key];
        QVERIFY(widget);
        QCOMPARE(QString(widget->metaObject()->className()), type);
        QCOMPARE(widget->objectName(), name);
        QVERIFY(w->isAncestorOf(widget));
    }
    void registry_order() {
        auto w = make_window("{}");
        QCOMPARE(
            w->ui.keys(),
            QStringList({"lbl_title",      "lbl_subtitle", "com_port", "btn_refresh", "com_baud",
                         "spn_slave",      "btn_connect",  "lbl_conn", "status",      "grp",
                         "combo_type",     "spn_min",      "spn_max",  "lbl_type",    "lbl_temp",
                         "lbl_temp_value", "lbl_min",      "lbl_max",  "btn_read",    "btn_save",
                         "msg_bar",        "combo_lang",   "footer"}));
        QCOMPARE(w->objectName(), QString("Root"));
        QCOMPARE(w->findChildren<QWidget *>("Root").size(), 1);
        QVERIFY(w->findChild<QWidget *>("Header"));
    }

    void state_after_construction() {
        auto w = make_window(CONFIG, PORTS);
        QCOMPARE(w->windowTitle(), QString("Configurador Transmissor KORVEL"));
        QCOMPARE(label(*w, "lbl_title")->text(), QString("Configurador Transmissor KORVEL"));
        QCOMPARE(label(*w, "lbl_subtitle")->text(),
                 QString("Transmissor 4-20mA - Instrumentacao e Controle"));
        QCOMPARE(w->ui.get<QComboBox>("com_port")->currentText(), QString("/dev/ttyB"));
        QCOMPARE(w->ui.get<QComboBox>("com_port")->itemData(0).toString(), QString("USB serial"));
        QCOMPARE(w->ui.get<QComboBox>("com_baud")->currentText(), QString("19200"));
        QCOMPARE(w->ui.get<QSpinBox>("spn_slave")->value(), 5);
        QVERIFY(button(*w, "btn_connect")->isEnabled());
        QCOMPARE(button(*w, "btn_connect")->text(), QString("Conectar"));
        QCOMPARE(w->conn_state, QString("inactive"));
        QCOMPARE(label(*w, "lbl_conn")->text(), QString::fromUtf8("● Sem conexao"));
        QCOMPARE(label(*w, "status")->text(), QString());
        QCOMPARE(w->ui.get<QComboBox>("combo_type")->currentText(), QString("TC K"));
        QCOMPARE(w->ui.get<QDoubleSpinBox>("spn_min")->value(), 0.0);
        QCOMPARE(w->ui.get<QDoubleSpinBox>("spn_max")->value(), 0.0);
        QCOMPARE(label(*w, "lbl_temp_value")->text(), QString("--"));
        QVERIFY(label(*w, "msg_bar")->isHidden());
        QCOMPARE(w->ui.get<QComboBox>("combo_lang")->currentText(), QString::fromUtf8("Português"));
        QVERIFY(label(*w, "footer")->text().contains("Suporte:"));
        QCOMPARE(w->ui.get<QGroupBox>("grp")->title(), QString("Configuracao do transmissor"));
        QVERIFY(!w->client);
        QVERIFY(!w->worker);
        QVERIFY(!w->busy && !w->polling);
        QCOMPARE(w->poll_failures, 0);
        QCOMPARE(w->lang, QString("pt"));
        QVERIFY(!w->poll_timer->isActive());
        QCOMPARE(w->poll_timer->interval(), 2000);
        QVERIFY(!w->poll_timer->isSingleShot());
        // Coarse timers may fire up to 5 % early: a check before 2000 ms, a watchdog at 14.3 s.
        QCOMPARE(w->poll_timer->timerType(), Qt::PreciseTimer);
        QCOMPARE(w->detect_timer->timerType(), Qt::PreciseTimer);
        QCOMPARE(w->detect_timer->interval(), 15000);
        QVERIFY(w->detect_timer->isSingleShot());
        QVERIFY(w->msg_timer->isSingleShot());
        QVERIFY(!w->msg_timer->isActive());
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
        QTest::newRow("baud not listed, id 0") << QByteArray(R"({"baudrate": 1234, "slave_id": 0})")
                                               << "1200" << 1 << "/dev/ttyA" << QStringList();
        QTest::newRow("baud as text, id 300")
            << QByteArray(R"({"baudrate": "115200", "slave_id": 300})") << "115200" << 247
            << "/dev/ttyA" << QStringList();
        QTest::newRow("id as text, port case differs")
            << QByteArray(R"({"slave_id": "17", "port": "/DEV/TTYC"})") << "9600" << 17
            << "/dev/ttyA" << QStringList();
        QTest::newRow("unusable id, baud and types")
            << QByteArray(R"({"slave_id": "1e3", "baudrate": 9600.5, "sensor_types": [1]})")
            << "1200" << 1 << "/dev/ttyA" << QStringList();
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
            w = std::make_unique<MainWindow>();
        } else {
            w = make_window(json, PORTS);
        }
        auto *bauds = w->ui.get<QComboBox>("com_baud");
        QCOMPARE(bauds->count(), 8);
        QCOMPARE(bauds->itemText(0), QString("1200"));
        QCOMPARE(bauds->itemText(7), QString("115200"));
        QCOMPARE(bauds->currentText(), baud);
        QCOMPARE(w->ui.get<QSpinBox>("spn_slave")->value(), slave);
        QCOMPARE(w->ui.get<QComboBox>("com_port")->currentText(), port);
        auto *type_list = w->ui.get<QComboBox>("combo_type");
        QStringList listed;
        for (int i = 0; i < type_list->count(); ++i)
            listed << type_list->itemText(i);
        QCOMPARE(listed, types);
    }

    void range_boxes_round_and_clamp_data() {
        QTest::addColumn<double>("given");
        QTest::addColumn<double>("held");
        QTest::newRow("two decimals") << 12.34 << 12.3;
        QTest::newRow("rounds up") << 12.36 << 12.4;
        QTest::newRow("below") << -250.0 << -200.0;
        QTest::newRow("above") << 1500.0 << 1372.0;
    }
    void range_boxes_round_and_clamp() {
        QFETCH(double, given);
        QFETCH(double, held);
        auto w = make_window("{}");
        for (const char *key : {"spn_min", "spn_max"}) {
            auto *box = w->ui.get<QDoubleSpinBox>(key);
            box->setValue(given);
            QCOMPARE(box->value(), held);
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
            QCOMPARE(l->text(), QString("VORNAK"));
            QCOMPARE(l->styleSheet(), QString("color:#54B025; font-weight:bold; font-size:22px;"));
            // The name at the left, the titles at the right.
            w->show();
            QVERIFY(QTest::qWaitForWindowExposed(w.get()));
            QVERIFY(l->geometry().right() < label(*w, "lbl_title")->geometry().left());
        }
        QImage img(400, 200, QImage::Format_ARGB32);
        img.fill(Qt::green);
        QVERIFY(img.save(logo));
        {
            auto w = make_window("{}");
            QLabel *l = logo_of(*w);
            QVERIFY(l);
            QVERIFY(l->text().isEmpty());
            const QPixmap pix = l->pixmap(Qt::ReturnByValue);
            QCOMPARE(qRound(pix.height() / pix.devicePixelRatio()), 58);
            QCOMPARE(qRound(pix.width() / pix.devicePixelRatio()), 116);
        }
        QFile::remove(logo);
    }

    // With Q_OBJECT a literal would reach Qt's static translator; here it reaches the catalogue.
    void tr_reaches_the_catalogue() {
        auto w = make_window("{}");
        QCOMPARE(w->tr("title"), QString("Configurador Transmissor KORVEL"));
        const MainWindow &cw = *w;
        QCOMPARE(cw.tr("conn_lost"), QString("Conexao perdida"));
        for (const char *code : {"pt", "en", "es"}) {
            w->lang = code;
            QCOMPARE(w->tr("no_such_key"), QString("no_such_key"));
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
    }

    void language_switch_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<QStringList>("texts");
        // title, subtitle, refresh, connect, group, type, temperature, min, max, read, save,
        // indicator
        QTest::newRow("en") << 1
                            << QStringList({"KORVEL Transmitter Configurator",
                                            "4-20mA transmitter - Instrumentation and Control",
                                            "Refresh", "Connect", "Transmitter settings",
                                            "Sensor type:", "Temperature:", "Minimum:",
                                            "Upper Bound:", "Read from device", "Save to device",
                                            QString::fromUtf8("● No connection"), "Support:"});
        QTest::newRow("es") << 2
                            << QStringList(
                                   {"Configurador Transmisor KORVEL",
                                    "Transmisor 4-20mA - Instrumentacion y Control", "Actualizar",
                                    "Conectar", "Configuracion del transmisor",
                                    "Tipo de sensor:", "Temperatura:", "Minimum:", "Upper Bound:",
                                    "Leer del dispositivo", "Guardar en dispositivo",
                                    QString::fromUtf8("● Sin conexion"), "Soporte:"});
    }
    void language_switch() {
        QFETCH(int, index);
        QFETCH(QStringList, texts);
        auto w = make_window(CONFIG, PORTS);
        w->status("Valores lidos com sucesso");
        w->ui.get<QComboBox>("combo_lang")->setCurrentIndex(index);
        const QStringList shown = {w->windowTitle(),
                                   label(*w, "lbl_title")->text(),
                                   label(*w, "lbl_subtitle")->text(),
                                   button(*w, "btn_refresh")->text(),
                                   button(*w, "btn_connect")->text(),
                                   w->ui.get<QGroupBox>("grp")->title(),
                                   label(*w, "lbl_type")->text(),
                                   label(*w, "lbl_temp")->text(),
                                   label(*w, "lbl_min")->text(),
                                   label(*w, "lbl_max")->text(),
                                   button(*w, "btn_read")->text(),
                                   button(*w, "btn_save")->text(),
                                   label(*w, "lbl_conn")->text()};
        QCOMPARE(shown.first(), texts.first());
        QCOMPARE(shown.mid(1), texts.mid(0, 12));
        QVERIFY(label(*w, "footer")->text().contains(texts.last() + " +55"));
        // What a change of language leaves alone.
        QStringList fixed;
        for (QLabel *l : w->findChildren<QLabel *>())
            if (l->text() == "Porta COM:" || l->text() == "Baud:" || l->text() == "ID:")
                fixed << l->text();
        QCOMPARE(fixed, QStringList({"Porta COM:", "Baud:", "ID:"}));
        QCOMPARE(label(*w, "status")->text(), QString("Valores lidos com sucesso"));
        auto *langs = w->ui.get<QComboBox>("combo_lang");
        QCOMPARE(langs->itemText(0), QString::fromUtf8("Português"));
        QCOMPARE(langs->itemText(1), QString("English"));
        QCOMPARE(langs->itemText(2), QString::fromUtf8("Español"));
        QCOMPARE(w->lang, QString(index == 1 ? "en" : "es"));
    }

    void footer_markup_data() {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("support");
        QTest::newRow("pt") << "pt"
                            << "Suporte:";
        QTest::newRow("en") << "en"
                            << "Support:";
        QTest::newRow("es") << "es"
                            << "Soporte:";
    }
    void footer_markup() {
        QFETCH(QString, lang);
        QFETCH(QString, support);
        auto w = make_window("{}");
        w->apply_language(lang);
        const QString sep = "&nbsp;&nbsp;&nbsp;|&nbsp;&nbsp;&nbsp;";
        const QString expected =
            QString("<span style=\"color:#97C420; font-weight:bold;\">VORNAK</span>&nbsp;") + sep +
            "<span style=\"color:#D9D9D9;\">" + support + " " + CONTACT_PHONE + sep +
            "<a style=\"color:#D9D9D9;\" href=\"mailto:" + CONTACT_EMAIL + "\">" + CONTACT_EMAIL +
            "</a>" + sep + "<a style=\"color:#D9D9D9;\" href=\"http://" + CONTACT_SITE + "\">" +
            CONTACT_SITE + "</a></span>";
        QCOMPARE(w->footer_html(), expected);
        QCOMPARE(label(*w, "footer")->text(), expected);
        auto *footer = label(*w, "footer");
        QCOMPARE(footer->textFormat(), Qt::RichText);
        QVERIFY(footer->openExternalLinks());
        QVERIFY(QString(CONTACT_EMAIL).endsWith(".example"));
    }

    void indicator_data() {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("colours");
        const QString green = "color:#1F7A00; background-color:#E4F3D0;";
        const QString red = "color:#C00000; background-color:#FBDCDC;";
        const QString yellow = "color:#B8860B; background-color:#FFF3D6;";
        const QString grey = "color:#999999; background-color:#EEEEEE;";
        QTest::newRow("active pt") << "active"
                                   << "pt"
                                   << "Conexao ativa" << green;
        QTest::newRow("active en") << "active"
                                   << "en"
                                   << "Connection active" << green;
        QTest::newRow("active es") << "active"
                                   << "es"
                                   << "Conexion activa" << green;
        QTest::newRow("lost pt") << "lost"
                                 << "pt"
                                 << "Conexao perdida" << red;
        QTest::newRow("lost en") << "lost"
                                 << "en"
                                 << "Connection lost" << red;
        QTest::newRow("lost es") << "lost"
                                 << "es"
                                 << "Conexion perdida" << red;
        QTest::newRow("checking pt") << "checking"
                                     << "pt"
                                     << "Verificando transmissor..." << yellow;
        QTest::newRow("checking en") << "checking"
                                     << "en"
                                     << "Checking transmitter..." << yellow;
        QTest::newRow("checking es") << "checking"
                                     << "es"
                                     << "Verificando transmisor..." << yellow;
        QTest::newRow("inactive pt") << "inactive"
                                     << "pt"
                                     << "Sem conexao" << grey;
        QTest::newRow("inactive en") << "inactive"
                                     << "en"
                                     << "No connection" << grey;
        QTest::newRow("inactive es") << "inactive"
                                     << "es"
                                     << "Sin conexion" << grey;
        QTest::newRow("other value en") << "weird"
                                        << "en"
                                        << "No connection" << grey;
    }
    void indicator() {
        QFETCH(QString, state);
        QFETCH(QString, lang);
        QFETCH(QString, text);
        QFETCH(QString, colours);
        auto w = make_window("{}");
        w->set_conn_indicator(state);
        w->apply_language(lang);
        QCOMPARE(w->conn_state, state);
        QCOMPARE(label(*w, "lbl_conn")->text(), QString::fromUtf8("● ") + text);
        QCOMPARE(label(*w, "lbl_conn")->styleSheet(),
                 "font-weight:bold; padding:2px 8px; border-radius:4px;" + colours);
    }

    void status_styles() {
        auto w = make_window("{}");
        w->status("bad", true);
        QCOMPARE(label(*w, "status")->styleSheet(), QString("color:#c00;"));
        w->status("good");
        QCOMPARE(label(*w, "status")->text(), QString("good"));
        QCOMPARE(label(*w, "status")->styleSheet(), QString("color:#080;"));
    }

    // A restyle costs far more than a text: only a change of colour may cause one.
    void styles_set_only_on_change() {
        auto w = make_window("{}");
        // Shown, so polished: an unpolished widget defers its restyle and says nothing.
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        StyleChanges line(label(*w, "status")), indicator(label(*w, "lbl_conn")),
            bar(label(*w, "msg_bar"));
        w->status("one");
        QCOMPARE(line.count, 1);
        w->status("two");
        w->status("three");
        QCOMPARE(line.count, 1);
        w->status("four", true);
        w->status("five", true);
        QCOMPARE(line.count, 2);
        QCOMPARE(label(*w, "status")->text(), QString("five"));
        w->set_conn_indicator("active");
        w->set_conn_indicator("active");
        w->apply_language("en");
        QCOMPARE(indicator.count, 1);
        w->set_conn_indicator("checking");
        QCOMPARE(indicator.count, 2);
        w->show_msg("a");
        w->show_msg("b");
        QCOMPARE(bar.count, 1);
        w->show_msg("c", true);
        QCOMPARE(bar.count, 2);
    }

    void message_bar() {
        auto w = make_window("{}");
        auto *bar = label(*w, "msg_bar");
        w->show_msg("first");
        QVERIFY(bar->isVisibleTo(w.get()));
        QCOMPARE(bar->styleSheet(),
                 QString("color:#1F7A00; background-color:#E4F3D0; border:1px solid "
                         "#1F7A00; border-radius:4px; padding:6px;"));
        QCOMPARE(bar->alignment(), Qt::AlignCenter);
        // A second message restarts the 4000 ms from its own moment.
        QTest::qWait(400);
        const int left_before = w->msg_timer->remainingTime();
        QVERIFY(left_before > 0 && left_before < 3800);
        w->show_msg("second", true);
        QCOMPARE(w->msg_timer->interval(), 4000);
        QVERIFY2(w->msg_timer->remainingTime() > left_before + 200,
                 qPrintable(QString("%1 %2").arg(left_before).arg(w->msg_timer->remainingTime())));
        QCOMPARE(bar->text(), QString("second"));
        QCOMPARE(bar->styleSheet(),
                 QString("color:#C00000; background-color:#FBDCDC; border:1px solid "
                         "#C00000; border-radius:4px; padding:6px;"));
        // When the timer runs out (here made to run out at once) the bar hides, keeping its text.
        w->msg_timer->start(0);
        QTRY_VERIFY(bar->isHidden());
        QCOMPARE(bar->text(), QString("second"));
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
        w->notify("Select a valid COM port", true);
        QCOMPARE(title, QString("Language"));
        QCOMPARE(text, QString("Select a valid COM port"));
        QCOMPARE(icon, QMessageBox::Critical);
    }
};

QTEST_MAIN(TestWindow)
#include "test_window.moc"
