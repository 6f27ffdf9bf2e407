#include "window/user_settings.h"

#include "app/branding.h"
#include "link/endpoint.h"

#include <QSettings>

#include <memory>

namespace {

const char *const GATEWAYS_KEY = "network/gateways";
const char *const TECHNICIAN_KEY = "record/technician";
const char *const TAG_KEY = "record/tag";

// An INI file on every platform (on Windows too, where the native form is the registry): one
// plain file an operator can copy to another computer, and that tests can point elsewhere with
// QSettings::setPath.
std::unique_ptr<QSettings> user_settings() {
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                       QString::fromUtf8(COMPANY_NAME), QStringLiteral(APP_NAME));
}

// A text kept under `key`, trimmed; an empty one is no entry at all.
QString remembered_text(const char *key) {
    return user_settings()->value(QLatin1String(key)).toString().trimmed();
}

void remember_text(const char *key, const QString &text) {
    const auto s = user_settings();
    if (text.trimmed().isEmpty())
        s->remove(QLatin1String(key));
    else
        s->setValue(QLatin1String(key), text.trimmed());
    s->sync();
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

QString remembered_technician() {
    return remembered_text(TECHNICIAN_KEY);
}

void remember_technician(const QString &name) {
    remember_text(TECHNICIAN_KEY, name);
}

QString remembered_tag() {
    return remembered_text(TAG_KEY);
}

void remember_tag(const QString &tag) {
    remember_text(TAG_KEY, tag);
}
