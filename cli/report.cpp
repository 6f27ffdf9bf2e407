#include "cli/report.h"

#include "cli/csv.h"

#include <QFileInfo>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

bool sync_to_disk(QFile &f) {
    if (!f.flush())
        return false;
#ifdef _WIN32
    return _commit(f.handle()) == 0;
#else
    return fsync(f.handle()) == 0;
#endif
}

} // namespace

const std::vector<std::string> &Report::columns() {
    static const std::vector<std::string> c = {"tag",
                                               "port",
                                               "baud",
                                               "id",
                                               "outcome",
                                               "error",
                                               "found_type",
                                               "found_code",
                                               "found_min",
                                               "found_max",
                                               "found_temperature",
                                               "left_type",
                                               "left_code",
                                               "left_min",
                                               "left_max",
                                               "left_temperature",
                                               "started",
                                               "finished"};
    return c;
}

std::optional<Message> Report::open(const std::string &path, bool resume,
                                    std::set<std::string> &done) {
    path_ = path;
    file_.setFileName(QString::fromStdString(path));
    const bool exists =
        QFileInfo::exists(file_.fileName()) && QFileInfo(file_.fileName()).size() > 0;
    if (exists && !resume)
        return Message{"report_exists", {path}};
    if (!file_.open(QIODevice::ReadWrite))
        return Message{"report_write", {path}};
    if (exists) {
        const std::string all = file_.readAll().toStdString();
        CsvText csv = read_csv(all, ',');
        // A record that a stopped writer left half written is no record; it is dropped, and
        // only it: anything after the last complete record must lie on one line.
        size_t keep = all.size();
        if (csv.error || csv.cut_off) {
            keep = csv.complete;
            if (all.find('\n', keep) != std::string::npos)
                return Message{"report_bad",
                               {path, std::to_string(csv.error ? csv.error->line : 1)}};
            csv = read_csv(all.substr(0, keep), ',');
        }
        if (csv.error || csv.records.empty() || csv.records.front().fields != columns())
            return Message{"report_bad", {path, "1"}};
        for (size_t r = 1; r < csv.records.size(); ++r) {
            const CsvRecord &rec = csv.records[r];
            if (rec.fields.size() != columns().size())
                return Message{"report_bad", {path, std::to_string(rec.line)}};
            if (rec.fields[4] == "done")
                done.insert(rec.fields[0]);
        }
        if (!file_.resize(qint64(keep)) || !file_.seek(qint64(keep)))
            return Message{"report_write", {path}};
        return std::nullopt;
    }
    if (!file_.resize(0) || file_.write(csv_line(columns()).c_str()) < 0 || !sync_to_disk(file_))
        return Message{"report_write", {path}};
    return std::nullopt;
}

bool Report::append(const std::vector<std::string> &fields) {
    const std::string line = csv_line(fields);
    const std::lock_guard<std::mutex> guard(lock_);
    return file_.write(line.data(), qint64(line.size())) == qint64(line.size()) &&
           sync_to_disk(file_);
}
