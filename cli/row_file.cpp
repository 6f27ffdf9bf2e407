#include "cli/row_file.h"

#include "cli/output.h"

#include <cerrno>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

bool cut_to(std::FILE *f, long long size) {
#ifdef _WIN32
    return _chsize_s(_fileno(f), size) == 0;
#else
    return ftruncate(fileno(f), off_t(size)) == 0;
#endif
}

} // namespace

bool RowFile::open(const std::string &path, bool append, const std::string &header) {
    errno = 0;
    file_.reset(open_file(path, append ? "ab" : "wb"));
    if (!file_) {
        error_ = errno ? errno : EIO;
        return false;
    }
    // Unbuffered: a failed row leaves nothing behind in a buffer that a later flush or the
    // close would still write.
    std::setvbuf(file_.get(), nullptr, _IONBF, 0);
    if (std::fseek(file_.get(), 0, SEEK_END) != 0) {
        error_ = errno ? errno : EIO;
        file_.reset();
        return false;
    }
    whole_ = std::ftell(file_.get());
    if (whole_ == 0 && !write(header)) {
        file_.reset();
        return false;
    }
    return true;
}

bool RowFile::put(const std::string &row) {
    return file_ && error_ == 0 && write(row);
}

bool RowFile::write(const std::string &text) {
    errno = 0;
    if (write_flushed(file_.get(), text)) {
        whole_ += (long long)text.size();
        return true;
    }
    error_ = errno ? errno : EIO;
    // Taken back to the last whole row; a file that cannot even be cut is left as it is.
    cut_to(file_.get(), whole_);
    return false;
}
