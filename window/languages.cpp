#include "window/main_window.h"

#include "app/paths.h"
#include "texts/catalogue.h"
#include "texts/failure_texts.h"

#include <QCoreApplication>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QPushButton>
#include <QTranslator>

QString MainWindow::tr(const QString &key) const {
    return catalogue_text(lang, key);
}

void MainWindow::on_language(int idx) {
    static const char *const codes[] = {"pt", "en", "es"};
    if (idx < 0 || idx > 2)
        return;
    lang = QLatin1String(codes[idx]);
    apply_language(lang);
}

void MainWindow::load_qt_texts(const QString &code) {
    if (code == qt_texts_lang)
        return;
    qt_texts_lang = code;
    if (qt_texts) {
        QCoreApplication::removeTranslator(qt_texts.get());
        qt_texts.reset();
    }
    if (code == QLatin1String("en"))
        return;
    const QLocale locale = code == QLatin1String("pt")
                               ? QLocale(QLocale::Portuguese, QLocale::Brazil)
                               : QLocale(QLocale::Spanish, QLocale::Spain);
    // Beside the executable where a package ships them (Windows), else Qt's own place.
    auto translator = std::make_unique<QTranslator>();
    for (const QString &dir :
         {QDir(QString::fromStdString(exe_dir())).filePath(QStringLiteral("translations")),
          QLibraryInfo::location(QLibraryInfo::TranslationsPath)}) {
        if (translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"), dir)) {
            QCoreApplication::installTranslator(translator.get());
            qt_texts = std::move(translator);
            return;
        }
    }
}

void MainWindow::apply_language(const QString &code) {
    lang = code;
    load_qt_texts(code);
    setWindowTitle(tr("title"));
    ui.get<QLabel>("lbl_title")->setText(tr("title"));
    ui.get<QLabel>("lbl_subtitle")->setText(tr("subtitle"));
    ui.get<QLabel>("footer")->setText(footer_html());
    ui.get<QPushButton>("btn_refresh")->setText(tr("refresh"));
    // A link waiting for its port counts as open here: the button calls it off.
    ui.get<QPushButton>("btn_connect")
        ->setText(link_open() || opening ? tr("disconnect") : tr("connect"));
    ui.get<QGroupBox>("grp")->setTitle(tr("grp"));
    ui.get<QLabel>("lbl_type")->setText(tr("type"));
    ui.get<QLabel>("lbl_temp")->setText(tr("temperature"));
    ui.get<QLabel>("lbl_min")->setText(tr("min"));
    ui.get<QLabel>("lbl_max")->setText(tr("max"));
    ui.get<QPushButton>("btn_read")->setText(tr("read"));
    ui.get<QPushButton>("btn_save")->setText(tr("save"));
    set_conn_indicator(conn_state);
    // A standing notice, unlike a passing message, follows the language.
    if (config_notice_shown)
        ui.get<QLabel>("msg_bar")->setText(config_problem_text(config_load, lang));
}
