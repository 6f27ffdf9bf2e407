#include "window/trend_view.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

// The plot's own colours; the gaps' are TrendView's, for the tests that look for them.
constexpr QRgb BACKGROUND = 0xFFFFFF;
constexpr QRgb BORDER = 0xC8CED6;
constexpr QRgb GRID = 0xEEF0F3;
constexpr QRgb LABEL = 0x66707A;
constexpr QRgb LINE = 0x0B5CAD;

} // namespace

AxisTicks round_ticks(double lo, double hi, int most) {
    most = std::max(most, 2);
    if (!std::isfinite(lo) || !std::isfinite(hi))
        lo = hi = 0;
    if (!(hi > lo)) {
        lo -= 0.5;
        hi += 0.5;
    }
    // The steps from the largest power of ten below the range's share of a line, up.
    double power = std::pow(10.0, std::floor(std::log10((hi - lo) / (most - 1))));
    for (int turn = 0;; ++turn) {
        const double step = power * (turn % 3 == 0 ? 1 : turn % 3 == 1 ? 2 : 5);
        if (turn % 3 == 2)
            power *= 10;
        // Whole multiples, counted from the step itself so that no error piles up; a hair of
        // slack so that 0.3 / 0.1 counts as 3.
        const long long first = (long long)std::floor(lo / step + 1e-9);
        const long long last = (long long)std::ceil(hi / step - 1e-9);
        if (last - first + 1 > most)
            continue;
        AxisTicks t;
        t.step = step;
        for (long long k = first; k <= last; ++k)
            t.values.push_back(double(k) * step);
        t.decimals = std::max(0, int(-std::floor(std::log10(step) + 1e-9)));
        return t;
    }
}

QString tick_label(double value, int decimals) {
    const QString text = QString::number(value, 'f', decimals);
    // A value a hair below zero reads as zero, not "-0.0".
    return text.toDouble() == 0 ? QString::number(0.0, 'f', decimals) : text;
}

TrendView::TrendView(const Trend &trend, QWidget *parent) : QWidget(parent), trend_(trend) {
    // Qt no longer clears the background first, so paintEvent has to fill the whole rectangle
    // itself.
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
    const double span_s = double(span_.count());
    // Minutes from five minutes up, seconds below: "-4 min", "-30 s".
    const bool minutes = span_s >= 300;
    const double unit = minutes ? 60 : 1;
    const AxisTicks t = round_ticks(-span_s / unit, 0, 7);
    std::vector<Tick> ticks;
    for (const double v : t.values) {
        if (v < -span_s / unit - 1e-9)
            continue; // before the span's start: off the plot
        const QString n = tick_label(v, t.decimals);
        const QString label = n == tick_label(0, t.decimals) ? QStringLiteral("0")
                              : minutes                      ? QStringLiteral("%1 min").arg(n)
                                                             : QStringLiteral("%1 s").arg(n);
        ticks.push_back({plot.left() + plot.width() * (1 + v * unit / span_s), label});
    }
    return ticks;
}

AxisTicks TrendView::value_axis(const std::vector<std::vector<Sample>> &runs) const {
    // What is shown, with a little room, at least half a degree; then out to round lines.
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
    // A line for every two text heights, or so.
    const int lines = std::clamp(plot_rect().height() / (2 * QFontMetrics(font()).height()), 3, 8);
    return round_ticks(lo - pad, hi + pad, lines);
}

std::vector<TrendView::Level> TrendView::value_ticks() const {
    const QRect plot = plot_rect();
    const AxisTicks t = value_axis(trend_.runs(span_, clock_(), MAX_GAP));
    const double lo = t.values.front(), hi = t.values.back();
    std::vector<Level> levels;
    for (const double v : t.values)
        levels.push_back(
            {plot.bottom() - (v - lo) / (hi - lo) * plot.height(), v, tick_label(v, t.decimals)});
    return levels;
}

double TrendView::Scale::x(std::chrono::steady_clock::time_point t) const {
    const double f = 1.0 - std::chrono::duration<double>(now - t).count() / double(span.count());
    return plot.left() + f * plot.width();
}

double TrendView::Scale::y(double v) const {
    return plot.bottom() - (v - lo) / (hi - lo) * plot.height();
}

