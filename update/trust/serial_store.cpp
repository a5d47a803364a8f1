#include "update/trust/serial_store.h"

#include <string_view>

#include "update/install/atomic_write.h"
#include "update/trust/freshness.h"

std::optional<std::uint64_t> ParseSerialFile(std::string_view text) {
    if (!text.ends_with('\n'))
        return std::nullopt;
    text.remove_suffix(1);
    return ParseSerial(text);
}

void WriteAcceptedSerial(const std::string& path, std::uint64_t serial) {
    const std::string text = std::to_string(serial) + "\n";
    const std::string_view pieces[] = {text};
    WriteFileAtomically(path, pieces);
}
