#include "window/main_window.h"

#include "app/branding.h"
#include "app/paths.h"
#include "device/connection.h"
#include "device/session.h"
#include "device/settings.h"
#include "texts/catalogue.h"
#include "texts/failure_texts.h"
#include "window/monitor_window.h"
#include "window/port_chooser.h"
#include "window/serial_worker.h"
#include "window/user_settings.h"
#include "window/widgets.h"

#include <QApplication>
#include <QCloseEvent>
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

#include <algorithm>
#include <cmath>

MainWindow::MainWindow()
    : QWidget(nullptr), config_load((ensure_config(), load_config())), lang("pt"),
      conn_state(LinkState::inactive) {
    poll_timer = new QTimer(this);
    poll_timer->setInterval(int(WATCH_PERIOD.count()));
    // Exact: a coarse timer may tick up to 5 % early, and a check must wait its full period.
    poll_timer->setTimerType(Qt::PreciseTimer);
    connect(poll_timer, &QTimer::timeout, this, &MainWindow::poll_device);
    live_timer = new QTimer(this);
    live_timer->setInterval(1000);
    live_timer->setTimerType(Qt::PreciseTimer);
    connect(live_timer, &QTimer::timeout, this, &MainWindow::live_tick);

    msg_timer = new QTimer(this);
    msg_timer->setSingleShot(true);
    // Exact, so the bar stays up 4000 ms after the latest message rather than up to 5 % less.
    msg_timer->setTimerType(Qt::PreciseTimer);
    connect(msg_timer, &QTimer::timeout, this, &MainWindow::hide_msg);

    detect_timer = new QTimer(this);
    detect_timer->setSingleShot(true);
    detect_timer->setInterval(15000);
    // Exact, so that a search ending in its last moments is not first called "not found".
    detect_timer->setTimerType(Qt::PreciseTimer);
    connect(detect_timer, &QTimer::timeout, this, &MainWindow::detect_watchdog);

    open_retry = new QTimer(this);
    open_retry->setSingleShot(true);
    open_retry->setInterval(10);
    connect(open_retry, &QTimer::timeout, this, &MainWindow::retry_open);

    build_ui();
    QTimer::singleShot(0, this, &MainWindow::after_first_turn);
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
    // The monitor shows the trend, a member of this window: it goes before the members do.
    delete monitor.data();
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

void MainWindow::paintEvent(QPaintEvent *e) {
    QWidget::paintEvent(e);
    if (drawn)
        return;
    drawn = true;
    // From the event loop, so that the frame just painted reaches the screen first.
    if (!start_finished)
        QTimer::singleShot(0, this, &MainWindow::finish_start);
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
    // Widened for a gateway's name as one is added: tcp://HOST:PORT is longer than a COM port's.
    // Set here, before the list comes, rather than at construction: the policy makes the
    // chooser's list view at once, and the first frame needs none. With the list still empty
    // the chooser's width is the same under either policy.
    controls.com_port->setSizeAdjustPolicy(QComboBox::AdjustToContents);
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
    return config.address(key.toStdString());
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
           sep + QStringLiteral("<span style=\"color:#D9D9D9;\">") + say("support") + ' ' +
           QString::fromUtf8(CONTACT_PHONE) + sep +
           QStringLiteral("<a style=\"color:#D9D9D9;\" href=\"mailto:%1\">%1</a>")
               .arg(QString::fromUtf8(CONTACT_EMAIL)) +
           sep +
           QStringLiteral("<a style=\"color:#D9D9D9;\" href=\"http://%1\">%1</a>")
               .arg(QString::fromUtf8(CONTACT_SITE)) +
           QStringLiteral("</span>");
}

namespace {
QLabel *logo_label(QWidget *parent) {
    if (path_exists(LOGO_PATH))
        return new LogoLabel(QString::fromStdString(LOGO_PATH), LOGO_HEIGHT, parent);
    auto *logo = new QLabel(QString::fromUtf8(COMPANY_NAME), parent);
    logo->setStyleSheet("color:#54B025; font-weight:bold; font-size:22px;");
    return logo;
}

template <typename T> T *named(T *w, const char *name) {
    w->setObjectName(QLatin1String(name));
    return w;
}
} // namespace

// Each widget is made with its parent, in the order of the layout, never parented later: a
// widget given a parent under the application's style sheet is styled again, with everything
// inside it (a combo box makes its list view for it, a tenth of the start). Made in place, each
// is styled once, when the window is first shown, and the tab order is the layout's as before.
void MainWindow::build_ui() {
    resize(520, 400);
    setObjectName("Root");
    registry = WidgetRegistry();

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(build_header());

    auto *body = named(new QWidget(this), "Root");
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(18, 16, 18, 12);
    column->setSpacing(10);
    build_connection_row(column);
    build_settings(column);
    build_message_bar(column);
    controls.btn_monitor = enrol("btn_monitor", named(new QPushButton(body), "btnMonitor"));
    controls.combo_lang = enrol("combo_lang", named(new QComboBox(body), "comboLang"));
    controls.combo_lang->addItems(
        {QString::fromUtf8("Português"), "English", QString::fromUtf8("Español")});
    auto *lang_row = new QHBoxLayout;
    lang_row->addStretch(1);
    lang_row->addWidget(controls.btn_monitor);
    lang_row->addWidget(controls.combo_lang);
    column->addLayout(lang_row);
    column->addStretch(1);
    root->addWidget(body, 1);

    auto *footer = enrol("footer", named(new QLabel(this), "Footer"));
    footer->setTextFormat(Qt::RichText);
    footer->setAlignment(Qt::AlignCenter);
    footer->setOpenExternalLinks(true);
    controls.footer = footer;
    // The footer's text is the brand's; the version is one hover away, for a support call.
    footer->setToolTip(QStringLiteral("korvel-configurator " APP_VERSION));
    root->addWidget(footer);

    connect_controls();
    apply_language(lang);
}

QWidget *MainWindow::build_header() {
    ensure_logo();
    auto *header = named(new QWidget(this), "Header");
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(12);
    row->addWidget(logo_label(header));
    row->addStretch(1);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(0);
    controls.lbl_title = enrol("lbl_title", named(new QLabel(header), "Title"));
    controls.lbl_subtitle = enrol("lbl_subtitle", named(new QLabel(header), "Subtitle"));
    titles->addWidget(controls.lbl_title);
    titles->addWidget(controls.lbl_subtitle);
    row->addLayout(titles);
    return header;
}

void MainWindow::build_connection_row(QVBoxLayout *column) {
    Controls &c = controls;
    QWidget *body = column->parentWidget();
    auto *port_label = new QLabel(say("port"), body);
    c.com_port = enrol("com_port", new PortChooser(body));
    // Sized for a usual port name before the list comes: it is filled after the first frame,
    // when a chooser sized for its contents would keep the width of an empty list. It is widened
    // for the names listed from then on (finish_start).
    c.com_port->setMinimumContentsLength(MIN_PORT_LETTERS);
    gateways = remembered_gateways();
    c.btn_refresh = enrol("btn_refresh", named(new QPushButton(body), "btnRefresh"));
    auto *baud_label = new QLabel(QStringLiteral("Baud:"), body);
    c.com_baud = enrol("com_baud", new QComboBox(body));
    for (const int b : BAUDRATES)
        c.com_baud->addItem(QString::number(b));
    c.com_baud->setCurrentIndex(c.com_baud->findText(QString::number(preselected_baud(config))));
    auto *id_label = new QLabel(QStringLiteral("ID:"), body);
    c.spn_slave = enrol("spn_slave", new QSpinBox(body));
    // Four digits, so that a digit too many shows (and is marked) instead of being dropped.
    c.spn_slave->setRange(0, 9999);
    c.spn_slave->setValue(preselected_slave(config));
    c.btn_scan = enrol("btn_scan", named(new QPushButton(body), "btnScan"));
    c.btn_connect = enrol("btn_connect", named(new SteadyWidth<QPushButton>(body), "btnConnect"));
    c.lbl_conn = enrol("lbl_conn", named(new SteadyWidth<QLabel>(body), "conn"));
    set_conn_indicator(LinkState::inactive);
    // Room for every text either can show in any language, so the row never jumps.
    QStringList buttons_texts, states;
    for (const Language &l : LANGUAGES) {
        for (const char *key : {"connect", "disconnect"})
            buttons_texts << catalogue_text(l.code, key);
        for (const char *key : {"conn_active", "conn_inactive", "conn_lost", "conn_checking"})
            states << QString::fromUtf8("\u25CF ") + catalogue_text(l.code, key);
    }
    c.btn_connect->set_alternatives(buttons_texts);
    c.lbl_conn->set_alternatives(states);
    c.lbl_conn->setAlignment(Qt::AlignCenter);

    auto *row = new QHBoxLayout;
    row->addWidget(port_label);
    row->addWidget(c.com_port, 1);
    row->addWidget(c.btn_refresh);
    row->addWidget(baud_label);
    row->addWidget(c.com_baud);
    row->addWidget(id_label);
    row->addWidget(c.spn_slave);
    row->addWidget(c.btn_scan);
    row->addWidget(c.btn_connect);
    row->addWidget(c.lbl_conn);
    column->addLayout(row);

    c.status = enrol("status", named(new LineLabel(body), "status"));
    // A long text (a refusal with what to do, a port's long name) wraps instead of widening
    // the window past the screen, as the message bar does.
    c.status->setWordWrap(true);
    QSizePolicy wraps = c.status->sizePolicy();
    wraps.setHorizontalPolicy(QSizePolicy::Ignored);
    c.status->setSizePolicy(wraps);
    column->addWidget(c.status);
}

void MainWindow::build_settings(QVBoxLayout *column) {
    Controls &c = controls;
    QWidget *body = column->parentWidget();
    c.grp = enrol("grp", new QGroupBox(body));
    auto *form = new QFormLayout(c.grp);
    c.lbl_type = enrol("lbl_type", new QLabel(c.grp));
    c.combo_type = enrol("combo_type", new QComboBox(c.grp));
    for (const std::string &name : type_names(config))
        c.combo_type->addItem(QString::fromStdString(name));
    c.lbl_temp = enrol("lbl_temp", new QLabel(c.grp));
    c.lbl_temp_value =
        enrol("lbl_temp_value", named(new QLabel(QStringLiteral("--"), c.grp), "TempValue"));
    c.lbl_min = enrol("lbl_min", new QLabel(c.grp));
    c.spn_min = enrol("spn_min", new RangeBox(c.grp));
    c.lbl_max = enrol("lbl_max", new QLabel(c.grp));
    c.spn_max = enrol("spn_max", new RangeBox(c.grp));
    for (const auto &[box, scale] :
         {std::pair<RangeBox *, const char *>{c.spn_min, "min_scale"}, {c.spn_max, "max_scale"}}) {
        // Wider than what the window accepts, so that a digit typed is never dropped and a
        // value read is never clamped: the box holds whatever its register can, and is marked
        // when the window will not write it.
        const auto &factor = config.scale(scale);
        const double reach =
            std::max(99999.9, 32768.0 / (factor.ok() ? std::fabs(*factor.value) : 1.0));
        box->setRange(-reach, reach);
        box->setDecimals(1);
        box->setValue(0.0);
        // A number, not a sentence: the field stays narrow.
        box->setMaximumWidth(180);
    }
    form->addRow(c.lbl_type, c.combo_type);
    form->addRow(c.lbl_temp, c.lbl_temp_value);
    form->addRow(c.lbl_min, c.spn_min);
    form->addRow(c.lbl_max, c.spn_max);
    column->addWidget(c.grp);

    auto *buttons = new QHBoxLayout;
    c.btn_read = enrol("btn_read", named(new QPushButton(body), "btnRead"));
    c.btn_save = enrol("btn_save", named(new QPushButton(body), "btnSave"));
    buttons->addWidget(c.btn_read);
    buttons->addWidget(c.btn_save);
    buttons->addStretch(1);
    column->addLayout(buttons);
}

void MainWindow::build_message_bar(QVBoxLayout *column) {
    auto *bar = enrol("msg_bar", named(new LineLabel(column->parentWidget()), "msgBar"));
    bar->setAlignment(Qt::AlignCenter);
    // A long text (a configuration file's path deep in the folders) wraps instead of widening
    // the window past a laptop's screen: the bar takes the width the window gives it.
    bar->setWordWrap(true);
    // It keeps its place while hidden, with its own look from the start, so that showing and
    // hiding it never changes the window's size.
    QSizePolicy keeps_place = bar->sizePolicy();
    keeps_place.setHorizontalPolicy(QSizePolicy::Ignored);
    keeps_place.setRetainSizeWhenHidden(true);
    bar->setSizePolicy(keeps_place);
    bar->setStyleSheet(MSG_SUCCESS_STYLE);
    bar->hide();
    controls.msg_bar = bar;
    column->addWidget(bar);
}

void MainWindow::connect_controls() {
    const Controls &c = controls;
    connect(c.btn_refresh, &QPushButton::clicked, this, [this] { load_ports(); });
    // Chosen by the operator only: a list filled or a search's choice opens no dialog.
    connect(c.com_port, QOverload<int>::of(&QComboBox::activated), this,
            &MainWindow::port_activated);
    connect(c.com_port, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &MainWindow::port_changed);
    connect(c.btn_connect, &QPushButton::clicked, this, [this] { toggle_connect(); });
    connect(c.btn_read, &QPushButton::clicked, this, [this] { read_all(); });
    connect(c.btn_monitor, &QPushButton::clicked, this, [this] { open_monitor(); });
    connect(c.btn_scan, &QPushButton::clicked, this, [this] { scan_ids(); });
    connect(c.btn_save, &QPushButton::clicked, this, [this] { save_all(); });
    connect(c.combo_lang, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &MainWindow::on_language);
    connect(c.spn_min, &QDoubleSpinBox::textChanged, this,
            [this] { check_range_box(controls.spn_min, "min"); });
    connect(c.spn_max, &QDoubleSpinBox::textChanged, this,
            [this] { check_range_box(controls.spn_max, "max"); });
    connect(c.spn_slave, &QSpinBox::textChanged, this, [this] {
        if (!check_slave_box())
            status([this,
                    id = controls.spn_slave->text()] { return fill(say("id_not_accepted"), id); },
                   true, "id");
        else
            cause_gone("id");
    });
}

void MainWindow::closeEvent(QCloseEvent *e) {
    if (!save_under_way()) {
        QWidget::closeEvent(e);
        return;
    }
    // The save runs to its end first; the window closes right after.
    pending = AfterSave::close;
    e->ignore();
    status([this] { return say("save_finishing_close"); });
}
