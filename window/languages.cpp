/*
 * Puts every text of the window into one language and swaps the translator behind Qt's own texts
 * to match. A choice in the language box becomes a code, which `apply_language` stores in `lang`
 * before it words anything, since `say` looks texts up by that member. Fixed labels are simply set
 * again; texts that depend on state are worded anew from the state the window keeps, and the
 * dialog and monitor are passed the language if they exist.
 */
#include "window/main_window.h"
#include "window/widgets.h"

#include "app/paths.h"
#include "texts/catalogue.h"
#include "texts/failure_texts.h"
#include "window/monitor_window.h"
#include "window/network_dialog.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QPushButton>
#include <QTranslator>

QString MainWindow::say(const QString &key) const {
    return catalogue_text(lang, key);
}

// An index outside the list, such as the -1 of a combo box with nothing chosen, leaves the
// language as it is.
void MainWindow::on_language(int idx) {
    // The chooser lists the catalogue's languages in its order.
    if (idx < 0 || size_t(idx) >= LANGUAGES.size())
        return;
    lang = QLatin1String(LANGUAGES[size_t(idx)].code);
    apply_language(lang);
}

void MainWindow::load_qt_texts(const QString &code) {
    if (code == qt_texts_lang)
        return;
    // Noted before loading: if no file is found, Qt's texts stay in English and the same code is
    // not tried again.
    qt_texts_lang = code;
    if (qt_texts) {
        QCoreApplication::removeTranslator(qt_texts.get());
        qt_texts.reset();
    }
    // Qt's built-in texts are English already, so removing the old translator is enough.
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
        // For "pt" this looks for qtbase_pt_BR.qm, then the plainer qtbase_pt.qm, in each
        // directory in turn.
        if (translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"), dir)) {
            QCoreApplication::installTranslator(translator.get());
            // Installing does not pass ownership, so the member keeps the translator alive while
            // Qt uses it.
            qt_texts = std::move(translator);
            return;
        }
    }
}

void MainWindow::apply_language(const QString &code) {
    lang = code;
    load_qt_texts(code);
    setWindowTitle(say("title"));
    controls.lbl_title->setText(say("title"));
    controls.lbl_subtitle->setText(say("subtitle"));
    controls.footer->setText(footer_html());
    controls.btn_refresh->setText(say("refresh"));
    controls.btn_scan->setText(say("scan_button"));
    controls.btn_scan->setToolTip(say("scan_button_tip"));
    // Only the last entry is worded; port names stay as listed. The count is checked first because
    // an empty chooser would give index -1.
    if (const int n = controls.com_port->count();
        n > 0 && port_kind(n - 1) == PortKind::add_gateway)
        controls.com_port->setItemText(n - 1, say("net_entry"));
    port_changed(controls.com_port->currentIndex());
    if (network_dialog)
        network_dialog->apply_language(lang);
    // A link waiting for its port counts as open here: the button calls it off.
    controls.btn_connect->setText(link_open() || opening ? say("disconnect") : say("connect"));
    controls.grp->setTitle(say("grp"));
    controls.lbl_type->setText(say("type"));
    controls.lbl_temp->setText(say("temperature"));
    word_temperature();
    controls.lbl_min->setText(say("min"));
    controls.lbl_max->setText(say("max"));
    controls.btn_read->setText(say("read"));
    controls.btn_save->setText(say("save"));
    controls.btn_monitor->setText(say("monitor"));
    if (monitor)
        monitor->apply_language(lang);
    // The state is unchanged; setting it again words the indicator in the new language.
    set_conn_indicator(conn_state);
    // What the status line and the bar say follows the language too.
    if (status_words)
        controls.status->setText(status_words());
    // The configuration notice is worded from `config_load`, so it is tested before `msg_words`.
    if (config_notice_shown)
        controls.msg_bar->setText(breakable(config_problem_text(config_load, lang)));
    else if (msg_words)
        controls.msg_bar->setText(breakable(msg_words()));
}
