#pragma once

#include "device/trend.h"

#include <QColor>
#include <QRect>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>
#include <vector>

class QPainter;

// Round grid lines over [lo, hi]: the smallest step of 1, 2 or 5 times a power of ten that
// needs no more than `most` lines (at least 2), from the last multiple of the step at or below
// `lo` to the first at or above `hi`. An empty range is taken as one unit around its value.
struct AxisTicks {
    double step = 1;
    std::vector<double> values; // the grid lines, lowest first: whole multiples of `step`
    int decimals = 0;           // what a label needs to tell one line from the next
};
AxisTicks round_ticks(double lo, double hi, int most);
// A grid line's value as its label says it: to the step's decimals, never "-0".
QString tick_label(double value, int decimals);

// The live temperature drawn over the chosen span: a line through the good samples, broken
// wherever a sample failed or a tick is missing, so that no value is drawn that was not read;
// each break is marked with why.
// The right edge is now, not the last sample: once samples stop coming (the link lost, the
// switch off), what was read slides away from it as the view is drawn again.
class TrendView : public QWidget {
  public:
    explicit TrendView(const Trend &trend, QWidget *parent = nullptr);

    void set_span(std::chrono::seconds span);
    std::chrono::seconds span() const { return span_; }
    // A gap between two samples longer than this breaks the line: a tick that never came.
    static constexpr std::chrono::milliseconds MAX_GAP = Trend::MAX_GAP;
    // How the gaps are marked: a failed sample's tick; a silence's shade over the plot, and
    // its bar along the time axis.
    static constexpr QRgb FAILED_MARK = 0xC00000;
    static constexpr QRgb SILENCE_BAND = 0xF9DFB0;
    static constexpr QRgb SILENCE_MARK = 0xD98200;

    // Where now comes from: the system's clock, or a test's.
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    void set_clock(Clock clock);
    std::chrono::steady_clock::time_point now() const { return clock_(); }

    // The time axis at the view's present size: each label ("-4 min", "-30 s", "0" for now)
    // and the x it is centred on, at round steps of the span.
    struct Tick {
        double x;
        QString label;
    };
    std::vector<Tick> time_ticks() const;
    // The value axis as drawn now: each grid line's value, its label and its y. The axis runs
    // from the lowest line to the highest, which hold what the span shows with a little room.
    struct Level {
        double y;
        double value;
        QString label;
    };
    std::vector<Level> value_ticks() const;

    QSize sizeHint() const override { return {560, 220}; }
    QSize minimumSizeHint() const override { return {280, 140}; }

  protected:
    void paintEvent(QPaintEvent *e) override;

  private:
    // Where the samples are drawn, inside the axes' labels.
    QRect plot_rect() const;
    AxisTicks value_axis(const std::vector<std::vector<Sample>> &runs) const;

    // Where a moment and a value fall on the plot as it is drawn now.
    struct Scale {
        QRect plot;
        std::chrono::steady_clock::time_point now;
        std::chrono::seconds span;
        double lo, hi; // the value axis's lowest and highest lines
        double x(std::chrono::steady_clock::time_point t) const;
        double y(double v) const;
    };
    // The drawing's parts, in the order they are painted over one another.
    void paint_frame(QPainter &p, const QRect &plot) const;
    void paint_value_grid(QPainter &p, const Scale &s, const AxisTicks &axis) const;
    void paint_time_grid(QPainter &p, const QRect &plot) const;
    void paint_silences(QPainter &p, const Scale &s, const std::vector<Trend::Gap> &gaps) const;
    void paint_line(QPainter &p, const Scale &s,
                    const std::vector<std::vector<Sample>> &runs) const;
    void paint_gap_marks(QPainter &p, const Scale &s, const std::vector<Trend::Gap> &gaps) const;

    const Trend &trend_;
    std::chrono::seconds span_{std::chrono::minutes(10)};
    Clock clock_ = [] { return std::chrono::steady_clock::now(); };
};
