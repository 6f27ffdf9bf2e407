/*
 * Turns each frame a link tells into a line on standard error, a CSV row, or both. open() has to
 * come before the links start telling, since a row told while the file is closed is dropped.
 */
#include "cli/trace.h"

#include "base/system_text.h"
#include "cli/texts.h"
#include "texts/frame_texts.h"

Trace::Trace(Output &out, bool to_stderr, std::string path, bool append)
    : out_(out), to_stderr_(to_stderr), path_(std::move(path)), append_(append) {}

// The object has to be owned by a shared_ptr, because tap() calls shared_from_this(). `out` is
// kept by reference and must outlive every tap, as a tap keeps the trace alive.
std::shared_ptr<Trace> Trace::make(const Args &args, Output &out) {
    return std::make_shared<Trace>(out, args.trace, args.trace_file.value_or(""), args.append);
}

std::optional<Message> Trace::open() {
    if (path_.empty())
        return std::nullopt;
    const std::lock_guard<std::mutex> guard(lock_);
    if (!file_.open(path_, append_, frames_csv_header(QString::fromStdString(out_.lang()))))
        return Message{"write_failed", {path_, errno_text(file_.error())}};
    return std::nullopt;
}

bool Trace::failed() const {
    const std::lock_guard<std::mutex> guard(lock_);
    return failed_;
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
    if (!file_.is_open() || failed_)
        return;
    // The test of failed_ and the write share one lock, so two threads cannot both report the
    // failure.
    if (!file_.put(frame_csv_row(r, lang))) {
        failed_ = true;
        out_.error(say(out_.lang(), "write_failed", {path_, errno_text(file_.error())}));
    }
}
