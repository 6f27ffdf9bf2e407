#include "app/paths.h"

#include "app/file_access.h"
#include "base/system_text.h"

#include <cstdio>
#include <optional>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

#ifndef APP_NAME
#define APP_NAME "korvel-configurator"
#endif

#ifdef _WIN32
std::wstring widen(const std::string &s) {
    return wide_of(s);
}

std::string narrow(const std::wstring &w) {
    return utf8_of(w);
}
#endif

std::FILE *open_file(const std::string &path, const char *mode) {
#ifdef _WIN32
    return _wfopen(widen(path).c_str(), widen(mode).c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

OpenedFile open_regular_file(const std::string &path) {
    OpenedFile r;
    // Moves `r` out, so its result must be returned at once. An open file already in `r` would go
    // with it, which is why each failure comes before `r.file` is set.
    const auto fail = [&r](OpenFailure why) {
        r.failure = why;
        return std::move(r);
    };
#ifdef _WIN32
    const std::wstring wide = widen(path);
    const DWORD attrs = GetFileAttributesW(wide.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) {
        const DWORD e = GetLastError();
        return fail(e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND
                        ? OpenFailure::missing
                        : OpenFailure::unreadable);
    }
    if (attrs & FILE_ATTRIBUTE_DIRECTORY)
        return fail(OpenFailure::not_regular);
    // The sharing flags let other programs write, rename or delete the file while it is read here.
    const HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return fail(OpenFailure::unreadable);
    // Checked on the handle itself: the path may have been replaced since its attributes.
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        return fail(OpenFailure::not_regular);
    }
    LARGE_INTEGER size;
    if (!GetFileSizeEx(h, &size)) {
        CloseHandle(h);
        return fail(OpenFailure::unreadable);
    }
    // On success the descriptor owns the handle, so later failures close only the descriptor. Once
    // _fdopen succeeds the stream owns both, and closing it is enough.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return fail(OpenFailure::unreadable);
    }
    r.file.reset(_fdopen(fd, "rb"));
    if (!r.file) {
        _close(fd);
        return fail(OpenFailure::unreadable);
    }
    r.size = static_cast<unsigned long long>(size.QuadPart);
#else
    // Looked at before opening, so that a device is never opened at all.
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        // Worked out before lstat, which may overwrite errno. ENOTDIR means the path runs through
        // something that is not a folder, as in "style.qss/config.json", so nothing can be there.
        const bool absent = errno == ENOENT || errno == ENOTDIR;
        // A link that leads nowhere is still something the operator put there.
        struct stat link;
        return fail(absent && lstat(path.c_str(), &link) != 0 ? OpenFailure::missing
                                                              : OpenFailure::unreadable);
    }
    if (!S_ISREG(st.st_mode))
        return fail(OpenFailure::not_regular);
    // O_NONBLOCK and the check on the descriptor: the path may have become a FIFO since.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return fail(errno == ENOENT ? OpenFailure::missing : OpenFailure::unreadable);
    // Asks the descriptor, not the path, so the type and the size below belong to the file that
    // was really opened.
    const bool described = fstat(fd, &st) == 0;
    if (!described || !S_ISREG(st.st_mode)) {
        close(fd);
        return fail(described ? OpenFailure::not_regular : OpenFailure::unreadable);
    }
    // O_NONBLOCK was needed only to keep open() from waiting; it is taken off again so that the
    // stream reads in the ordinary way.
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    r.file.reset(fdopen(fd, "rb"));
    if (!r.file) {
        close(fd);
        return fail(OpenFailure::unreadable);
    }
    r.size = static_cast<unsigned long long>(st.st_size);
#endif
    return r;
}

namespace {

#ifdef _WIN32
const char SEP = '\\';
#else
const char SEP = '/';
#endif

std::string executable_path() {
#ifdef _WIN32
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buf.data(), DWORD(buf.size()));
        if (n == 0)
            return {};
        // A result that fills the whole buffer means the path was cut off; the buffer is then
        // doubled and the call repeated.
        if (n < buf.size())
            return narrow(std::wstring(buf.data(), n));
        buf.resize(buf.size() * 2);
    }
#elif defined(__APPLE__)
    uint32_t size = 0;
    // Called with a size of 0 only to learn how much room the path needs.
    _NSGetExecutablePath(nullptr, &size);
    std::vector<char> buf(size + 1);
    if (_NSGetExecutablePath(buf.data(), &size) != 0)
        return {};
    char resolved[PATH_MAX];
    return realpath(buf.data(), resolved) ? std::string(resolved) : std::string(buf.data());
#else
    std::vector<char> buf(4096);
    const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    // readlink writes no terminator, so the string is built from the count it returns.
    return n > 0 ? std::string(buf.data(), size_t(n)) : std::string();
#endif
}

// "/usr/bin/app" gives "/usr/bin". A path without a separator gives ".", and so does the empty one
// that executable_path returns on failure: the program then looks in the current folder.
std::string parent_of(const std::string &path) {
    const auto cut = path.find_last_of("/\\");
    return cut == std::string::npos ? std::string(".") : path.substr(0, cut);
}

bool is_directory(const std::string &path) {
#ifdef _WIN32
    const DWORD attrs = GetFileAttributesW(widen(path).c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
#else
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
#endif
}

void remove_file(const std::string &path) {
#ifdef _WIN32
    DeleteFileW(widen(path).c_str());
#else
    unlink(path.c_str());
#endif
}

int process_id() {
#ifdef _WIN32
    return int(GetCurrentProcessId());
#else
    return int(getpid());
#endif
}

} // namespace

// Either kind of slash at the end of `dir` counts as a separator on every system, so none is
// doubled.
std::string join_path(const std::string &dir, const std::string &name) {
    if (dir.empty())
        return name;
    const char last = dir.back();
    if (last == '/' || last == '\\')
        return dir + name;
    return dir + SEP + name;
}

