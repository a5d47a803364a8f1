/*
 * Tests how the machine identifier is made. MacAddressFromUuids asks a UUID source for two UUIDs
 * and turns their shared six-byte node into upper-case hex text. CreateTimeUuid builds version 1
 * UUIDs from an adapter address or from a random node. GetMacAddress is compared with the adapters
 * the system itself lists. ScriptedSource replays fixed results so the number of calls can be
 * checked, and an empty text means there is no identifier. On Linux the namespace test runs in a
 * forked child, so the test process keeps its own network.
 */
#include "update/machine/mac_address.h"
#include "update/machine/time_uuid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <iphlpapi.h>
#else
#include <sys/wait.h>
#include <unistd.h>

#include <sched.h>

#include <filesystem>
#include <fstream>
#endif

namespace {

// Builds a UUID whose byte 7 holds version 1 in its high nibble and whose byte 8 holds the RFC
// 4122 variant, with the node in bytes 10 to 15. timeLow changes byte 0, so two UUIDs can differ
// while sharing a node.
Uuid WithNode(std::array<std::uint8_t, 6> node, std::uint8_t timeLow = 0x11) {
    Uuid uuid{timeLow, 0x22, 0x33, 0x44, 0x55, 0x66, 0xF1, 0x11, 0x80, 0x01};
    std::copy(node.begin(), node.end(), uuid.begin() + 10);
    return uuid;
}

// One scripted result: the status the source returns and the UUID it writes.
struct Made {
    std::int32_t status;
    Uuid uuid;
};

// Plays a list of UUIDs with their statuses and counts the calls.
struct ScriptedSource {
    std::vector<Made> script;
    std::size_t calls = 0;

    // The returned function refers to this object, so the ScriptedSource must outlive it. A call
    // beyond the script throws std::out_of_range from at. Because calls has already been
    // incremented by then, the extra call still shows in the count.
    UuidSource Source() {
        return [this](Uuid& uuid) {
            const Made& made = script.at(calls++);
            uuid = made.uuid;
            return made.status;
        };
    }
};

// True only for 17 characters where positions 2, 5, 8, 11 and 14 are dashes and the rest are
// digits or upper-case A to F, as in "00-1A-2B-3C-4D-5E".
bool IsMacText(const std::string& text) {
    if (text.size() != 17)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool ok = i % 3 == 2 ? c == '-' : (std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F'));
        if (!ok)
            return false;
    }
    return true;
}

constexpr std::array<std::uint8_t, 6> kNode{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};

} // namespace

// An identifier comes only from two successful UUIDs with the same node. kUuidLocalOnly or any
// other nonzero status stops at that call, and nodes that differ give no text. Each byte is
// printed as two upper-case digits, so 0x0A becomes "0A".
TEST(MacAddressFromUuids, TakesTheNodeOfTwoAgreeingUuids) {
    struct {
        const char* name;
        std::vector<Made> script;
        const char* text;
        std::size_t calls;
    } cases[] = {
        {"two UUIDs, one node", {{0, WithNode(kNode, 1)}, {0, WithNode(kNode, 2)}}, "00-1A-2B-3C-4D-5E", 2},
        {"digits padded, upper case",
         {{0, WithNode({0x0A, 0xB, 0xC, 0xD, 0xE, 0xF})}, {0, WithNode({0x0A, 0xB, 0xC, 0xD, 0xE, 0xF})}},
         "0A-0B-0C-0D-0E-0F",
         2},
        {"all ones",
         {{0, WithNode({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})}, {0, WithNode({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})}},
         "FF-FF-FF-FF-FF-FF",
         2},
        {"first says local only", {{kUuidLocalOnly, WithNode(kNode)}}, "", 1},
        {"second says local only", {{0, WithNode(kNode)}, {kUuidLocalOnly, WithNode(kNode)}}, "", 2},
        {"first fails", {{-1, WithNode(kNode)}}, "", 1},
        {"second fails", {{0, WithNode(kNode)}, {1, WithNode(kNode)}}, "", 2},
        {"nodes differ in the first byte",
         {{0, WithNode(kNode)}, {0, WithNode({0x01, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E})}},
         "",
         2},
        {"nodes differ in the last byte",
         {{0, WithNode(kNode)}, {0, WithNode({0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5F})}},
         "",
         2},
    };
    for (const auto& c : cases) {
        ScriptedSource scripted{c.script};
        EXPECT_EQ(MacAddressFromUuids(scripted.Source()), c.text) << c.name;
        EXPECT_EQ(scripted.calls, c.calls) << c.name;
    }
}

// A throwing source and an empty UuidSource both give an empty text instead of an exception.
TEST(MacAddressFromUuids, AFailingSourceGivesNoText) {
    EXPECT_EQ(MacAddressFromUuids([](Uuid&) -> std::int32_t { throw std::runtime_error("no RPC runtime"); }), "");
    EXPECT_EQ(MacAddressFromUuids(UuidSource{}), "");
}

