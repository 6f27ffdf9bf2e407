#pragma once

#include "adapter/latency.h"

#include <QString>

#include <string>

// The adapter's latency timer in the operator's words, the same in the window's monitor and in
// korvel-cli. `lang` is pt, en or es.

// One line on the adapter: its timer, or, above 1 ms, what the timer costs every short answer.
QString adapter_text(const AdapterLatency &adapter, const QString &lang);

// How to bring a slow timer to 1 ms for good: the udev rule (Linux) or the driver's setting in
// Device Manager (Windows). Empty when the timer is not slow.
QString adapter_fix_text(const AdapterLatency &adapter, const QString &lang);

// What stands for an absent adapter_latency(port): no adapter with a known timer.
QString adapter_unknown_text(const std::string &port, const QString &lang);
