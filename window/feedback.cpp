#include "window/main_window.h"
#include "window/widgets.h"

#include <QLabel>
#include <QMessageBox>
#include <QTimer>

namespace {
// Setting a style sheet restyles the widget (a quarter of a millisecond for the indicator), so
// it is set only when it differs from the one in force.
void restyle(QWidget *w, const QString &style) {
    if (w->styleSheet() != style)
        w->setStyleSheet(style);
}
} // namespace

void MainWindow::status(Wording words, bool error, const char *cause) {
    status_words = std::move(words);
    status_error = error;
    status_cause = cause;
    auto *line = controls.status;
    line->setText(status_words ? status_words() : QString());
    restyle(line, QLatin1String(error ? "color:#c00;" : "color:#080;"));
}

void MainWindow::status(const QString &msg, bool error) {
    status([msg] { return msg; }, error);
}

void MainWindow::cause_gone(const char *cause) {
    if (status_cause && qstrcmp(status_cause, cause) == 0)
        status(Wording());
}

void MainWindow::notify(const QString &msg, bool error) {
    if (error)
        QMessageBox::critical(this, say("lang"), msg);
    else
        QMessageBox::information(this, say("lang"), msg);
}

void MainWindow::show_msg(const QString &msg, bool error) {
    show_msg([msg] { return msg; }, error);
}

void MainWindow::show_msg(Wording words, bool error) {
    auto *bar = controls.msg_bar;
    config_notice_shown = false;
    msg_words = std::move(words);
    bar->setText(breakable(msg_words()));
    restyle(bar, QLatin1String(error ? MSG_ERROR_STYLE : MSG_SUCCESS_STYLE));
    bar->show();
    msg_timer->start(4000);
}

void MainWindow::hide_msg() {
    controls.msg_bar->hide();
}

void MainWindow::set_conn_indicator(LinkState state) {
    conn_state = state;
    const char *key = "conn_inactive";
    const char *colours = "color:#999999; background-color:#EEEEEE;";
    switch (state) {
    case LinkState::active:
        key = "conn_active";
        colours = "color:#1F7A00; background-color:#E4F3D0;";
        break;
    case LinkState::lost:
        key = "conn_lost";
        colours = "color:#C00000; background-color:#FBDCDC;";
        break;
    case LinkState::checking:
        key = "conn_checking";
        colours = "color:#B8860B; background-color:#FFF3D6;";
        break;
    case LinkState::inactive:
        break;
    }
    auto *indicator = controls.lbl_conn;
    indicator->setText(QString::fromUtf8("\u25CF ") + say(key));
    restyle(indicator, QStringLiteral("font-weight:bold; padding:2px 8px; border-radius:4px;") +
                           QLatin1String(colours));
}
