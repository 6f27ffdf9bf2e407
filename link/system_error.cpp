/*
 * Turns the system's last error into a number with a readable text, from GetLastError on Windows
 * and errno elsewhere. Both are kept per thread and overwritten by later calls, so read it right
 * after the failure.
 */
#include "link/system_error.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#endif

#ifdef _WIN32
SystemError last_system_error() {
    const DWORD code = GetLastError();
    if (code == 0)
        return {};
    wchar_t *wide = nullptr;
    // The system allocates the buffer and stores its address in `wide`, hence the cast here and
    // the LocalFree below.
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t *>(&wide), 0, nullptr);
    std::string text;
    if (n > 0 && wide) {
        text = utf8_of(std::wstring(wide, n));
        // The system's texts end in a line break (and often a full stop).
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                                 text.back() == '.'))
            text.pop_back();
    }
    if (wide)
        LocalFree(wide);
    if (text.empty())
        text = "system error " + std::to_string(code);
    return {static_cast<long long>(code), text};
}

void clear_last_system_error() {
    SetLastError(0);
}
#else
SystemError last_system_error() {
    const int err = errno;
    if (err == 0)
        return {};
    return {err, errno_text(err)};
}

// errno needs no clearing: it is read only after a call that failed and set it.
void clear_last_system_error() {}
#endif