TEST(CreateTimeUuid, MakesVersionOneUuidsInTheRpcLayout) {
    const AdapterAddress adapter{0x02, 0xFC, 0x00, 0x00, 0x00, 0x01};
    Uuid first{}, second{};
    ASSERT_EQ(CreateTimeUuid(first, adapter), 0);
    ASSERT_EQ(CreateTimeUuid(second, adapter), 0);
    EXPECT_NE(first, second);
    for (const Uuid& uuid : {first, second}) {
        EXPECT_EQ(uuid[7] >> 4, 1) << "version in the high nibble of the third field, stored little-endian";
        EXPECT_EQ(uuid[8] & 0xC0, 0x80) << "RFC 4122 variant";
        EXPECT_TRUE(std::equal(adapter.begin(), adapter.end(), uuid.begin() + 10));
    }

    // The time fields read back as now, counted in 100 ns from 1582-10-15.
    const std::uint64_t time = std::uint64_t{first[0]} | std::uint64_t{first[1]} << 8 | std::uint64_t{first[2]} << 16 |
                               std::uint64_t{first[3]} << 24 | std::uint64_t{first[4]} << 32 |
                               std::uint64_t{first[5]} << 40 | std::uint64_t{first[6]} << 48 |
                               static_cast<std::uint64_t>(first[7] & 0x0F) << 56;
    // Bytes 0 to 7, read as one little-endian number with the version nibble masked off, give the
    // low, middle and high time fields in order. Subtracting 0x01B21DD213814000 and dividing by
    // 10,000,000 turns the 100 ns count into seconds on the epoch that system_clock uses here.
    // Five seconds of slack covers a slow run.
    const auto unixSeconds = static_cast<std::int64_t>((time - 0x01B21DD213814000) / 10'000'000);
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_LE(std::abs(now - unixSeconds), 5);
}

// The random node is kept between calls, so both UUIDs carry the same six node bytes.
TEST(CreateTimeUuid, WithoutAnAdapterSaysLocalOnly) {
    Uuid first{}, second{};
    EXPECT_EQ(CreateTimeUuid(first, std::nullopt), kUuidLocalOnly);
    EXPECT_EQ(CreateTimeUuid(second, std::nullopt), kUuidLocalOnly);
    EXPECT_EQ(first[10] & 0x01, 1) << "a random node has the multicast bit, which no adapter address has";
    EXPECT_TRUE(std::equal(first.begin() + 10, first.end(), second.begin() + 10));
}

#ifdef _WIN32

// Formats six bytes as upper-case hex pairs joined by dashes. The 17 characters plus the NUL fill
// the 18-byte buffer exactly.
std::string MacText(const std::uint8_t* address) {
    char text[18];
    std::snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X", address[0], address[1], address[2], address[3],
                  address[4], address[5]);
    return text;
}

// The identifier that the RPC runtime gives is the address of one of the adapters that the system lists.
TEST(GetMacAddress, IsTheAddressOfOneOfTheAdapters) {
    // The first GetAdaptersInfo call passes no buffer, only to learn the size needed. The list is
    // read on the second call, and adapters whose address is not six bytes long are skipped.
    ULONG size = 0;
    GetAdaptersInfo(nullptr, &size);
    std::vector<std::uint8_t> buffer(size);
    auto* adapters = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data());
    std::vector<std::string> addresses;
    if (size && GetAdaptersInfo(adapters, &size) == ERROR_SUCCESS) {
        for (const IP_ADAPTER_INFO* a = adapters; a; a = a->Next)
            if (a->AddressLength == 6)
                addresses.push_back(MacText(a->Address));
    }

    const std::string mac = GetMacAddress();
    // When no adapter is listed there must be no identifier. Otherwise the identifier must be one
    // of the listed addresses.
    if (addresses.empty())
        EXPECT_EQ(mac, "");
    else
        EXPECT_NE(std::find(addresses.begin(), addresses.end(), mac), addresses.end()) << mac;
    EXPECT_TRUE(mac.empty() || IsMacText(mac)) << mac;
}

#else

// Natively the identifier is the first adapter's address, as the kernel lists the interfaces in /sys/class/net.
TEST(GetMacAddress, IsTheFirstAdaptersAddress) {
    struct Interface {
        int index;
        std::string address;
    };
    std::vector<Interface> interfaces;
    // Loopback interfaces are skipped, as are addresses that are all zero or not 17 characters
    // long.
    for (const auto& entry : std::filesystem::directory_iterator("/sys/class/net")) {
        int index = 0, type = 0;
        std::string address;
        std::ifstream(entry.path() / "ifindex") >> index;
        std::ifstream(entry.path() / "type") >> type;
        std::ifstream(entry.path() / "address") >> address;
        constexpr int kLoopback = 772; // ARPHRD_LOOPBACK
        if (type != kLoopback && address.size() == 17 && address != "00:00:00:00:00:00")
            interfaces.push_back({index, address});
    }
    std::string expected;
    if (!interfaces.empty()) {
        // The remaining interface with the lowest ifindex counts as the first one. Its address is
        // rewritten with dashes and upper case to match the form GetMacAddress returns.
        const auto first = std::min_element(interfaces.begin(), interfaces.end(),
                                            [](const Interface& a, const Interface& b) { return a.index < b.index; });
        for (char c : first->address)
            expected += c == ':' ? '-' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    const std::string mac = GetMacAddress();
    EXPECT_EQ(mac, expected);
    EXPECT_TRUE(mac.empty() || IsMacText(mac)) << mac;
}

// In a network namespace of its own a process sees only a loopback: no adapter, so no identifier.
TEST(GetMacAddress, WithOnlyALoopbackThereIsNone) {
    // The child makes its own network namespace and reports through its exit status. It exits with
    // 0 when CreateTimeUuid says local only and there is no identifier, 1 otherwise, and 2 when
    // unshare is not permitted, which the parent turns into a skip. _exit ends the child without
    // running atexit handlers or flushing the parent's buffered output a second time.
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        if (unshare(CLONE_NEWNET) != 0)
            _exit(2);
        Uuid uuid{};
        // No adapter is expected in the new namespace, so CreateTimeUuid has to fall back to the
        // random node.
        const bool localOnly = CreateTimeUuid(uuid, FirstAdapterAddress()) == kUuidLocalOnly;
        _exit(localOnly && GetMacAddress().empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal did not exit normally, so it fails here instead of its status
    // being read.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2)
        GTEST_SKIP() << "no permission to make a network namespace";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

#endif
