// Draws resources/logo.png: a green gauge mark and the VORNAK wordmark, built from plain
// geometry (no font), so every machine renders the same pixels. Then writes the copies of it that
// the header decodes at the usual display scales (logo.58px.pixels at 100 % and the others beside
// it, window/image_file.h), made by the window's own decoding, so that they are the very pixels
// it would show.
//
// Build and run from the repository root:
//   g++ -std=c++17 -O2 -fPIC -I. scripts/make_logo.cpp -o "$TMPDIR/make_logo"
//       $(pkg-config --cflags --libs Qt5Gui)       (one line)
//   QT_QPA_PLATFORM=offscreen "$TMPDIR/make_logo" resources/logo.png
// Only the copies, of a logo drawn elsewhere (a customer's own, say):
//   QT_QPA_PLATFORM=offscreen "$TMPDIR/make_logo" --copies resources/logo.png
// The desktop icon is the gauge cut from it:
//   convert resources/logo.png -crop 240x232+0+0 +repage -trim +repage -resize 220x220
//       -gravity center -background none -extent 256x256 resources/logo_icon.png   (one line)
//
// The drawing is laid out on a 58-unit-high grid (the height the header shows) and rendered
// four times larger, so it stays sharp on a 200 % display.

#include "window/image_file.h"

#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QRectF>

#include <cstdio>
#include <cstring>

namespace {

constexpr qreal kScale = 4.0;
constexpr qreal kHeight = 58.0;

const QColor kGreen(0x54, 0xB0, 0x25);
const QColor kLime(0x97, 0xC4, 0x20);
const QColor kInk(0x2B, 0x2F, 0x33);

// Cap band of the wordmark; strokes are clipped to it, so diagonals end flat on the lines.
constexpr qreal kTop = 16.0;
constexpr qreal kBottom = 42.0;
constexpr qreal kStroke = 5.4;
constexpr qreal kLetter = 17.0; // centre-line width of one letter
constexpr qreal kGap = 4.6;     // between neighbouring letters' outer edges

// Centre-line rows: the stroke's outer edge then sits on the band.
constexpr qreal kT = kTop + kStroke / 2;
constexpr qreal kB = kBottom - kStroke / 2;
constexpr qreal kMid = (kT + kB) / 2;

// A gauge: a 270-degree dial in the brand green, with a lime needle pointing up-right.
void draw_mark(QPainter &p) {
    const QPointF c(29.0, 29.0);
    const qreal r = 21.5;
    QPen dial(kGreen, 7.0, Qt::SolidLine, Qt::RoundCap);
    p.setPen(dial);
    p.setBrush(Qt::NoBrush);
    // Qt angles: 0 at three o'clock, counter-clockwise, in 1/16 degree.
    p.drawArc(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), -45 * 16, 270 * 16);

    QPen needle(kLime, 5.0, Qt::SolidLine, Qt::RoundCap);
    p.setPen(needle);
    p.drawLine(c, QPointF(c.x() + 11.5, c.y() - 11.5));
    p.setPen(Qt::NoPen);
    p.setBrush(kInk);
    p.drawEllipse(c, 4.6, 4.6);
    p.setBrush(kLime);
    p.drawEllipse(c, 1.8, 1.8);
}

