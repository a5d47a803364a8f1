#include "update/install_name.h"

#include <windows.h>

#include <string>

namespace {

std::wstring ToWide(const std::string& ansi) {
    int n = MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
    std::wstring wide(n, L'\0');
    MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), wide.data(), n);
    return wide;
}

// The path as the file system will open it: separators unified, "." and ".." applied, device names mapped.
std::wstring FullPath(const std::wstring& path) {
    DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0)
        return {};
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
    full.resize(n);
    return full;
}

} // namespace

bool ResolvesInsideFolder(const std::string& folder, const std::string& path) {
    std::wstring base = FullPath(ToWide(folder));
    std::wstring full = FullPath(ToWide(path));
    if (base.empty())
        return false;
    // Without a separator at its end, "C:\App" would also hold "C:\AppData\x".
    if (base.back() != L'\\' && base.back() != L'/')
        base += L'\\';
    if (full.size() <= base.size())
        return false;
    return CompareStringOrdinal(base.c_str(), static_cast<int>(base.size()), full.c_str(),
                                static_cast<int>(base.size()), TRUE) == CSTR_EQUAL;
}
