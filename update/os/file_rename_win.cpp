#include "update/os/file_rename_win.h"

#include "update/os/full_path.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

namespace {

// Named by the headers only for Windows 10 1607 and later, which this build does not require.
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD kRenameReplaceIfExists = 0x1;
constexpr DWORD kRenamePosixSemantics = 0x2;

// The flags of the Ex form share their place with ReplaceIfExists, where 1 is TRUE.
bool SetRenameInformation(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, DWORD flags, const std::wstring& to) {
    const std::wstring target = FullPathName(to);
    if (target.empty())
        return false;
    std::vector<std::byte> buffer(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    std::memcpy(buffer.data(), &flags, sizeof flags);
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
    std::copy(target.begin(), target.end(), rename->FileName);
    rename->FileName[target.size()] = L'\0';
    return SetFileInformationByHandle(file, kind, rename, static_cast<DWORD>(buffer.size())) != FALSE;
}

} // namespace

bool RenameOpenFile(UniqueKernelHandle& file, const std::wstring& from, const std::wstring& to, bool replace) {
    if (SetRenameInformation(file.get(), FileRenameInfo, replace ? kRenameReplaceIfExists : 0, to))
        return true;
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
        return false;
    file.reset();
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0)) !=
           FALSE;
}

bool ReplaceWithPosixSemantics(HANDLE file, const std::wstring& to) {
    return SetRenameInformation(file, kFileRenameInfoEx, kRenameReplaceIfExists | kRenamePosixSemantics, to);
}