QPainterPath letter(char ch, qreal x) {
    const qreal w = kLetter;
    QPainterPath path;
    switch (ch) {
    case 'V':
        path.moveTo(x, kTop - 6);
        path.lineTo(x + w / 2, kB + 3);
        path.lineTo(x + w, kTop - 6);
        break;
    case 'O': {
        const qreal h = kB - kT;
        path.addRoundedRect(QRectF(x, kT, w, h), w / 2 - 0.5, w / 2 - 0.5);
        break;
    }
    case 'R': {
        const qreal bowl = kMid + 0.6;
        const qreal r = (bowl - kT) / 2;
        path.moveTo(x, kBottom + 6);
        path.lineTo(x, kT);
        path.lineTo(x + w - r, kT);
        path.arcTo(QRectF(x + w - 2 * r, kT, 2 * r, 2 * r), 90, -180);
        path.lineTo(x, bowl);
        path.moveTo(x + w * 0.42, bowl);
        path.lineTo(x + w + 1.0, kBottom + 2);
        break;
    }
    case 'N':
        path.moveTo(x, kBottom + 6);
        path.lineTo(x, kTop - 6);
        path.lineTo(x + w, kBottom + 6);
        path.lineTo(x + w, kTop - 6);
        break;
    case 'A': {
        const qreal apex = x + w / 2;
        path.moveTo(x - 1.2, kBottom + 6);
        path.lineTo(apex, kT - 3);
        path.lineTo(x + w + 1.2, kBottom + 6);
        // The bar, between the two legs at two thirds down.
        const qreal y = kT + (kB - kT) * 0.68;
        const qreal dx = (w / 2 + 1.2) * (y - (kT - 3)) / (kBottom + 6 - (kT - 3));
        path.moveTo(apex - dx, y);
        path.lineTo(apex + dx, y);
        break;
    }
    case 'K':
        path.moveTo(x, kBottom + 6);
        path.lineTo(x, kTop - 6);
        path.moveTo(x + w + 1.0, kTop - 4);
        path.lineTo(x + 1.0, kMid + 1.5);
        path.moveTo(x + w * 0.36, kMid - 1.0);
        path.lineTo(x + w + 1.0, kBottom + 4);
        break;
    default:
        break;
    }
    return path;
}

qreal draw_wordmark(QPainter &p, qreal x0) {
    QPen pen(kInk, kStroke, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(12);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.save();
    p.setClipRect(QRectF(x0 - 2, kTop, 400, kBottom - kTop));
    qreal x = x0 + kStroke / 2;
    for (const char ch : {'V', 'O', 'R', 'N', 'A', 'K'}) {
        p.drawPath(letter(ch, x));
        x += kLetter + kStroke + kGap;
    }
    p.restore();
    const qreal right = x - kGap - kStroke / 2;

    // The green accent under the wordmark ties it to the header's accent line.
    p.setPen(Qt::NoPen);
    p.setBrush(kGreen);
    p.drawRect(QRectF(x0, kBottom + 4.0, (right - x0) * 0.62, 2.6));
    p.setBrush(kLime);
    p.drawRect(
        QRectF(x0 + (right - x0) * 0.62 + 1.6, kBottom + 4.0, (right - x0) * 0.38 - 1.6, 2.6));
    return right;
}

} // namespace

int main(int argc, char **argv) {
    QGuiApplication app(argc, argv);
    const bool copies_only = argc > 1 && std::strcmp(argv[1], "--copies") == 0;
    const char *out = argc > 1 + copies_only ? argv[1 + copies_only] : "logo.png";

    if (!copies_only) {
        const qreal text_x = 58.0 + 8.0;
        const qreal width = text_x + 6 * (kLetter + kStroke) + 5 * kGap + 2.0;
        QImage img(qRound(width * kScale), qRound(kHeight * kScale), QImage::Format_ARGB32);
        img.fill(Qt::transparent);

        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(kScale, kScale);
        draw_mark(p);
        draw_wordmark(p, text_x);
        p.end();

        if (!img.save(out)) {
            std::fprintf(stderr, "cannot write %s\n", out);
            return 1;
        }
        std::printf("%s: %dx%d\n", out, img.width(), img.height());
    }
    for (const qreal scale : LOGO_COPY_SCALES) {
        const int tall = qRound(LOGO_HEIGHT * scale);
        const QString source = QString::fromLocal8Bit(out);
        const QString failed = write_height_copy(source, tall);
        if (!failed.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(failed));
            return 1;
        }
        std::printf("%s\n", qPrintable(height_copy_path(source, tall)));
    }
    return 0;
}
