/*
 * Turns each frame a link tells into a standard-error line, a CSV row, or both. start() writes the
 * CSV header before the Trace exists. tap() then hands the links a callback into told(), which
 * writes both outputs.
 */
#include "cli/trace.h"

#include "cli/texts.h"
#include "link/system_error.h"
#include "texts/frame_texts.h"

#include <cerrno>

namespace {

bool put(std::FILE *f, const std::string &text) {
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // Flushes even after a short write; a full disk may show only here, once the buffer is written
    // out.
    return std::fflush(f) == 0 && written;
}

} // namespace

Trace::Trace(Output &out, bool to_stderr, std::string path, FileHandle file)
    : out_(out), to_stderr_(to_stderr), path_(std::move(path)), file_(std::move(file)) {}

Result<std::shared_ptr<Trace>, Message> Trace::start(const Args &args, Output &out) {
    using Started = Result<std::shared_ptr<Trace>, Message>;
    FileHandle file;
    std::string path;
    if (args.trace_file) {
        path = *args.trace_file;
        // Cleared so that no stale code is reported; a failure that leaves it 0 is told as EIO.
        errno = 0;
        file.reset(open_file(path, "wb"));
        if (!file || !put(file.get(), frames_csv_header(QString::fromStdString(out.lang()))))
            return Started::failure({"write_failed", {path, errno_text(errno ? errno : EIO)}});
    }
    return Started::success(std::make_shared<Trace>(out, args.trace, path, std::move(file)));
}

FrameTap Trace::tap() {
    if (!to_stderr_ && !file_)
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
        // Taken before reset(), since closing may change errno. With the file gone, later frames
        // skip the CSV and the error is told once.
        const int err = errno ? errno : EIO;
        file_.reset();
        out_.error(say(out_.lang(), "write_failed", {path_, errno_text(err)}));
    }
}
