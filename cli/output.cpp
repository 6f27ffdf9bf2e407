#include "cli/output.h"

#include <QDateTime>

#include <cerrno>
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

} // namespace

bool write_flushed(std::FILE *to, const std::string &text) {
    const bool written = std::fwrite(text.data(), 1, text.size(), to) == text.size();
    return std::fflush(to) == 0 && written;
}

Output::Output(std::string lang, bool json)
    : lang_(std::move(lang)), json_(json), terminal_(stderr_is_terminal()) {}

void Output::line(const std::string &text) {
    const std::lock_guard<std::mutex> guard(lock_);
    clear_progress();
    put_out(text + '\n');
}

void Output::object(const Json &j) {
    const std::lock_guard<std::mutex> guard(lock_);
    clear_progress();
    put_out(j.dump(-1, ' ', false, Json::error_handler_t::replace) + '\n');
}

void Output::text(const std::string &text) {
    const std::lock_guard<std::mutex> guard(lock_);
    clear_progress();
    put_out(text);
}

void Output::error(const std::string &text) {
    const std::lock_guard<std::mutex> guard(lock_);
    clear_progress();
    // Where standard error fails too, nothing is left to tell it on.
    write_flushed(stderr, text + '\n');
}

std::optional<int> Output::output_failure() const {
    const std::lock_guard<std::mutex> guard(lock_);
    return output_failure_;
}

void Output::put_out(const std::string &text) {
    errno = 0;
    if (!write_flushed(stdout, text) && !output_failure_)
        output_failure_ = errno != 0 ? errno : EIO;
}

void Output::progress(const std::string &text) {
    if (!terminal_)
        return;
    const std::lock_guard<std::mutex> guard(lock_);
    clear_progress();
    write_flushed(stderr, text);
    shown_ = text.size();
}

void Output::clear_progress() {
    if (shown_ == 0)
        return;
    // Back to the start of the line, blank it, and back again.
    const std::string blank = "\r" + std::string(shown_, ' ') + "\r";
    write_flushed(stderr, blank);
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
