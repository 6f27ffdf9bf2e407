#include "window/user_settings.h"

#include "app/branding.h"
#include "link/endpoint.h"

#include <QSettings>

#include <memory>

namespace {

const char *const GATEWAYS_KEY = "network/gateways";

// An INI file on every platform (on Windows too, where the native form is the registry): one
// plain file an operator can copy to another computer, and that tests can point elsewhere with
// QSettings::setPath.
std::unique_ptr<QSettings> user_settings() {
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                       QString::fromUtf8(COMPANY_NAME), QStringLiteral(APP_NAME));
}

} // namespace

QStringList remembered_gateways() {
    QStringList names;
    const QStringList kept = user_settings()->value(QLatin1String(GATEWAYS_KEY)).toStringList();
    for (const QString &k : kept) {
        // Written by hand, or by another version: only what the link takes, in its one name.
        const auto endpoint = parse_endpoint(k.trimmed().toStdString());
        if (!endpoint)
            continue;
        const QString name = QString::fromStdString(endpoint_name(*endpoint));
        if (!names.contains(name))
            names << name;
    }
    return names;
}

void remember_gateways(const QStringList &names) {
    const auto s = user_settings();
    if (names.isEmpty())
        s->remove(QLatin1String(GATEWAYS_KEY));
    else
        s->setValue(QLatin1String(GATEWAYS_KEY), names);
    s->sync();
}
