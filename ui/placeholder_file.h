#pragma once
#include <windows.h>

#include <string>

#include "update/os/handles_win.h"

// An empty file made at a missing file's path so that the shell can be asked for that path's icon. The file is
// held open delete-on-close while the object lives: the system removes it when the object goes, and equally
// when the process ends in any other way, killed included, so no end of the program leaves it behind to pass
// for an installed file.
class PlaceholderFile {
public:
    // Creates the file; throws std::system_error when it cannot, a file or folder already at `path` included.
    explicit PlaceholderFile(const std::string& path);
    PlaceholderFile(const PlaceholderFile&) = delete;
    PlaceholderFile& operator=(const PlaceholderFile&) = delete;

private:
    UniqueKernelHandle file_;
};
