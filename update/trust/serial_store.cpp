#include "update/trust/serial_store.h"

#include <string_view>
#include <system_error>

#include "update/install/atomic_write.h"
#include "update/os/folder_lock.h"
#include "update/trust/freshness.h"

std::optional<std::uint64_t> ParseSerialFile(std::string_view text) {
    if (!text.ends_with('\n'))
        return std::nullopt;
    text.remove_suffix(1);
    return ParseSerial(text);
}

namespace {

std::string FolderOf(const std::string& path) {
    return path.substr(0, path.find_last_of("\\/") + 1);
}

} // namespace

std::optional<std::uint64_t> ReadAcceptedSerial(const std::string& path) {
    try {
        FolderLock lock(FolderOf(path));
        return ReadSerialFile(path);
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

void RaiseAcceptedSerial(const std::string& path, std::uint64_t serial) {
    // Two updaters at once each read the floor before verifying; without the lock and the second reading, the
    // one with the lower serial could write last and lower it.
    FolderLock lock(FolderOf(path));
    const std::optional<std::uint64_t> floor = ReadSerialFile(path);
    if (!floor || *floor >= serial)
        return;
    const std::string text = std::to_string(serial) + "\n";
    const std::string_view pieces[] = {text};
    WriteFileAtomically(path, pieces);
}
