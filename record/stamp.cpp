#include "record/stamp.h"

#include <QDateTime>
#include <QSysInfo>

#include <vector>

#ifdef Q_OS_UNIX
#include <pwd.h>
#include <unistd.h>
#endif

std::string system_user() {
#ifdef Q_OS_UNIX
    // The reentrant form: saves are recorded on several threads at once (a batch's rows), and
    // getpwuid's one static entry would be shared by them.
    passwd entry{};
    passwd *found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_name)
        return found->pw_name;
#endif
    for (const char *name : {"USERNAME", "USER", "LOGNAME"}) {
        const QString value = qEnvironmentVariable(name);
        if (!value.isEmpty())
            return value.toStdString();
    }
    return {};
}

namespace {
// Set once by main() before any thread starts, read after.
std::string &program_slot() {
    static std::string name = APP_NAME;
    return name;
}
} // namespace

void set_program_name(const std::string &name) {
    program_slot() = name;
}

const std::string &program_name() {
    return program_slot();
}

SaveRecord stamped_record() {
    SaveRecord record;
    const QDateTime now = QDateTime::currentDateTime();
    record.utc_ms = now.toMSecsSinceEpoch();
    record.utc_offset_s = now.offsetFromUtc();
    record.program = program_name();
    record.version = APP_VERSION;
    record.host = QSysInfo::machineHostName().toStdString();
    record.user = system_user();
    return record;
}
