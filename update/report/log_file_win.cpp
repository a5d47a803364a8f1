/*
 * Implements the log's file operations with Win32 calls on wide paths converted from ANSI. Every
 * handle is opened with full sharing. A missing file gives nothing or empty text; any other
 * failure throws std::system_error with GetLastError in the system category.
 */
#include "update/report/log_file.h"

#include "update/os/handles_win.h"
#include "update/text/ansi_text.h"

#include <windows.h>

#include <system_error>

namespace {

[[noreturn]] void ThrowSystemError(const char* what) {
    // Uses GetLastError, so each caller calls this right after the failing call.
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), what);
}

UniqueKernelHandle OpenLog(const std::string& path, DWORD access, DWORD disposition) {
    // Shared for everything: support may have the log open in an editor while a run adds to it or replaces it.
    return UniqueKernelHandle(CreateFileW(AnsiToWide(path).c_str(), access,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, disposition,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
}

} // namespace

std::optional<std::uint64_t> LogFileSize(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(AnsiToWide(path).c_str(), GetFileExInfoStandard, &data)) {
        const DWORD error = GetLastError();
        // Both a missing file and a missing folder count as no file.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return std::nullopt;
        ThrowSystemError("GetFileAttributesEx");
    }
    // Joins the two 32-bit halves: high 1 and low 16 give 4294967312.
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::string ReadLogFile(const std::string& path) {
    // OPEN_EXISTING means reading never creates the file.
    const UniqueKernelHandle file = OpenLog(path, GENERIC_READ, OPEN_EXISTING);
    if (!file) {
        // Only ERROR_FILE_NOT_FOUND gives empty text here; any other error throws.
        if (GetLastError() == ERROR_FILE_NOT_FOUND)
            return {};
        ThrowSystemError("CreateFile");
    }
    std::string text;
    char buffer[64 * 1024];
    for (;;) {
        DWORD read = 0;
        // ReadFile reports 0 bytes read at end of file, which ends the loop.
        if (!ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr))
            ThrowSystemError("ReadFile");
        if (read == 0)
            return text;
        text.append(buffer, read);
    }
}

void AppendToLogFile(const std::string& path, std::string_view bytes) {
    // FILE_APPEND_DATA alone: the system puts every write at the end, also when another process wrote meanwhile.
    const UniqueKernelHandle file = OpenLog(path, FILE_APPEND_DATA, OPEN_ALWAYS);
    // OPEN_ALWAYS creates the file when it is missing, so failing here means it could not be
    // opened or made.
    if (!file)
        ThrowSystemError("CreateFile");
    DWORD written = 0;
    // A write that took fewer bytes than asked is thrown as a failure, like a failed call.
    if (!WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written != bytes.size())
        ThrowSystemError("WriteFile");
}
