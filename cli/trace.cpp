#include "cli/trace.h"

#include "cli/texts.h"
#include "link/system_error.h"
#include "texts/frame_texts.h"

#include <cerrno>

namespace {

bool put(std::FILE *f, const std::string &text) {
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fflush(f) == 0 && written;
}

} // namespace

Trace::Trace(Output &out, bool to_stderr, std::string path, bool append)
    : out_(out), to_stderr_(to_stderr), path_(std::move(path)), append_(append) {}

std::shared_ptr<Trace> Trace::make(const Args &args, Output &out) {
    return std::make_shared<Trace>(out, args.trace, args.trace_file.value_or(""), args.append);
}

std::optional<Message> Trace::open() {
    if (path_.empty())
        return std::nullopt;
    const std::lock_guard<std::mutex> guard(lock_);
    errno = 0;
    file_.reset(open_file(path_, append_ ? "ab" : "wb"));
    const bool empty =
        file_ && std::fseek(file_.get(), 0, SEEK_END) == 0 && std::ftell(file_.get()) == 0;
    if (!file_ ||
        (empty && !put(file_.get(), frames_csv_header(QString::fromStdString(out_.lang()))))) {
        file_.reset();
        return Message{"write_failed", {path_, errno_text(errno ? errno : EIO)}};
    }
    return std::nullopt;
}

FrameTap Trace::tap() {
    if (!to_stderr_ && path_.empty())
        return nullptr;
    // The links hold the trace for as long as they may tell.
    return [self = shared_from_this()](const FrameRecord &r) { self->told(r); };
}

void Trace::told(const FrameRecord &r) {
    const QString lang = QString::fromStdString(out_.lang());
    if (to_stderr_)
        out_.error(frame_trace_line(r, lang).toStdString());
    const std::lock_guard<std::mutex> guard(lock_);
    if (!file_)
        return;
    errno = 0;
    if (!put(file_.get(), frame_csv_row(r, lang))) {
        const int err = errno ? errno : EIO;
        file_.reset();
        out_.error(say(out_.lang(), "write_failed", {path_, errno_text(err)}));
    }
}
