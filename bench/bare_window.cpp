// The yardstick for the program's start-up: a bare Qt Widgets window of a few widgets, on Fusion
// with the program's own style sheet, shown at once. bench/program_figures.py times both from
// the process's start to the window's mapping.
//
//   bench_bare_window [STYLE_SHEET]

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyleFactory>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    if (argc > 1) {
        QFile qss(QString::fromLocal8Bit(argv[1]));
        if (qss.open(QIODevice::ReadOnly))
            app.setStyleSheet(QString::fromUtf8(qss.readAll()));
    }
    QWidget root;
    root.setObjectName("Root");
    auto *layout = new QVBoxLayout(&root);
    layout->addWidget(new QLabel("Porta"));
    auto *ports = new QComboBox;
    ports->addItems({"/dev/ttyS0", "/dev/ttyUSB0"});
    layout->addWidget(ports);
    layout->addWidget(new QLineEdit("0.0"));
    layout->addWidget(new QPushButton("Conectar"));
    layout->addWidget(new QPushButton("Ler"));
    root.resize(520, 400);
    root.show();
    return app.exec();
}
