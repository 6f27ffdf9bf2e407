#include "record/location.h"

#include <QDir>
#include <QStandardPaths>
#include <QUrl>

namespace {
Result<HistoryLocation, HistoryError> refused(const std::string &url, const std::string &why) {
    return Result<HistoryLocation, HistoryError>::failure(
        {HistoryFault::bad_url, "\"" + url + "\": " + why});
}
} // namespace

std::string HistoryLocation::name() const {
    if (kind == Kind::sqlite)
        return "sqlite:" + path;
    return "postgresql://" + user + "@" + host + ":" + std::to_string(port) + "/" + database;
}

Result<HistoryLocation, HistoryError> parse_location(const std::string &url) {
    static const std::string sqlite = "sqlite:";
    // A text shorter than the prefix just compares unequal. What follows the prefix is kept as
    // typed, with no URL decoding, so a % in a file name stays.
    if (url.compare(0, sqlite.size(), sqlite) == 0) {
        HistoryLocation location;
        location.path = url.substr(sqlite.size());
        if (location.path.empty())
            return refused(url, "no file after sqlite:");
        return Result<HistoryLocation, HistoryError>::success(location);
    }
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    if (!parsed.isValid() || (parsed.scheme() != "postgresql" && parsed.scheme() != "postgres"))
        return refused(url, "expected sqlite:PATH or postgresql://USER@HOST[:PORT]/DB");
    HistoryLocation location;
    location.kind = HistoryLocation::Kind::postgresql;
    location.user = parsed.userName().toStdString();
    location.host = parsed.host().toStdString();
    // 5432 stands in only for an absent port; an explicit 0 is kept and refused below.
    location.port = parsed.port(5432);
    // Drops the leading slash: /audit gives audit, while /a/b gives a/b, which the check for a
    // slash refuses.
    location.database = parsed.path().mid(1).toStdString();
    if (!parsed.password().isEmpty())
        return refused(url, "a password is never written in the location: use PGPASSWORD or "
                            "the password file");
    if (location.user.empty())
        return refused(url, "no user (postgresql://USER@HOST/DB)");
    if (location.host.empty())
        return refused(url, "no host");
    if (location.port < 1 || location.port > 65535)
        return refused(url, "the port is outside 1..65535");
    if (location.database.empty() || location.database.find('/') != std::string::npos ||
        parsed.hasQuery() || parsed.hasFragment())
        return refused(url, "expected one database name after the host (/DB)");
    return Result<HistoryLocation, HistoryError>::success(location);
}

std::string default_local_path() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return QDir(folder).filePath("history.sqlite").toStdString();
}

std::string default_history_url() {
    // A variable set to nothing counts as unset. Its text is returned unchecked; parse_location()
    // is what judges it.
    const QString named = qEnvironmentVariable("KORVEL_HISTORY");
    if (!named.isEmpty())
        return named.toStdString();
    return "sqlite:" + default_local_path();
}
