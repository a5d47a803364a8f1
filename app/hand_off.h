#pragma once
#include <string>

#include "update/os/handles_win.h"

// Starts the program at `path` with the show command SW_SHOW and no arguments, without waiting for it, when
// `path` names an existing file (not a folder). The path goes to the system whole, so blanks in it cannot
// split it into a program and arguments. Returns the started process, for a caller that watches it; nothing when
// no program was started, which no caller reports.
UniqueKernelHandle StartProgramIfFile(const std::wstring& path);
