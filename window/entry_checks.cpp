#include "window/main_window.h"
#include "window/widgets.h"

#include "device/rules.h"
#include "texts/catalogue.h"
#include "texts/failure_texts.h"

#include <QSpinBox>
#include <QStyle>

void MainWindow::mark(QWidget *box, bool invalid) {
    if (box->property("invalid").toBool() == invalid)
        return;
    box->setProperty("invalid", invalid);
    // A dynamic property is matched by the style sheet only when the widget is polished again.
    box->style()->unpolish(box);
    box->style()->polish(box);
}

void MainWindow::check_range_box(RangeBox *box, const char *key) {
    const bool number = box->hasAcceptableInput();
    const bool accepted = number && range_accepted(box->value());
    mark(box, !accepted);
    // The text stays as typed; the status line says what the window will not write.
    if (number && !accepted)
        status(
            [this, key, value = box->value()] {
                return fill_all(say("range_not_accepted"),
                                {field_name(key, lang), QString::number(value, 'f', 1),
                                 QString::number(RANGE_LOW, 'f', 1),
                                 QString::number(RANGE_HIGH, 'f', 1)});
            },
            true, key);
    else
        // The refusal goes with its cause: a box that holds an accepted value, or a number
        // still being typed, no longer calls for it.
        cause_gone(key);
}

bool MainWindow::check_slave_box() {
    QSpinBox *box = controls.spn_slave;
    const bool accepted = box->hasAcceptableInput() && slave_accepted(box->value());
    mark(box, !accepted);
    return accepted;
}
