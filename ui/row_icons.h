#pragma once
#include <windows.h>

#include <functional>
#include <map>
#include <string>

#include "ui/shell_icons.h"

// The rows' icons for one run. The shell draws most files with their type's icon, so it is asked once per type:
// once per folder and extension for missing files (each asked at a placeholder, see AddUpdateItem), once per
// extension for installed files, and per file only for the types whose icon lies in the file itself (programs,
// icon files).
class RowIcons {
public:
    // The shell's small-icon index for the installed path `folder` + `fileName` (for a name without a ".", the
    // shell's answer for an empty path), -1 for none. Throws
    // std::system_error when a missing file's placeholder cannot be created (the subfolder is missing or not
    // writable, a folder stands at the path); then nothing is left at the path.
    int IconIndex(const std::string& folder, const std::string& fileName);

private:
    // The icon kept under `key`, asked with `ask` the first time.
    int Remembered(const std::string& key, const std::function<int()>& ask);
    bool IconIsPerFile(const std::string& extension);

    std::map<std::string, int> icons_;
    std::map<std::string, bool> perFileTypes_;
};

// Whether the shell takes a file's icon from the file itself for files of `extension` (".exe"): the type's
// DefaultIcon is "%1", or the type has an icon handler of its own.
bool TypeIconIsPerFile(const std::string& extension);
