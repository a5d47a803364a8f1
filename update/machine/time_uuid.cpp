#include "update/machine/time_uuid.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <random>

namespace {

// 100-nanosecond intervals from the start of the Gregorian calendar (1582-10-15) to the Unix epoch.
constexpr std::uint64_t kGregorianToUnix = 0x01B21DD213814000;

struct Generator {
    std::mutex lock;
    std::uint64_t lastTime = 0;
    std::uint16_t clockSequence = 0;
    AdapterAddress randomNode{};

    Generator() {
        std::random_device random;
        clockSequence = static_cast<std::uint16_t>(random() & 0x3FFF);
        for (auto& byte : randomNode)
            byte = static_cast<std::uint8_t>(random());
        randomNode[0] |= 0x01; // the multicast bit: no adapter address can be mistaken for it (RFC 4122 4.5)
    }
};

Generator& TheGenerator() {
    static Generator generator;
    return generator;
}

std::uint64_t NowInUuidTime() {
    const auto sinceUnix = std::chrono::system_clock::now().time_since_epoch();
    const auto ticks =
        std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>>(sinceUnix);
    return kGregorianToUnix + static_cast<std::uint64_t>(ticks.count());
}

} // namespace

std::int32_t CreateTimeUuid(Uuid& uuid, const std::optional<AdapterAddress>& adapter) {
    Generator& generator = TheGenerator();
    const std::lock_guard hold(generator.lock);
    // Two UUIDs in the same clock tick, or after the clock was set back, still differ: time only moves forward.
    const std::uint64_t time = std::max(NowInUuidTime(), generator.lastTime + 1);
    generator.lastTime = time;

    const auto timeLow = static_cast<std::uint32_t>(time);
    const auto timeMid = static_cast<std::uint16_t>(time >> 32);
    const auto timeHighAndVersion = static_cast<std::uint16_t>((time >> 48 & 0x0FFF) | 0x1000);
    // The first three fields are stored in little-endian order, as the RPC runtime on x86 leaves them.
    for (int i = 0; i < 4; ++i)
        uuid[i] = static_cast<std::uint8_t>(timeLow >> (8 * i));
    uuid[4] = static_cast<std::uint8_t>(timeMid);
    uuid[5] = static_cast<std::uint8_t>(timeMid >> 8);
    uuid[6] = static_cast<std::uint8_t>(timeHighAndVersion);
    uuid[7] = static_cast<std::uint8_t>(timeHighAndVersion >> 8);
    uuid[8] = static_cast<std::uint8_t>(0x80 | generator.clockSequence >> 8); // RFC 4122 variant
    uuid[9] = static_cast<std::uint8_t>(generator.clockSequence);
    const AdapterAddress& node = adapter ? *adapter : generator.randomNode;
    std::copy(node.begin(), node.end(), uuid.begin() + 10);
    return adapter ? 0 : kUuidLocalOnly;
}
