#pragma once

// The colour a widget is drawn in, judged from its pixels as the operator sees them (a grab of
// the widget), not from the style sheet the code gives it.

#include <QColor>
#include <QImage>
#include <QMetaType>
#include <QRect>
#include <QWidget>
#include <QtTest>

#include <algorithm>

// What a widget's strongly coloured pixels say: red for an error, green for success, amber for
// a wait; none when it draws no strong colour (grey, black, pale fills), mixed when it draws
// more than one.
enum class Tone { none, error, success, warning, mixed };
Q_DECLARE_METATYPE(Tone)

inline const char *tone_name(Tone t) {
    switch (t) {
    case Tone::none:
        return "none";
    case Tone::error:
        return "error";
    case Tone::success:
        return "success";
    case Tone::warning:
        return "warning";
    case Tone::mixed:
        return "mixed";
    }
    return "?";
}

// The tone of one pixel: saturated enough to be read as a colour, and which. Pale fills
// (a tinted background) and antialiased edges close to them count as none.
inline Tone pixel_tone(const QColor &c) {
    const int r = c.red(), g = c.green(), b = c.blue();
    if (r >= 150 && g <= 90 && b <= 90)
        return Tone::error;
    if (g >= 90 && g - std::max(r, b) >= 40)
        return Tone::success;
    if (r >= 150 && g >= 100 && r - g >= 30 && b <= 70)
        return Tone::warning;
    return Tone::none;
}

// The tone of an image: the one tone of at least `least` of its pixels, when no other reaches
// that many.
inline Tone image_tone(const QImage &image, int least = 5) {
    int counts[5] = {};
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[int(pixel_tone(image.pixelColor(x, y)))];
    Tone found = Tone::none;
    for (const Tone t : {Tone::error, Tone::success, Tone::warning})
        if (counts[int(t)] >= least)
            found = found == Tone::none ? t : Tone::mixed;
    return found;
}

// The tone `w` is drawn in, or the part `area` of it.
inline Tone drawn_tone(QWidget *w, const QRect &area = QRect(QPoint(0, 0), QSize(-1, -1)),
                       int least = 5) {
    return image_tone(w->grab(area).toImage(), least);
}

namespace QTest {
template <> inline char *toString(const Tone &t) {
    return qstrdup(tone_name(t));
}
} // namespace QTest
