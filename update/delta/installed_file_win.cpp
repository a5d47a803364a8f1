/*
 * Opens an installed file read-only by its ANSI path and maps all of it into memory, so bytes_
 * views its contents in place for as long as the object lives. The file and section handles close
 * when the constructor ends, and only the view held in Mapping stays.
 */
#include "update/delta/installed_file.h"

#include <system_error>

#include "update/os/handles_win.h"
#include "update/text/ansi_text.h"

struct InstalledFile::Mapping {
    UniqueMappedView view;
};

InstalledFile::InstalledFile(const std::string& path) : mapping_(std::make_unique<Mapping>()) {
    // Sharing write and delete lets other processes keep using or replacing the file while it is
    // open here.
    const UniqueKernelHandle file(CreateFileW(AnsiToWide(path).c_str(), GENERIC_READ,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size{};
    if (!file || !GetFileSizeEx(file.get(), &size))
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "cannot open " + path);
    // An empty file has nothing to map (and the system refuses to).
    if (size.QuadPart == 0)
        return;
    // Guards the cast to size_t below wherever size_t is narrower than the 64-bit file size.
    if (static_cast<unsigned long long>(size.QuadPart) > SIZE_MAX)
        throw std::system_error(std::make_error_code(std::errc::file_too_large), path);
    // The view keeps the file and its mapping alive once both handles are closed.
    const UniqueKernelHandle section(CreateFileMappingW(file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
    if (section)
        mapping_->view.reset(MapViewOfFile(section.get(), FILE_MAP_READ, 0, 0, 0));
    if (!mapping_->view)
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "cannot map " + path);
    bytes_ = std::string_view(static_cast<const char*>(mapping_->view.get()), static_cast<std::size_t>(size.QuadPart));
}

// Defined here, where Mapping is a complete type, so mapping_ can destroy it.
InstalledFile::~InstalledFile() = default;
