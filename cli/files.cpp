#include "cli/files.h"

#include "cli/history.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <utility>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

// A write through a symlink creates the file it leads to.
QString followed(const std::string &path) {
    QString p = QFileInfo(QString::fromStdString(path)).absoluteFilePath();
    for (int hops = 0; hops < 40; ++hops) {
        const QFileInfo info(p);
        if (info.exists() || !info.isSymLink())
            break;
        p = info.symLinkTarget();
    }
    return p;
}

std::string identity(const std::string &path) {
    const QString p = followed(path);
#ifndef _WIN32
    struct stat st {};
    if (::stat(QFile::encodeName(p).constData(), &st) == 0)
        return "inode " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
#endif
    const QFileInfo info(p);
    QString resolved = info.canonicalFilePath();
    if (resolved.isEmpty()) {
        const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
        resolved = QDir(folder.isEmpty() ? info.absolutePath() : folder).filePath(info.fileName());
    }
#ifdef _WIN32
    // Names differ only in case there: "Report.csv" is "report.csv".
    resolved = resolved.toLower();
#endif
    return "path " + resolved.toStdString();
}

struct Named {
    std::string option; // "--report"; empty for the plan
    std::string path;
    bool written;
};

Message same_as(const Named &output, const Named &other) {
    if (other.option.empty())
        return Message{"same_file_as_plan", {output.option, output.path, other.path}};
    return Message{"same_file", {output.option, output.path, other.option, other.path}};
}

std::optional<Message> fresh_or_appended(const Named &n, bool append) {
    const QFileInfo info(QString::fromStdString(n.path));
    if (!info.exists())
        return std::nullopt;
    if (!info.isFile())
        return Message{"not_regular_file", {n.option, n.path}};
    // A PDF is whole or nothing: none is ever added to.
    if (info.size() > 0 && n.option == "--pdf")
        return Message{"file_exists_whole", {n.option, n.path}};
    if (info.size() > 0 && !append)
        return Message{"file_exists", {n.option, n.path}};
    return std::nullopt;
}

} // namespace

bool same_file(const std::string &a, const std::string &b) {
    return identity(a) == identity(b);
}

std::optional<Message> check_outputs(const Args &args) {
    std::vector<Named> named;
    if (args.config)
        named.push_back({"--config", *args.config, false});
    if (args.port_list)
        named.push_back({"--port-list", *args.port_list, false});
    if (args.command == "batch" && !args.positional.empty())
        named.push_back({"", args.positional.front(), false});
    // The history the command records in or reads: no output may be written over it.
    if (const auto history = history_file(args))
        named.push_back({"--history", *history, false});
    // The trace first: it is what a mistyped name most often points elsewhere.
    if (args.trace_file)
        named.push_back({"--trace-file", *args.trace_file, true});
    for (const char *option : {"--csv", "--report", "--pdf"})
        if (const std::string *path = args.value(option))
            named.push_back({option, *path, true});
    // Each file written, against every other file named.
    for (size_t i = 0; i < named.size(); ++i) {
        if (!named[i].written)
            continue;
        for (size_t k = 0; k < named.size(); ++k)
            if (k != i && same_file(named[i].path, named[k].path))
                return same_as(named[i], named[k]);
    }
    for (const Named &n : named)
        if (n.written && n.option != "--report")
            if (auto m = fresh_or_appended(n, args.append))
                return m;
    return std::nullopt;
}