bool path_exists(const std::string &path) {
#ifdef _WIN32
    return GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
#else
    struct stat st;
    // lstat does not follow links, so one that leads nowhere counts as existing and provision_file
    // leaves it alone.
    return lstat(path.c_str(), &st) == 0;
#endif
}

std::string exe_dir() {
    return parent_of(executable_path());
}

// A package installs the executable in <prefix>/bin and the data files in
// <prefix>/share/<name>; without such a folder the program runs unpackaged from its own.
std::string app_dir() {
    const std::string exe = exe_dir();
    // From /usr/bin and the default name this is /usr/share/korvel-configurator.
    const std::string shared = join_path(join_path(parent_of(exe), "share"), APP_NAME);
    return is_directory(shared) ? shared : exe;
}

namespace {

bool in_system_bin(const std::string &exe_dir) {
#ifdef _WIN32
    (void)exe_dir; // a Windows program's folder is its own
    return false;
#else
    return exe_dir == "/usr/bin" || exe_dir == "/bin";
#endif
}

// Set once by use_config_file at start, before any other thread exists; read-only after.
std::optional<std::string> config_file_given;

} // namespace

std::string shipped_config_dir(const std::string &exe_dir, const std::string &app_dir) {
    // Files in /usr are the package's to replace on every upgrade; the plant's edits belong in
    // /etc, which dpkg keeps.
    return in_system_bin(exe_dir) ? std::string("/etc/" APP_NAME) : app_dir;
}

std::string working_config_path(const std::string &exe_dir, const std::string &app_dir) {
    // Root could write /usr/bin, and the copy would outlive the package's removal.
    if (in_system_bin(exe_dir))
        return join_path(app_dir, "config.json");
    return join_path(exe_dir, "config.json");
}

const std::string APP_DIR = app_dir();
const std::string SHIPPED_CONFIG_PATH =
    join_path(shipped_config_dir(exe_dir(), APP_DIR), "config.json");
const std::string CONFIG_PATH =
    working_config_path(exe_dir(), shipped_config_dir(exe_dir(), APP_DIR));
const std::string STYLE_PATH = join_path(APP_DIR, "style.qss");
const std::string LOGO_PATH = join_path(APP_DIR, "logo.png");
#ifdef _WIN32
const std::string LOGO_SOURCE = "C:\\VORNAK\\branding\\logo.png";
#else
const std::string LOGO_SOURCE = "/opt/vornak/branding/logo.png";
#endif

// False when `to` already exists; `from` is then left for the caller to remove.
bool move_into_place(const std::string &from, const std::string &to) {
#ifdef _WIN32
    // Without MOVEFILE_REPLACE_EXISTING the move fails where the target exists.
    return MoveFileExW(widen(from).c_str(), widen(to).c_str(), 0) != 0;
#else
#if defined(__linux__) && defined(RENAME_NOREPLACE)
    // The check for an existing target and the move are one step, so a file that appears at the
    // last moment is not overwritten.
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    // Only a kernel or file system without the flag goes on to the link below.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return false;
#endif
    // link() does not replace either; the temporary name goes once the target holds the file.
    if (link(from.c_str(), to.c_str()) != 0)
        return false;
    // Both names now mean the same complete file. If this removal fails the move still counts as
    // done, and only the spare name stays behind.
    unlink(from.c_str());
    return true;
#endif
}

bool copy_file_atomically(const std::string &source, const std::string &target) {
    // A shipped file that is a FIFO must not hang the start either.
    const OpenedFile source_file = open_regular_file(source);
    if (!source_file.file)
        return false;
    std::FILE *const in = source_file.file.get();
    // Beside the target, because neither a rename nor a link can cross file systems. The process
    // id keeps two running copies of the program from writing to one temporary file.
    const std::string temp = target + ".tmp" + std::to_string(process_id());
    std::FILE *out = open_file(temp, "wb");
    if (!out)
        return false;
    bool good = true;
    char buf[16384];
    for (;;) {
        const size_t n = std::fread(buf, 1, sizeof buf, in);
        if (n > 0 && std::fwrite(buf, 1, n, out) != n) {
            good = false;
            break;
        }
        // A short read is the end or an error, and ferror tells which. A source of exactly 16384
        // bytes takes a second round that reads 0.
        if (n < sizeof buf) {
            good = !std::ferror(in);
            break;
        }
    }
    // fclose flushes: a full disk may only show here.
    good = (std::fclose(out) == 0) && good && move_into_place(temp, target);
    // By now the stream is closed, whichever step failed; Windows would not delete a file still
    // open this way.
    if (!good)
        remove_file(temp);
    return good;
}

void provision_file(const std::string &target, const std::string &source) {
    if (path_exists(target))
        return;
    if (!path_exists(source))
        return;
    // The checks above only save work: if another process creates the target meanwhile, the move
    // fails and its file stays. The result is not needed, since active_config_path looks at what
    // is there.
    copy_file_atomically(source, target);
}

void use_config_file(const std::string &path) {
    config_file_given = path;
}

void ensure_config() {
    if (!config_file_given)
        provision_file(CONFIG_PATH, SHIPPED_CONFIG_PATH);
}

std::string choose_config_path(const std::string &working, const std::string &shipped) {
    // The shipped file is chosen only when it alone exists. With neither present the working path
    // is returned, so that is the one reported as missing.
    if (path_exists(working) || !path_exists(shipped))
        return working;
    return shipped;
}

std::string active_config_path() {
    if (config_file_given)
        return *config_file_given;
    return choose_config_path(CONFIG_PATH, SHIPPED_CONFIG_PATH);
}
