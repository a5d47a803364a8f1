#include "update/machine/mac_address.h"

#include <algorithm>

namespace {

constexpr std::size_t kNodeStart = 10;

std::string NodeText(const Uuid& uuid) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = kNodeStart; i < uuid.size(); ++i) {
        if (i != kNodeStart)
            text += '-';
        text += kHex[uuid[i] >> 4];
        text += kHex[uuid[i] & 0x0F];
    }
    return text;
}

} // namespace

std::string MacAddressFromUuids(const UuidSource& source) {
    try {
        Uuid first{};
        Uuid second{};
        if (source(first) != 0 || source(second) != 0)
            return {};
        // Random UUIDs, and time-based ones made without an adapter, change their node from one UUID to the next.
        if (!std::equal(first.begin() + kNodeStart, first.end(), second.begin() + kNodeStart))
            return {};
        return NodeText(first);
    } catch (...) {
        return {};
    }
}
