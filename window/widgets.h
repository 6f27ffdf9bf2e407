#pragma once

// The few widgets of the window that need more than their Qt class gives. None declares
// signals or slots (no Q_OBJECT): to the registry, the tests and the style sheet they are the
// plain Qt class they derive from.

#include "window/image_file.h"

#include <QDoubleSpinBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLocale>
#include <QPixmap>
#include <QPushButton>
#include <QStringList>

#include <optional>

// A widget whose text changes among known alternatives (Connect and Disconnect, the
// indicator's states in three languages): sized for the widest of them in its current font,
// so that its row does not move when the text changes and no alternative is ever clipped.
template <typename W> class SteadyWidth : public W {
  public:
    using W::W;
    void set_alternatives(const QStringList &texts) {
        alternatives_ = texts;
        measured_.reset();
        this->updateGeometry();
    }
    QSize sizeHint() const override { return widened(W::sizeHint()); }
    // Never narrower than the widest alternative: a QPushButton's minimum is its size hint
    // already, a QLabel's is not.
    QSize minimumSizeHint() const override {
        return QSize(sizeHint().width(), W::minimumSizeHint().height());
    }

  private:
    QSize widened(QSize hint) const {
        const QFontMetrics metrics = this->fontMetrics();
        const int shown = metrics.size(Qt::TextShowMnemonic, this->text()).width();
        hint.rwidth() += qMax(shown, widest(metrics)) - shown;
        return hint;
    }
    // Measured once for each font the widget takes (metrics are equal only for the same font at
    // the same resolution): the layout asks for both hints many times before the first frame,
    // and a dozen texts shaped at each ask were a tenth of a millisecond of the start.
    int widest(const QFontMetrics &metrics) const {
        if (measured_ && *measured_ == metrics)
            return widest_;
        widest_ = 0;
        for (const QString &t : alternatives_)
            widest_ = qMax(widest_, metrics.size(Qt::TextShowMnemonic, t).width());
        measured_ = metrics;
        return widest_;
    }

    QStringList alternatives_;
    mutable std::optional<QFontMetrics> measured_;
    mutable int widest_ = 0;
};

// A range value: typed with "." or "," as the decimal separator, whatever the system's
// locale, and shown with ".", like the temperature next to it.
class RangeBox : public QDoubleSpinBox {
  public:
    explicit RangeBox(QWidget *parent = nullptr) : QDoubleSpinBox(parent) {
        QLocale c = QLocale::c();
        c.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
        setLocale(c);
    }
    QValidator::State validate(QString &text, int &pos) const override {
        text.replace(QLatin1Char(','), QLatin1Char('.'));
        return QDoubleSpinBox::validate(text, pos);
    }
    double valueFromText(const QString &text) const override {
        return QDoubleSpinBox::valueFromText(QString(text).replace(QLatin1Char(','), '.'));
    }
};

// `text` with a place to break after each folder separator: a long path has no spaces, and
// would otherwise widen the label that wraps it past the screen.
inline QString breakable(QString text) {
    text.replace(QLatin1Char('/'), QStringLiteral("/\u200B"));
    text.replace(QLatin1Char('\\'), QStringLiteral("\\\u200B"));
    return text;
}

// A line of text that keeps the height of one line of its font while empty (the status line,
// the message bar), so that its first text never moves what lies below it. Room is asked of
// the layout, not pinned: a style sheet's min-height would not grow with the font.
class LineLabel : public QLabel {
  public:
    using QLabel::QLabel;
    QSize sizeHint() const override { return at_least_a_line(QLabel::sizeHint()); }
    QSize minimumSizeHint() const override { return at_least_a_line(QLabel::minimumSizeHint()); }

  private:
    QSize at_least_a_line(QSize hint) const {
        const QMargins m = contentsMargins();
        hint.setHeight(qMax(hint.height(), fontMetrics().height() + m.top() + m.bottom()));
        return hint;
    }
};

// The header's logo, decoded at the height it is shown at and at the pixel ratio of the
// widget itself, so that it is sharp on every monitor: a move to a screen of another ratio is
// seen at the next paint and decodes it again. Decoding at the final size also spares the
// full-size conversion that Qt would spread over its thread pool at start-up; a copy shipped at
// that height (window/image_file.h), when it is one of this very file, spares the decoding too.
class LogoLabel : public QLabel {
  public:
    LogoLabel(const QString &path, int height, QWidget *parent = nullptr)
        : QLabel(parent), path_(path), height_(height) {
        render();
    }

  protected:
    void paintEvent(QPaintEvent *e) override {
        if (devicePixelRatioF() != ratio_)
            render();
        QLabel::paintEvent(e);
    }

  private:
    void render() {
        ratio_ = devicePixelRatioF();
        const int tall = qRound(height_ * ratio_);
        QImage image = read_height_copy(path_, tall);
        if (image.isNull())
            image = read_at_height(path_, tall);
        QPixmap pix = QPixmap::fromImage(image);
        if (pix.isNull())
            return;
        pix.setDevicePixelRatio(ratio_);
        setPixmap(pix);
    }

    const QString path_;
    const int height_;
    qreal ratio_ = 0;
};
