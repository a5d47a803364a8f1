/*
 * Reads the accepted-serial file with plain POSIX calls, without the folder lock. It also decides
 * by text alone, with no file-system lookup, whether a path names the serial file under Windows
 * name rules.
 */
#include "update/trust/serial_store.h"

#include "update/os/unique_fd_posix.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

std::optional<std::uint64_t> ReadSerialFile(const std::string& path) {
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file)
        return errno == ENOENT ? std::optional<std::uint64_t>(0) : std::nullopt;
    char buffer[32];
    const ssize_t length = ::read(file.get(), buffer, sizeof buffer);
    // A single read is taken as the whole file. One that fills all 32 bytes is refused, since a
    // valid file is at most 20 digits and a line feed.
    if (length < 0 || length == static_cast<ssize_t>(sizeof buffer))
        return std::nullopt;
    return ParseSerialFile(std::string_view(buffer, static_cast<std::size_t>(length)));
}

// The Windows rules, for the publisher's tool: case does not count, trailing dots and blanks are dropped.
bool NamesSerialStore(const std::string& folder, const std::string& path) {
    // This prefix test is case-sensitive; only the part after the folder is compared without case.
    if (!path.starts_with(folder))
        return false;
    std::string name = path.substr(folder.size());
    std::replace(name.begin(), name.end(), '/', '\\');
    // Example: folder + "./UPDATER.SERIAL. " becomes ".\UPDATER.SERIAL. ", then "UPDATER.SERIAL.
    // ", then "UPDATER.SERIAL", which matches the store name once case is ignored.
    while (name.starts_with(".\\"))
        name.erase(0, 2);
    while (!name.empty() && (name.back() == '.' || name.back() == ' '))
        name.pop_back();
    const std::string_view store = kSerialStoreName;
    return std::equal(name.begin(), name.end(), store.begin(), store.end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
}
