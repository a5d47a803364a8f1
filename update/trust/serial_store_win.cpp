/*
 * Reads the accepted-serial file through the wide Windows file API, converting the ANSI path
 * first. It leaves the question of whether a path names that file to the system, through
 * NamesSameFile.
 */
#include "update/trust/serial_store.h"

#include "update/os/full_path.h"
#include "update/os/handles_win.h"
#include "update/text/ansi_text.h"

#include <windows.h>

std::optional<std::uint64_t> ReadSerialFile(const std::string& path) {
    // FILE_SHARE_READ lets other readers open the file alongside, but not writers, for as long as
    // the handle is open.
    const UniqueKernelHandle file(CreateFileW(AnsiToWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        const DWORD error = GetLastError();
        // Only ERROR_FILE_NOT_FOUND reads as 0. A missing folder or a denied open gives nothing,
        // which the caller treats as a refusal.
        return error == ERROR_FILE_NOT_FOUND ? std::optional<std::uint64_t>(0) : std::nullopt;
    }
    char buffer[32];
    DWORD length = 0;
    // As on POSIX, one read is the whole file, and filling the 32-byte buffer means the text is
    // too long for a serial.
    if (!ReadFile(file.get(), buffer, sizeof buffer, &length, nullptr) || length == sizeof buffer)
        return std::nullopt;
    return ParseSerialFile(std::string_view(buffer, length));
}

bool NamesSerialStore(const std::string& folder, const std::string& path) {
    // The store's full path is the folder with the name appended, so the folder must already end
    // in a separator.
    return NamesSameFile(AnsiToWide(folder) + AnsiToWide(kSerialStoreName), AnsiToWide(path));
}
