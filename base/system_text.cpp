#include "base/system_text.h"

#include <cstring>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {
// glibc's strerror_r returns a pointer where POSIX's returns an int: pick by overload.
[[maybe_unused]] const char *pick_text(int, const char *buf) {
    return buf;
}
[[maybe_unused]] const char *pick_text(const char *text, const char *) {
    return text;
}
} // namespace

std::string errno_text(int err) {
    char buf[256] = {0};
#ifdef _WIN32
    strerror_s(buf, sizeof buf, err);
    return buf;
#else
    return pick_text(strerror_r(err, buf, sizeof buf), buf);
#endif
}

#ifdef _WIN32
std::string utf8_of(const std::wstring &wide) {
    if (wide.empty())
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string out(size_t(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), out.data(), n, nullptr,
                            nullptr);
    return out;
}

std::wstring wide_of(const std::string &utf8) {
    if (utf8.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring out(size_t(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), n);
    return out;
}
#endif
