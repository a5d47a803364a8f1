/*
 * Folds case on Windows: the name is copied to a wide string, upper-cased in place by
 * CharUpperBuffW, and copied back.
 */
#include "tools/manifest_tool/release_names.h"

#include <climits>
#include <stdexcept>
#include <windows.h>

std::u16string FoldCase(std::u16string_view name) {
    if (name.size() > INT_MAX)
        throw std::length_error("name too long");
    std::wstring folded(name.begin(), name.end());
    CharUpperBuffW(folded.data(), static_cast<DWORD>(folded.size()));
    return std::u16string(folded.begin(), folded.end());
}
