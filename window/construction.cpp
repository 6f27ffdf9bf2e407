#include "window/main_window.h"

#include "app/paths.h"
#include "device/connection.h"
#include "device/session.h"
#include "device/settings.h"
#include "texts/catalogue.h"
#include "texts/failure_texts.h"
#include "window/serial_worker.h"
#include "window/widgets.h"

#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QTranslator>
#include <QVBoxLayout>

MainWindow::MainWindow()
    : QWidget(nullptr), config_load((ensure_config(), load_config())), lang("pt"),
      conn_state("inactive") {
    poll_timer = new QTimer(this);
    poll_timer->setInterval(2000);
    // Exact: a coarse timer may tick up to 5 % early, and a check must wait its full 2000 ms.
    poll_timer->setTimerType(Qt::PreciseTimer);
    connect(poll_timer, &QTimer::timeout, this, &MainWindow::poll_device);

    msg_timer = new QTimer(this);
    msg_timer->setSingleShot(true);
    // Exact, so the bar stays up 4000 ms after the latest message rather than up to 5 % less.
    msg_timer->setTimerType(Qt::PreciseTimer);
    connect(msg_timer, &QTimer::timeout, this, &MainWindow::_hide_msg);

    detect_timer = new QTimer(this);
    detect_timer->setSingleShot(true);
    detect_timer->setInterval(15000);
    // Exact, so that a search ending in its last moments is not first called "not found".
    detect_timer->setTimerType(Qt::PreciseTimer);
    connect(detect_timer, &QTimer::timeout, this, &MainWindow::_detect_watchdog);

    open_retry = new QTimer(this);
    open_retry->setSingleShot(true);
    open_retry->setInterval(10);
    connect(open_retry, &QTimer::timeout, this, &MainWindow::_retry_open);

    build_ui();
    QTimer::singleShot(0, this, &MainWindow::after_first_turn);
    apply_language("pt");
    show_config_problem();
    // From the event loop, so that the window is shown before the search begins.
    search_start = new QTimer(this);
    search_start->setSingleShot(true);
    connect(search_start, &QTimer::timeout, this, &MainWindow::detect_transmitter);
    search_start->start(600);
}

MainWindow::~MainWindow() {
    closing->store(true);
    // Closed first: a job still on the line then ends at once instead of after its waits.
    retire_link();
    wait_for_workers();
}

// How long a shown window waits for its first frame before it finishes its start anyway: a
// window started minimised draws nothing, and the search needs the port list at 600 ms.
constexpr int FIRST_FRAME_WAIT_MS = 250;

void MainWindow::after_first_turn() {
    if (!isVisible() || drawn)
        finish_start();
    else
        QTimer::singleShot(FIRST_FRAME_WAIT_MS, this, &MainWindow::finish_start);
}

bool MainWindow::event(QEvent *e) {
    const bool handled = QWidget::event(e);
    if (e->type() == QEvent::Paint && !drawn) {
        drawn = true;
        // From the event loop, so that the frame just painted reaches the screen first.
        if (!start_finished)
            QTimer::singleShot(0, this, &MainWindow::finish_start);
    }
    return handled;
}

void MainWindow::finish_start() {
    if (start_finished)
        return;
    start_finished = true;
#ifndef _WIN32
    // Windows takes the executable's own icon resource for every window. Decoded at a title
    // bar's size: scaling the large image later would start Qt's thread pool.
    const std::string icon = join_path(APP_DIR, "logo_icon.png");
    if (path_exists(icon)) {
        const QImage image =
            read_image(QString::fromStdString(icon), [](const QSize &) { return QSize(64, 64); });
        if (!image.isNull())
            QApplication::setWindowIcon(QIcon(QPixmap::fromImage(image)));
    }
#endif
    load_ports();
}

ConfigLoad MainWindow::load_config() {
    return load_config_report(active_config_path());
}

void MainWindow::show_config_problem() {
    const QString text = config_problem_text(config_load, lang);
    if (text.isEmpty())
        return;
    // On the message bar, where the search's status texts cannot overwrite it, and without the
    // bar's timer: the operator needs time to read a file name and a reason.
    show_msg(text, true);
    msg_timer->stop();
    config_notice_shown = true;
}

Converted<int> MainWindow::reg(const QString &key) const {
    return register_address(config, key.toStdString());
}

