#include "update/install/install_name.h"

#include "update/os/full_path.h"
#include "update/text/ansi_text.h"

#include <windows.h>

#include <string>

// Both paths are resolved by the system before comparing. The folder itself is rejected because
// the path must be strictly longer than base.
bool ResolvesInsideFolder(const std::string& folder, const std::string& path) {
    std::wstring base = FullPathName(AnsiToWide(folder));
    std::wstring full = FullPathName(AnsiToWide(path));
    if (base.empty())
        return false;
    // Without a separator at its end, "C:\App" would also hold "C:\AppData\x".
    if (base.back() != L'\\' && base.back() != L'/')
        base += L'\\';
    if (full.size() <= base.size())
        return false;
    // Compares only base.size() characters of the path, ignoring case: base "C:\App\" and path
    // "c:\app\x" compare equal.
    return CompareStringOrdinal(base.c_str(), static_cast<int>(base.size()), full.c_str(),
                                static_cast<int>(base.size()), TRUE) == CSTR_EQUAL;
}
