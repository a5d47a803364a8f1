#pragma once
#include "update/os/handles_win.h"

#include <string>

// The self-update: the running updater's own file replaced by the new one the manifest names for it. Windows (and
// Wine) lets a running executable be renamed but neither written, replaced nor deleted, so its name cannot simply
// be taken over as any other file's is.
//
// Puts the new file (`replacement`, open with DELETE access and flushed, at `replacementPath`) in place of the
// running executable `target` (a full path). Where the system replaces a name held open in one step, that is the
// whole swap. Elsewhere the running file is renamed aside (`~upd` + 16 digits + `.old`, removed at the next start)
// and the new one renamed into its name at once after it, both through handles opened beforehand, so that the
// name is missing only between two consecutive system calls. When the new file cannot take the name, the old one
// is put back (renamed, or else copied), and FileWriteError is thrown. A `target` given by its short (8.3) alias
// keeps its long name.
void ReplaceRunningExecutable(UniqueKernelHandle& replacement, const std::wstring& replacementPath,
                              const std::wstring& target);
