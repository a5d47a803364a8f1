#include "update/os/full_path.h"

#include <windows.h>

std::wstring FullPathName(const std::wstring& path) {
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0)
            return {};
        if (length < full.size()) {
            full.resize(length);
            return full;
        }
        full.resize(length);
    }
}

std::wstring ExecutablePathName() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return {};
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

namespace {

// The long form of an existing path: a short (8.3) name becomes the name it stands for.
std::wstring LongPathName(const std::wstring& path) {
    const DWORD n = GetLongPathNameW(path.c_str(), nullptr, 0);
    if (n == 0)
        return path;
    std::wstring full(n, L'\0');
    full.resize(GetLongPathNameW(path.c_str(), full.data(), n));
    return full;
}

bool SamePathText(const std::wstring& a, const std::wstring& b) {
    return !a.empty() && CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

wchar_t AsciiLower(wchar_t c) {
    return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

} // namespace

bool NamesSameFile(const std::wstring& a, const std::wstring& b) {
    const std::wstring fullA = FullPathName(a);
    const std::wstring fullB = FullPathName(b);
    if (SamePathText(fullA, fullB))
        return true;
    if (fullA.empty() || fullB.empty())
        return false;
    // Resolving a short name reads the folder, which costs milliseconds per file in a full folder under Wine;
    // the short names a file system makes always carry a '~', so only a '~' where the paths differ can hide the
    // same file behind two spellings.
    std::size_t common = 0;
    while (common < fullA.size() && common < fullB.size() && AsciiLower(fullA[common]) == AsciiLower(fullB[common]))
        ++common;
    common = fullA.find_last_of(L'\\', common) + 1;
    const bool tilde = fullA.find(L'~', common) != std::wstring::npos || fullB.find(L'~', common) != std::wstring::npos;
    return tilde && SamePathText(LongPathName(fullA), LongPathName(fullB));
}
