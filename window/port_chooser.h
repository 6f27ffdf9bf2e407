#pragma once

#include <QComboBox>
#include <QStyleOptionComboBox>
#include <QStylePainter>

// The port chooser: a QComboBox that shows a name too long for its field with its middle left
// out, so that a gateway's scheme and its port (rtu+tcp://...:4002) both stay in sight. No
// signals or slots of its own: to the registry and the tests it is the QComboBox it derives
// from.
class PortChooser : public QComboBox {
  public:
    using QComboBox::QComboBox;

  protected:
    void paintEvent(QPaintEvent *) override {
        QStylePainter painter(this);
        painter.setPen(palette().color(QPalette::Text));
        QStyleOptionComboBox opt;
        initStyleOption(&opt);
        painter.drawComplexControl(QStyle::CC_ComboBox, opt);
        const QRect field =
            style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, this);
        opt.currentText = fontMetrics().elidedText(opt.currentText, Qt::ElideMiddle, field.width());
        painter.drawControl(QStyle::CE_ComboBoxLabel, opt);
    }
};
