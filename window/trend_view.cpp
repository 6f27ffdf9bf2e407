#include "window/trend_view.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

TrendView::TrendView(const Trend &trend, QWidget *parent) : QWidget(parent), trend_(trend) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TrendView::set_span(std::chrono::seconds span) {
    span_ = span;
    update();
}

void TrendView::set_clock(Clock clock) {
    clock_ = std::move(clock);
    update();
}

QRect TrendView::plot_rect() const {
    const QFontMetrics fm(font());
    const int left = fm.horizontalAdvance(QStringLiteral("-0000.0")) + 10;
    return rect().adjusted(left, 10, -12, -fm.height() - 8);
}

std::vector<TrendView::Tick> TrendView::time_ticks() const {
    const QRect plot = plot_rect();
    const long long span_s = span_.count();
    std::vector<Tick> ticks;
    for (int i = 0; i <= 4; ++i) {
        const double ago = double(span_s) * (4 - i) / 4;
        // Minutes from five minutes up, seconds below: "-7.5 min", "-45 s".
        const QString label = ago == 0 ? QStringLiteral("0")
                              : span_s >= 300
                                  ? QStringLiteral("-%1 min").arg(QString::number(ago / 60, 'g', 3))
                                  : QStringLiteral("-%1 s").arg(QString::number(ago, 'g', 3));
        ticks.push_back({plot.left() + plot.width() * i / 4.0, label});
    }
    return ticks;
}

void TrendView::paintEvent(QPaintEvent *) {
    using namespace std::chrono;
    QPainter p(this);
    p.fillRect(rect(), QColor(0xFF, 0xFF, 0xFF));
    const QFontMetrics fm(font());
    const QRect plot = plot_rect();
    const int left = plot.left();
    p.setPen(QColor(0xC8, 0xCE, 0xD6));
    p.drawRect(plot.adjusted(0, 0, -1, -1));

    // The right edge is now: samples that stopped coming move away from it.
    const auto now = clock_();
    const auto runs = trend_.runs(span_, now, MAX_GAP);
    // The value axis spans what is shown, with a little room, and at least half a degree.
    double lo = 0, hi = 0;
    bool any = false;
    for (const auto &run : runs)
        for (const Sample &s : run) {
            const double v = *s.celsius();
            lo = any ? std::min(lo, v) : v;
            hi = any ? std::max(hi, v) : v;
            any = true;
        }
    if (!any) {
        lo = 0;
        hi = 100;
    }
    const double pad = std::max(0.25, (hi - lo) * 0.1);
    lo -= pad;
    hi += pad;

    // Grid and labels: four steps on each axis.
    p.setPen(QColor(0x66, 0x70, 0x7A));
    for (int i = 0; i <= 4; ++i) {
        const int y = plot.bottom() - int(std::lround(plot.height() * i / 4.0));
        const double v = lo + (hi - lo) * i / 4.0;
        if (i > 0 && i < 4) {
            p.setPen(QColor(0xEE, 0xF0, 0xF3));
            p.drawLine(plot.left() + 1, y, plot.right() - 1, y);
            p.setPen(QColor(0x66, 0x70, 0x7A));
        }
        p.drawText(QRect(0, y - fm.height() / 2, left - 6, fm.height()),
                   Qt::AlignRight | Qt::AlignVCenter, QString::number(v, 'f', 1));
    }
    for (const Tick &tick : time_ticks()) {
        const int x = int(std::lround(tick.x));
        p.drawText(QRect(x - 40, plot.bottom() + 4, 80, fm.height()), Qt::AlignHCenter, tick.label);
    }
    const long long span_s = span_.count();

    const auto x_of = [&](steady_clock::time_point t) {
        const double f = 1.0 - duration<double>(now - t).count() / double(span_s);
        return plot.left() + f * plot.width();
    };
    const auto y_of = [&](double v) {
        return plot.bottom() - (v - lo) / (hi - lo) * plot.height();
    };
    p.setClipRect(plot);
    // Seconds with no sample at all are shaded, so that a break in the line never goes
    // unexplained.
    const auto gaps = trend_.gaps(span_, now, MAX_GAP);
    const auto silence_x =
        [&](const std::pair<steady_clock::time_point, steady_clock::time_point> &g) {
            return std::pair<double, double>(x_of(g.first), x_of(g.second));
        };
    for (const Trend::Gap &gap : gaps)
        for (const auto &silence : gap.silences) {
            const auto [x0, x1] = silence_x(silence);
            p.fillRect(QRectF(QPointF(x0, plot.top() + 1), QPointF(x1, plot.bottom())),
                       QColor(SILENCE_BAND));
        }
    p.setRenderHint(QPainter::Antialiasing);
    QPen line(QColor(0x0B, 0x5C, 0xAD), 2);
    p.setPen(line);
    for (const auto &run : runs) {
        if (run.size() == 1) {
            // A lone sample between gaps is a dot, not nothing.
            p.setBrush(line.color());
            p.drawEllipse(QPointF(x_of(run[0].time), y_of(*run[0].celsius())), 2.5, 2.5);
            continue;
        }
        QPainterPath path;
        path.moveTo(x_of(run[0].time), y_of(*run[0].celsius()));
        for (size_t i = 1; i < run.size(); ++i)
            path.lineTo(x_of(run[i].time), y_of(*run[i].celsius()));
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
    }
    // Every gap is marked on the time axis, saying why it is there: a red tick for each failed
    // sample, an amber bar along each silence.
    p.setRenderHint(QPainter::Antialiasing, false);
    for (const Trend::Gap &gap : gaps)
        for (const auto &silence : gap.silences) {
            const auto [x0, x1] = silence_x(silence);
            p.fillRect(QRectF(QPointF(x0, plot.bottom() - 5), QPointF(x1, plot.bottom())),
                       QColor(SILENCE_MARK));
        }
    p.setPen(QPen(QColor(FAILED_MARK), 2));
    for (const Sample &s : trend_.samples()) {
        if (s.word || s.time < now - span_)
            continue;
        const double x = x_of(s.time);
        p.drawLine(QPointF(x, plot.bottom() - 8), QPointF(x, plot.bottom() - 1));
    }
}
