#include "update/trust/serial_store.h"

#include "update/install/full_path.h"
#include "update/text/ansi_text.h"

#include <windows.h>

namespace {

// The long form of an existing path: a short (8.3) name becomes the name it stands for.
std::wstring LongPath(const std::wstring& path) {
    const DWORD n = GetLongPathNameW(path.c_str(), nullptr, 0);
    if (n == 0)
        return path;
    std::wstring full(n, L'\0');
    full.resize(GetLongPathNameW(path.c_str(), full.data(), n));
    return full;
}

bool SamePath(const std::wstring& a, const std::wstring& b) {
    return !a.empty() && CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

struct FileHandle {
    HANDLE handle;
    ~FileHandle() {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
};

} // namespace

std::optional<std::uint64_t> ReadAcceptedSerial(const std::string& path) {
    FileHandle file{CreateFileW(AnsiToWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (file.handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND ? std::optional<std::uint64_t>(0) : std::nullopt;
    }
    char buffer[32];
    DWORD length = 0;
    if (!ReadFile(file.handle, buffer, sizeof buffer, &length, nullptr) || length == sizeof buffer)
        return std::nullopt;
    return ParseSerialFile(std::string_view(buffer, length));
}

bool NamesSerialStore(const std::string& folder, const std::string& path) {
    const std::wstring store = FullPathName(AnsiToWide(folder) + AnsiToWide(kSerialStoreName));
    const std::wstring full = FullPathName(AnsiToWide(path));
    if (SamePath(store, full))
        return true;
    // Resolving a short name reads the folder, which costs milliseconds per file in a full folder under Wine;
    // the short names a file system makes always carry a '~', so a last component without one names the serial
    // file only as its long name, which the comparison above has seen.
    const std::wstring_view name = std::wstring_view(full).substr(full.find_last_of(L'\\') + 1);
    return name.find(L'~') != std::wstring_view::npos && SamePath(LongPath(store), LongPath(full));
}
