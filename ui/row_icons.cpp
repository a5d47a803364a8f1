/*
 * Finds the shell's small-icon index for each update row and keeps answers in two maps: icons_ by
 * a key naming the case, perFileTypes_ by lowercased extension. IconIndex picks the case from the
 * file name and its attributes. Remembered asks the shell only on a key's first use.
 * TypeIconIsPerFile reads the extension's class keys under HKEY_CLASSES_ROOT to decide which types
 * are asked per file instead.
 */
#include "ui/row_icons.h"

#include <algorithm>

#include "ui/last_error.h"
#include "ui/placeholder_file.h"

namespace {

// Reads the key's unnamed value. Any failure, including a value longer than the buffer, gives an
// empty string.
std::string ClassesValue(const std::string& key) {
    char value[MAX_PATH] = {};
    DWORD size = sizeof value;
    // Unexpanded: only whether the value names the file itself ("%1") is looked at.
    if (RegGetValueA(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND,
                     nullptr, value, &size) != ERROR_SUCCESS) {
        return {};
    }
    return value;
}

bool ClassesKeyExists(const std::string& key) {
    // The key's unnamed value is queried with no buffer, so only the result code is used.
    return RegGetValueA(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_ANY, nullptr, nullptr, nullptr) ==
           ERROR_SUCCESS;
}

bool NamesTheFileItself(std::string icon) {
    // Quotes are dropped first, so "%1" and %1 both count; only a value that starts with %1 does.
    icon.erase(std::remove(icon.begin(), icon.end(), '"'), icon.end());
    return icon.rfind("%1", 0) == 0;
}

std::string LowerAscii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return text;
}

} // namespace

bool TypeIconIsPerFile(const std::string& extension) {
    // The extension's own key is tried first, then the class its unnamed value names. An empty
    // name, as when there is no such value, is skipped.
    for (const std::string& type : {extension, ClassesValue(extension)}) {
        if (!type.empty() && (NamesTheFileItself(ClassesValue(type + "\\DefaultIcon")) ||
                              ClassesKeyExists(type + "\\shellex\\IconHandler"))) {
            return true;
        }
    }
    return false;
}

int RowIcons::IconIndex(const std::string& folder, const std::string& fileName) {
    if (fileName.find('.') == std::string::npos) {
        return Remembered("no extension", [] { return GetShellFileInfo("").iIcon; });
    }
    const std::string path = folder + fileName;
    // npos + 1 wraps to 0 when the path has no backslash. A dot before nameStart, as in
    // sub.d\readme, belongs to a folder, so the extension stays empty. Lowercasing lets .EXE and
    // .exe share cache entries.
    const size_t nameStart = path.find_last_of('\\') + 1;
    const size_t dot = path.find_last_of('.');
    const std::string extension = dot != std::string::npos && dot >= nameStart ? LowerAscii(path.substr(dot)) : "";
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        // One placeholder per folder as well as per type: the first missing file of a folder that cannot hold
        // one fails, as every later one would.
        return Remembered("missing " + path.substr(0, nameStart) + extension, [&path] {
            // Asked while the placeholder is held open: the system removes it when the handle closes.
            const PlaceholderFile placeholder(path);
            return GetShellFileInfo(path).iIcon;
        });
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        // What the placeholder's creation would meet.
        SetLastError(ERROR_FILE_EXISTS);
        ThrowLastError("CreateFile(placeholder)");
    }
    if (IconIsPerFile(extension)) {
        return GetShellFileInfo(path).iIcon;
    }
    return Remembered("installed " + extension, [&path] { return GetShellFileInfo(path).iIcon; });
}

int RowIcons::Remembered(const std::string& key, const std::function<int()>& ask) {
    if (const auto found = icons_.find(key); found != icons_.end()) {
        return found->second;
    }
    // ask runs only on a miss; if it throws, nothing is stored under the key.
    return icons_.emplace(key, ask()).first->second;
}

bool RowIcons::IconIsPerFile(const std::string& extension) {
    if (const auto found = perFileTypes_.find(extension); found != perFileTypes_.end()) {
        return found->second;
    }
    // The registry's answer is kept per extension, the empty one included, for the object's
    // lifetime.
    return perFileTypes_.emplace(extension, TypeIconIsPerFile(extension)).first->second;
}