void TrendView::paintEvent(QPaintEvent *) {
    QPainter p(this);
    const QRect plot = plot_rect();
    paint_frame(p, plot);
    // The right edge is now: samples that stopped coming move away from it.
    const auto now = clock_();
    const auto runs = trend_.runs(span_, now, MAX_GAP);
    const AxisTicks axis = value_axis(runs);
    const Scale scale{plot, now, span_, axis.values.front(), axis.values.back()};
    paint_value_grid(p, scale, axis);
    paint_time_grid(p, plot);
    // The rest is the samples' own: never over the labels.
    p.setClipRect(plot);
    const auto gaps = trend_.gaps(span_, now, MAX_GAP);
    paint_silences(p, scale, gaps);
    paint_line(p, scale, runs);
    paint_gap_marks(p, scale, gaps);
}

void TrendView::paint_frame(QPainter &p, const QRect &plot) const {
    p.fillRect(rect(), QColor(BACKGROUND));
    p.setPen(QColor(BORDER));
    p.drawRect(plot.adjusted(0, 0, -1, -1));
}

void TrendView::paint_value_grid(QPainter &p, const Scale &s, const AxisTicks &axis) const {
    // Each line at a round value, labelled with it; the lowest and highest are the border's.
    const QFontMetrics fm(font());
    for (const double v : axis.values) {
        const int y =
            s.plot.bottom() - int(std::lround((v - s.lo) / (s.hi - s.lo) * s.plot.height()));
        if (v != s.lo && v != s.hi) {
            p.setPen(QColor(GRID));
            p.drawLine(s.plot.left() + 1, y, s.plot.right() - 1, y);
        }
        p.setPen(QColor(LABEL));
        p.drawText(QRect(0, y - fm.height() / 2, s.plot.left() - 6, fm.height()),
                   Qt::AlignRight | Qt::AlignVCenter, tick_label(v, axis.decimals));
    }
}

void TrendView::paint_time_grid(QPainter &p, const QRect &plot) const {
    const QFontMetrics fm(font());
    for (const Tick &tick : time_ticks()) {
        const int x = int(std::lround(tick.x));
        if (x > plot.left() && x < plot.right()) {
            p.setPen(QColor(GRID));
            p.drawLine(x, plot.top() + 1, x, plot.bottom() - 1);
        }
        p.setPen(QColor(LABEL));
        p.drawText(QRect(x - 40, plot.bottom() + 4, 80, fm.height()), Qt::AlignHCenter, tick.label);
    }
}

void TrendView::paint_silences(QPainter &p, const Scale &s,
                               const std::vector<Trend::Gap> &gaps) const {
    // Seconds with no sample at all are shaded, so that a break in the line never goes
    // unexplained.
    for (const Trend::Gap &gap : gaps)
        for (const auto &[from, to] : gap.silences)
            p.fillRect(
                QRectF(QPointF(s.x(from), s.plot.top() + 1), QPointF(s.x(to), s.plot.bottom())),
                QColor(SILENCE_BAND));
}

void TrendView::paint_line(QPainter &p, const Scale &s,
                           const std::vector<std::vector<Sample>> &runs) const {
    // Only the line is smoothed: the marks after it stay sharp.
    p.setRenderHint(QPainter::Antialiasing);
    const QPen line(QColor(LINE), 2);
    p.setPen(line);
    for (const auto &run : runs) {
        if (run.size() == 1) {
            // A lone sample between gaps is a dot, not nothing.
            p.setBrush(line.color());
            p.drawEllipse(QPointF(s.x(run[0].time), s.y(*run[0].celsius())), 2.5, 2.5);
            continue;
        }
        QPainterPath path;
        path.moveTo(s.x(run[0].time), s.y(*run[0].celsius()));
        for (size_t i = 1; i < run.size(); ++i)
            path.lineTo(s.x(run[i].time), s.y(*run[i].celsius()));
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
    }
    p.setRenderHint(QPainter::Antialiasing, false);
}

void TrendView::paint_gap_marks(QPainter &p, const Scale &s,
                                const std::vector<Trend::Gap> &gaps) const {
    // Every gap is marked on the time axis, saying why it is there: an amber bar along each
    // silence, a red tick for each failed sample.
    for (const Trend::Gap &gap : gaps)
        for (const auto &[from, to] : gap.silences)
            p.fillRect(
                QRectF(QPointF(s.x(from), s.plot.bottom() - 5), QPointF(s.x(to), s.plot.bottom())),
                QColor(SILENCE_MARK));
    p.setPen(QPen(QColor(FAILED_MARK), 2));
    for (const Sample &sample : trend_.samples()) {
        if (sample.word || sample.time < s.now - s.span)
            continue;
        const double x = s.x(sample.time);
        p.drawLine(QPointF(x, s.plot.bottom() - 8), QPointF(x, s.plot.bottom() - 1));
    }
}
