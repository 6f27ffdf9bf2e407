#pragma once

#include "device/trend.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>
#include <vector>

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

    // The time axis at the view's present size: each label ("-7.5 min", "-45 s", "0" for now)
    // and the x it is centred on.
    struct Tick {
        double x;
        QString label;
    };
    std::vector<Tick> time_ticks() const;

    QSize sizeHint() const override { return {560, 220}; }
    QSize minimumSizeHint() const override { return {280, 140}; }

  protected:
    void paintEvent(QPaintEvent *e) override;

  private:
    // Where the samples are drawn, inside the axes' labels.
    QRect plot_rect() const;

    const Trend &trend_;
    std::chrono::seconds span_{std::chrono::minutes(10)};
    Clock clock_ = [] { return std::chrono::steady_clock::now(); };
};
