/*
 * Chooses a catalogue text by the adapter's state and fills its placeholders in order.
 * latency_slow decides both which line is shown and whether there is a fix to give, so the two
 * agree.
 */
#include "texts/adapter_texts.h"

#include "texts/catalogue.h"

#include <QStringList>

namespace {

// An unknown timer shows as "?", so the placeholders after it do not shift.
QString latency_of(const AdapterLatency &adapter) {
    return adapter.latency_ms ? QString::number(*adapter.latency_ms) : QStringLiteral("?");
}

} // namespace

QString adapter_text(const AdapterLatency &adapter, const QString &lang) {
    const QString latency = latency_of(adapter);
    // The order is that of the placeholders: port, driver, latency. The slow text takes the
    // latency once more, as a fourth value.
    const QStringList values{QString::fromStdString(adapter.port),
                             QString::fromStdString(adapter.driver), latency};
    // A short answer waits in the chip until the timer runs out: up to the timer's whole span.
    if (latency_slow(adapter))
        return fill_all(catalogue_text(lang, "adapter_slow"), values + QStringList{latency});
    return fill_all(catalogue_text(lang, "adapter_latency"), values);
}

QString adapter_fix_text(const AdapterLatency &adapter, const QString &lang) {
    if (!latency_slow(adapter))
        return {};
    if (adapter.source == LatencySource::registry)
        return fill(catalogue_text(lang, "adapter_fix_windows"),
                    QString::fromStdString(adapter.port));
    return fill(catalogue_text(lang, "adapter_fix_linux"),
                QString::fromStdString(udev_rule(adapter.driver)));
}

QString adapter_unknown_text(const std::string &port, const QString &lang) {
    return fill(catalogue_text(lang, "adapter_unknown"), QString::fromStdString(port));
}