bool MainWindow::link_open() const {
    return client && client->is_open();
}

void MainWindow::ensure_logo() {
    provision_file(LOGO_PATH, LOGO_SOURCE);
}

QString MainWindow::footer_html() const {
    const QString sep = QStringLiteral("&nbsp;&nbsp;&nbsp;|&nbsp;&nbsp;&nbsp;");
    return QStringLiteral("<span style=\"color:#97C420; font-weight:bold;\">%1</span>&nbsp;")
               .arg(QString::fromUtf8(COMPANY_NAME)) +
           sep + QStringLiteral("<span style=\"color:#D9D9D9;\">") + tr("support") + ' ' +
           QString::fromUtf8(CONTACT_PHONE) + sep +
           QStringLiteral("<a style=\"color:#D9D9D9;\" href=\"mailto:%1\">%1</a>")
               .arg(QString::fromUtf8(CONTACT_EMAIL)) +
           sep +
           QStringLiteral("<a style=\"color:#D9D9D9;\" href=\"http://%1\">%1</a>")
               .arg(QString::fromUtf8(CONTACT_SITE)) +
           QStringLiteral("</span>");
}

namespace {
QLabel *logo_label() {
    if (path_exists(LOGO_PATH))
        return new LogoLabel(QString::fromStdString(LOGO_PATH), 58);
    auto *logo = new QLabel(QString::fromUtf8(COMPANY_NAME));
    logo->setStyleSheet("color:#54B025; font-weight:bold; font-size:22px;");
    return logo;
}

template <typename T> T *named(T *w, const char *name) {
    w->setObjectName(QLatin1String(name));
    return w;
}
} // namespace

