/*
 * On Windows, walks two levels of the registry, device and then instance, and turns each instance
 * with a port name into an entry that also carries its latency timer, if that can be read. Key
 * holds the handles, subkeys lists the names below one, and text_value and dword_value read its
 * settings. A key that cannot be opened is skipped, so the caller gets a shorter list rather than
 * an error. On other systems the list is empty.
 */
#include "adapter/latency.h"
#include "base/system_text.h"

#ifdef _WIN32
#include <windows.h>

namespace {

// The FTDI driver's devices; under each an instance key, and under that the port's settings.
const wchar_t *const FTDIBUS = L"SYSTEM\\CurrentControlSet\\Enum\\FTDIBUS";
const wchar_t *const PARAMETERS = L"Device Parameters";

// An open registry key, closed once.
class Key {
  public:
    Key(HKEY parent, const std::wstring &path) {
        if (RegOpenKeyExW(parent, path.c_str(), 0, KEY_READ, &key_) != ERROR_SUCCESS)
            key_ = nullptr;
    }
    ~Key() {
        if (key_)
            RegCloseKey(key_);
    }
    // A copy would close the same handle a second time.
    Key(const Key &) = delete;
    Key &operator=(const Key &) = delete;

    explicit operator bool() const { return key_ != nullptr; }
    HKEY get() const { return key_; }

  private:
    HKEY key_ = nullptr;
};

std::vector<std::wstring> subkeys(const Key &key) {
    std::vector<std::wstring> names;
    // A key's name is at most 255 characters.
    wchar_t name[256];
    for (DWORD i = 0;; ++i) {
        // In and out: the buffer's size on entry, the name's length without its terminator on
        // return, so it is set anew for each name.
        DWORD length = DWORD(sizeof name / sizeof name[0]);
        const LONG rc =
            RegEnumKeyExW(key.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        if (rc == ERROR_SUCCESS)
            names.emplace_back(name, length);
    }
    return names;
}

// A REG_SZ value; the stored text need not end with its terminator.
std::optional<std::wstring> text_value(const Key &key, const wchar_t *name) {
    DWORD type = 0, bytes = 0;
    if (RegQueryValueExW(key.get(), name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS ||
        type != REG_SZ)
        return std::nullopt;
    // One character to spare: "COM5" stored with its terminator is 10 bytes, so 6 characters are
    // made ready.
    std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = DWORD(text.size() * sizeof(wchar_t));
    if (RegQueryValueExW(key.get(), name, nullptr, &type, reinterpret_cast<BYTE *>(text.data()),
                         &bytes) != ERROR_SUCCESS ||
        type != REG_SZ)
        return std::nullopt;
    text.resize(bytes / sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0')
        text.pop_back();
    return text;
}

std::optional<int> dword_value(const Key &key, const wchar_t *name) {
    DWORD type = 0, value = 0, bytes = sizeof value;
    // Values above the largest int are refused, so the cast below cannot turn negative.
    if (RegQueryValueExW(key.get(), name, nullptr, &type, reinterpret_cast<BYTE *>(&value),
                         &bytes) != ERROR_SUCCESS ||
        type != REG_DWORD || value > 0x7FFFFFFF)
        return std::nullopt;
    return int(value);
}

} // namespace

std::vector<RegistryEntry> ftdi_registry_entries() {
    std::vector<RegistryEntry> entries;
    const Key bus(HKEY_LOCAL_MACHINE, FTDIBUS);
    if (!bus)
        return entries;
    for (const std::wstring &device : subkeys(bus)) {
        const Key device_key(bus.get(), device);
        if (!device_key)
            continue;
        for (const std::wstring &instance : subkeys(device_key)) {
            const Key parameters(device_key.get(), instance + L"\\" + PARAMETERS);
            if (!parameters)
                continue;
            const auto port = text_value(parameters, L"PortName");
            if (!port || port->empty())
                continue;
            // A port whose timer cannot be read is still listed, with the timer absent.
            entries.push_back({utf8_of(*port), dword_value(parameters, L"LatencyTimer")});
        }
    }
    return entries;
}

#else

std::vector<RegistryEntry> ftdi_registry_entries() {
    return {};
}

#endif
