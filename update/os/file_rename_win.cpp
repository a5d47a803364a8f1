/*
 * Renames an open file through its handle, with a FILE_RENAME_INFO holding the target's full path;
 * any failure but an existing target closes the handle and renames by path instead.
 */
#include "update/os/file_rename_win.h"

#include "update/os/full_path.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace {

bool SetRenameInformation(HANDLE file, bool replace, const std::wstring& to) {
    const std::wstring target = FullPathName(to);
    if (target.empty())
        return false;
    // sizeof(FILE_RENAME_INFO) already counts one WCHAR of FileName, which holds the terminating
    // null written below.
    std::vector<std::byte> buffer(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = replace;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
    std::copy(target.begin(), target.end(), rename->FileName);
    rename->FileName[target.size()] = L'\0';
    return SetFileInformationByHandle(file, FileRenameInfo, rename, static_cast<DWORD>(buffer.size())) != FALSE;
}

} // namespace

bool RenameOpenFile(UniqueKernelHandle& file, const std::wstring& from, const std::wstring& to, bool replace) {
    if (SetRenameInformation(file.get(), replace, to))
        return true;
    const DWORD error = GetLastError();
    // An existing target keeps its error for GetLastError; the rename by path is tried only for
    // other failures.
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
        return false;
    file.reset();
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0)) !=
           FALSE;
}