void MainWindow::build_ui() {
    resize(520, 400);
    setObjectName("Root");
    ui = WidgetRegistry();

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    ensure_logo();

    auto *header = named(new QWidget, "Header");
    auto *header_row = new QHBoxLayout(header);
    header_row->setContentsMargins(16, 10, 16, 10);
    header_row->setSpacing(12);
    header_row->addWidget(logo_label());
    header_row->addStretch(1);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(0);
    auto *lbl_title = named(new QLabel, "Title");
    auto *lbl_subtitle = named(new QLabel, "Subtitle");
    ui.add("lbl_title", lbl_title);
    ui.add("lbl_subtitle", lbl_subtitle);
    titles->addWidget(lbl_title);
    titles->addWidget(lbl_subtitle);
    header_row->addLayout(titles);
    root->addWidget(header);

    auto *body = named(new QWidget, "Root");
    auto *body_col = new QVBoxLayout(body);
    body_col->setContentsMargins(18, 16, 18, 12);
    body_col->setSpacing(10);

    auto *conn_row = new QHBoxLayout;
    auto *com_port = new QComboBox;
    // Sized for a usual port name before the list comes: it is filled after the first frame,
    // when a chooser sized for its contents would keep the width of an empty list.
    com_port->setMinimumContentsLength(10);
    auto *btn_refresh = named(new QPushButton, "btnRefresh");
    auto *com_baud = new QComboBox;
    for (const int b : BAUDRATES)
        com_baud->addItem(QString::number(b));
    com_baud->setCurrentIndex(com_baud->findText(QString::number(preselected_baud(config))));
    auto *spn_slave = new QSpinBox;
    spn_slave->setRange(1, 247);
    spn_slave->setValue(preselected_slave(config));
    auto *btn_connect = named(new SteadyWidth<QPushButton>, "btnConnect");
    auto *lbl_conn = named(new SteadyWidth<QLabel>, "conn");
    ui.add("com_port", com_port);
    ui.add("btn_refresh", btn_refresh);
    ui.add("com_baud", com_baud);
    ui.add("spn_slave", spn_slave);
    ui.add("btn_connect", btn_connect);
    ui.add("lbl_conn", lbl_conn);
    set_conn_indicator("inactive");
    // Room for every text either can show in any language, so the row never jumps.
    QStringList buttons_texts, states;
    for (const Language &l : LANGUAGES) {
        for (const char *key : {"connect", "disconnect"})
            buttons_texts << catalogue_text(l.code, key);
        for (const char *key : {"conn_active", "conn_inactive", "conn_lost", "conn_checking"})
            states << QString::fromUtf8("\u25CF ") + catalogue_text(l.code, key);
    }
    btn_connect->set_alternatives(buttons_texts);
    lbl_conn->set_alternatives(states);
    lbl_conn->setAlignment(Qt::AlignCenter);
    conn_row->addWidget(new QLabel(tr("port")));
    conn_row->addWidget(com_port, 1);
    conn_row->addWidget(btn_refresh);
    conn_row->addWidget(new QLabel("Baud:"));
    conn_row->addWidget(com_baud);
    conn_row->addWidget(new QLabel("ID:"));
    conn_row->addWidget(spn_slave);
    conn_row->addWidget(btn_connect);
    conn_row->addWidget(lbl_conn);
    body_col->addLayout(conn_row);

    auto *status_line = named(new LineLabel, "status");
    ui.add("status", status_line);
    body_col->addWidget(status_line);

    auto *grp = new QGroupBox;
    auto *form = new QFormLayout(grp);
    auto *combo_type = new QComboBox;
    for (const std::string &name : type_names(config))
        combo_type->addItem(QString::fromStdString(name));
    auto *spn_min = new RangeBox;
    auto *spn_max = new RangeBox;
    for (QDoubleSpinBox *s : {spn_min, spn_max}) {
        s->setRange(-200.0, 1372.0);
        s->setDecimals(1);
        s->setValue(0.0);
        // A number, not a sentence: the field stays narrow.
        s->setMaximumWidth(180);
    }
    auto *lbl_type = new QLabel;
    auto *lbl_temp = new QLabel;
    auto *lbl_temp_value = named(new QLabel("--"), "TempValue");
    auto *lbl_min = new QLabel;
    auto *lbl_max = new QLabel;
    ui.add("grp", grp);
    ui.add("combo_type", combo_type);
    ui.add("spn_min", spn_min);
    ui.add("spn_max", spn_max);
    ui.add("lbl_type", lbl_type);
    ui.add("lbl_temp", lbl_temp);
    ui.add("lbl_temp_value", lbl_temp_value);
    ui.add("lbl_min", lbl_min);
    ui.add("lbl_max", lbl_max);
    form->addRow(lbl_type, combo_type);
    form->addRow(lbl_temp, lbl_temp_value);
    form->addRow(lbl_min, spn_min);
    form->addRow(lbl_max, spn_max);
    body_col->addWidget(grp);

    auto *buttons = new QHBoxLayout;
    auto *btn_read = named(new QPushButton, "btnRead");
    auto *btn_save = named(new QPushButton, "btnSave");
    ui.add("btn_read", btn_read);
    ui.add("btn_save", btn_save);
    buttons->addWidget(btn_read);
    buttons->addWidget(btn_save);
    buttons->addStretch(1);
    body_col->addLayout(buttons);

    auto *msg_bar = named(new LineLabel, "msgBar");
    msg_bar->setAlignment(Qt::AlignCenter);
    // It keeps its place while hidden, with its own look from the start, so that showing and
    // hiding it never changes the window's size.
    QSizePolicy keeps_place = msg_bar->sizePolicy();
    keeps_place.setRetainSizeWhenHidden(true);
    msg_bar->setSizePolicy(keeps_place);
    msg_bar->setStyleSheet(MSG_SUCCESS_STYLE);
    msg_bar->hide();
    ui.add("msg_bar", msg_bar);
    body_col->addWidget(msg_bar);

    auto *combo_lang = named(new QComboBox, "comboLang");
    combo_lang->addItems({QString::fromUtf8("Português"), "English", QString::fromUtf8("Español")});
    ui.add("combo_lang", combo_lang);
    body_col->addWidget(combo_lang, 0, Qt::AlignRight);
    body_col->addStretch(1);
    root->addWidget(body, 1);

    auto *footer = named(new QLabel, "Footer");
    footer->setTextFormat(Qt::RichText);
    footer->setAlignment(Qt::AlignCenter);
    footer->setOpenExternalLinks(true);
    ui.add("footer", footer);
    root->addWidget(footer);

    connect(btn_refresh, &QPushButton::clicked, this, [this] { load_ports(); });
    connect(btn_connect, &QPushButton::clicked, this, [this] { toggle_connect(); });
    connect(btn_read, &QPushButton::clicked, this, [this] { read_all(); });
    connect(btn_save, &QPushButton::clicked, this, [this] { save_all(); });
    connect(combo_lang, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &MainWindow::on_language);

    apply_language(lang);
}
