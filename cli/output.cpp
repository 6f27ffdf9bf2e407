#include "cli/output.h"

#include <QDateTime>

#include <cstdio>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

bool stderr_is_terminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

void put(std::FILE *to, const std::string &text) {
    std::fwrite(text.data(), 1, text.size(), to);
    std::fputc('\n', to);
    std::fflush(to);
}

} // namespace

Output::Output(std::string lang, bool json)
    : lang_(std::move(lang)), json_(json), terminal_(stderr_is_terminal()) {}

void Output::line(const std::string &text) {
    const std::lock_guard<std::mutex> guard(lock_);
    clear_progress();
    put(stdout, text);
}

void Output::object(const Json &j) {
    const std::lock_guard<std::mutex> guard(lock_);
    clear_progress();
    put(stdout, j.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void Output::error(const std::string &text) {
    const std::lock_guard<std::mutex> guard(lock_);
    clear_progress();
    put(stderr, text);
}

void Output::progress(const std::string &text) {
    if (!terminal_)
        return;
    const std::lock_guard<std::mutex> guard(lock_);
    clear_progress();
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
    shown_ = text.size();
}

void Output::clear_progress() {
    if (shown_ == 0)
        return;
    // Back to the start of the line, blank it, and back again.
    const std::string blank = "\r" + std::string(shown_, ' ') + "\r";
    std::fwrite(blank.data(), 1, blank.size(), stderr);
    std::fflush(stderr);
    shown_ = 0;
}

std::string time_stamp() {
    // Guards the C library's time-zone state, which local time reads: a batch's rows take
    // their times on several threads.
    static std::mutex zone;
    const std::lock_guard<std::mutex> guard(zone);
    // With the offset written out: a report read in another time zone stays unambiguous.
    const QDateTime now = QDateTime::currentDateTime();
    return now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODateWithMs).toStdString();
}
