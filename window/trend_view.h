#pragma once

#include "device/trend.h"

#include <QWidget>

#include <chrono>

// The live temperature drawn over the chosen span: a line through the good samples, broken
// wherever a sample failed or a tick is missing, so that no value is drawn that was not read.
class TrendView : public QWidget {
  public:
    explicit TrendView(const Trend &trend, QWidget *parent = nullptr);

    void set_span(std::chrono::seconds span);
    std::chrono::seconds span() const { return span_; }
    // A gap between two samples longer than this breaks the line: a tick that never came.
    static constexpr std::chrono::milliseconds MAX_GAP{1600};

    QSize sizeHint() const override { return {560, 220}; }
    QSize minimumSizeHint() const override { return {280, 140}; }

  protected:
    void paintEvent(QPaintEvent *e) override;

  private:
    const Trend &trend_;
    std::chrono::seconds span_{std::chrono::minutes(10)};
};
