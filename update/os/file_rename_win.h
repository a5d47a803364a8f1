#pragma once
#include "update/os/handles_win.h"

#include <string>

// Renames the open `file` (at `from`) to `to`, replacing a file there when `replace`. Through the handle, since a
// rename by path opens the file again, which under Wine costs as much as the rename itself; Windows before 8
// takes only an NT path there, so where the handle way is refused the handle is closed and the rename goes by
// path. Returns false with the system's error for GetLastError.
bool RenameOpenFile(UniqueKernelHandle& file, const std::wstring& from, const std::wstring& to, bool replace);
