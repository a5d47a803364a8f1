/*
 * Tests the pieces that check downloads against a manifest. CheckedSink sits in front of another
 * DownloadSink and throws DownloadMismatch when the declared length or bytes break an
 * ExpectedFile. ReadExpectedFile builds an ExpectedFile from a manifest entry's optional size and
 * sha256 attributes, marking bad values as refused. The serial store keeps the highest accepted
 * manifest serial in a file that is only ever raised, even with two writers. NamesSerialStore
 * recognises every spelling of that file's name within a folder.
 */
#include "tests/support/files.h"
#include "update/manifest/manifest.h"
#include "update/trust/checked_sink.h"
#include "update/trust/expected_file.h"
#include "update/trust/serial_store.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Begin is logged as "begin N" and each Append as its bytes, so once Begin has reached this sink,
// events.size() - 1 counts the pieces passed on.
class RecordingSink : public DownloadSink {
public:
    void Begin(std::int64_t length) override { events.push_back("begin " + std::to_string(length)); }
    void Append(std::string_view bytes) override { events.push_back(std::string(bytes)); }
    std::vector<std::string> events;
};

// The entry's size and digest both describe text, and the entry is not refused; the third field is
// the refused flag read by the tests below.
ExpectedFile Pin(std::int64_t size, std::string_view text) {
    return ExpectedFile{size, Sha256::Of(text), false};
}

} // namespace

// The cases show when pieces are checked. An overflowing piece ("hel" then "lo!!", 3 + 4 > 5) is
// stopped before it reaches the inner sink. Wrong bytes of the right length ("jello") and a short
// body ("hell") are passed on and only fail at Finish. A size-only entry accepts any bytes of that
// length.
TEST(CheckedSink, PassesOnlyWhatTheEntryDescribes) {
    struct {
        const char* name;
        ExpectedFile expected;
        std::int64_t length; // as Begin states it
        std::vector<std::string> pieces;
        bool fails;            // anywhere: Begin, an Append, or Finish
        std::size_t forwarded; // pieces the inner sink saw
    } cases[] = {
        {"exact, stated length", Pin(5, "hello"), 5, {"hel", "lo"}, false, 2},
        {"exact, no stated length", Pin(5, "hello"), -1, {"hello"}, false, 1},
        {"unpinned", ExpectedFile{}, -1, {"anything"}, false, 1},
        {"size only", ExpectedFile{5, std::nullopt, false}, 5, {"HELLO"}, false, 1},
        {"empty file", Pin(0, ""), 0, {}, false, 0},
        {"Content-Length differs", Pin(5, "hello"), 6, {"hello!"}, true, 0},
        {"body passes the size", Pin(5, "hello"), -1, {"hel", "lo!!"}, true, 1},
        {"body ends short", Pin(5, "hello"), -1, {"hell"}, true, 1},
        {"other bytes", Pin(5, "hello"), 5, {"jello"}, true, 1},
        {"refused entry", ExpectedFile{5, std::nullopt, true}, 5, {"hello"}, true, 0},
    };
    for (const auto& c : cases) {
        RecordingSink inner;
        bool failed = false;
        // Each case builds its own CheckedSink inside the try, so a throw from Begin, any Append
        // or Finish ends that case alone.
        try {
            CheckedSink checked(inner, c.expected);
            checked.Begin(c.length);
            for (const std::string& piece : c.pieces)
                checked.Append(piece);
            checked.Finish();
        } catch (const DownloadMismatch&) {
            failed = true;
        }
        EXPECT_EQ(failed, c.fails) << c.name;
        // An empty log and a log holding only the begin event both count as zero, so a failing
        // Begin matches whether or not it reached the inner sink.
        const std::size_t forwarded = inner.events.empty() ? 0 : inner.events.size() - 1;
        EXPECT_EQ(forwarded, c.forwarded) << c.name;
    }
}

// Entry i of the manifest below pairs with cases[i]. The entries are: no pins, size and digest,
// size only (not Pinned), size -1, a size past 64 bits, a 65-digit digest, and a size with a
// leading space. The last four are refused rather than left unpinned.
TEST(ReadExpectedFile, ReadsOptionalPinsAndRefusesBadValues) {
    const std::string hash(64, 'a');
    const auto document = ParseManifest("<?xml version=\"1.0\"?><u><r/><f>"
                                        "<e file=\"a\" version=\"1\" url=\"u\"/>"
                                        "<e file=\"a\" version=\"1\" url=\"u\" size=\"12\" sha256=\"" +
                                        hash +
                                        "\"/>"
                                        "<e file=\"a\" version=\"1\" url=\"u\" size=\"12\"/>"
                                        "<e file=\"a\" version=\"1\" url=\"u\" size=\"-1\" sha256=\"" +
                                        hash +
                                        "\"/>"
                                        "<e file=\"a\" version=\"1\" url=\"u\" size=\"99999999999999999999\"/>"
                                        "<e file=\"a\" version=\"1\" url=\"u\" sha256=\"" +
                                        hash +
                                        "0\"/>"
                                        "<e file=\"a\" version=\"1\" url=\"u\" size=\" 12\"/>"
                                        "</f></u>");
    struct {
        bool pinned, refused;
    } cases[] = {{false, false}, {true, false}, {false, false}, {false, true},
                 {false, true},  {false, true}, {false, true}};
    // The index runs over exactly the seven entries written above.
    for (std::int32_t i = 0; i < 7; ++i) {
        const ExpectedFile expected = ReadExpectedFile(document, i);
        EXPECT_EQ(expected.Pinned(), cases[i].pinned) << i;
        EXPECT_EQ(expected.refused, cases[i].refused) << i;
    }
    EXPECT_EQ(ReadExpectedFile(document, 1).size, 12);
    // Index 7 is one past the last entry, so the call throws instead of returning an unpinned
    // entry.
    EXPECT_THROW(ReadExpectedFile(document, 7), ManifestError);
}

TEST(SerialStore, KeepsTheSerialAndRefusesWhatItCannotRead) {
    TempDir dir;
    const std::string path = dir.File(kSerialStoreName);
    // A store file that does not exist yet reads as 0, not as unreadable.
    EXPECT_EQ(ReadAcceptedSerial(path), 0u);
    RaiseAcceptedSerial(path, 42);
    EXPECT_EQ(ReadAcceptedSerial(path), 42u);
    RaiseAcceptedSerial(path, 41);
    EXPECT_EQ(ReadAcceptedSerial(path), 42u) << "the floor never goes down";
    // The largest signed 64-bit value still round-trips through the file.
    RaiseAcceptedSerial(path, 9223372036854775807u);
    EXPECT_EQ(ReadAcceptedSerial(path), 9223372036854775807u);
    // Only digits with no leading zero, above 0 and ended by exactly one newline read back. Empty,
    // missing newline, non-digit, leading zero, zero and a second newline all give nullopt, which
    // differs from the 0 of a missing file.
    for (const char* bad : {"", "42", "x\n", "042\n", "0\n", "42\n\n"}) {
        WriteFileBytes(path, std::span(reinterpret_cast<const std::uint8_t*>(bad), std::strlen(bad)));
        EXPECT_FALSE(ReadAcceptedSerial(path)) << bad;
        // Raising does not overwrite content it cannot read, so the next read still refuses.
        RaiseAcceptedSerial(path, 50);
        EXPECT_FALSE(ReadAcceptedSerial(path)) << "an unreadable floor is left for the refusal: " << bad;
    }
}

// Two updaters accepting manifests at once, each after reading the floor for its own verification: whatever the
// interleaving, the floor ends at the highest serial either accepted and is never seen going down.
TEST(SerialStore, TwoUpdatersAtOnceNeverLowerTheFloor) {
    TempDir dir;
    const std::string path = dir.File(kSerialStoreName);
    constexpr std::uint64_t kRaises = 150;
    // One thread raises the even serials 2..300 and the other the odd ones 3..301. Each reads the
    // floor first, so the check and the raise can interleave with the other thread.
    auto updater = [&](std::uint64_t parity) {
        for (std::uint64_t i = 1; i <= kRaises; ++i) {
            const std::uint64_t serial = 2 * i + parity;
            const std::optional<std::uint64_t> floor = ReadAcceptedSerial(path);
            // An unreadable floor stops this updater raising, just as a refused read would.
            if (floor && serial > *floor)
                RaiseAcceptedSerial(path, serial);
        }
    };
    std::atomic<bool> done = false;
    std::uint64_t seen = 0;
    bool wentDown = false;
    // The watcher reads without pause while both write; a read that fails mid-write or a value
    // below one already seen fails the test.
    std::thread watcher([&] {
        while (!done) {
            const std::optional<std::uint64_t> floor = ReadAcceptedSerial(path);
            ASSERT_TRUE(floor);
            wentDown = wentDown || *floor < seen;
            seen = std::max(seen, *floor);
        }
    });
    std::thread even(updater, 0), odd(updater, 1);
    even.join();
    odd.join();
    // This is set only after both updaters have joined, so the watcher's last reads see the final
    // floor.
    done = true;
    watcher.join();
    EXPECT_FALSE(wentDown);
    // The highest odd serial is 2 * 150 + 1 = 301, and it must be the one left.
    EXPECT_EQ(ReadAcceptedSerial(path), 2 * kRaises + 1);
}

TEST(NamesSerialStore, CatchesEveryFormOfTheName) {
    TempDir dir;
    const std::string file = dir.File(kSerialStoreName);
    // The folder keeps its trailing separator, so folder + name below is a full path.
    const std::string folder = file.substr(0, file.size() - std::strlen(kSerialStoreName));
    RaiseAcceptedSerial(file, 1);
    struct {
        const char* name;
        bool names;
    } cases[] = {
        {"updater.serial", true},    {"UPDATER.SERIAL", true},       {"Updater.Serial", true},
        {"updater.serial.", true},   {"updater.serial ", true},      {"updater.serial. .", true},
        {".\\updater.serial", true}, {"./updater.serial", true},     {"updater.serial2", false},
        {"updater.seria", false},    {"sub\\updater.serial", false}, {"updater.exe", false},
    };
    // The name matches regardless of case, trailing dots and spaces, and a leading "." segment
    // with either slash. A longer or shorter name, another file, or a subfolder does not match.
    for (const auto& c : cases)
        EXPECT_EQ(NamesSerialStore(folder, folder + c.name), c.names) << c.name;
#ifdef _WIN32
    // The short (8.3) name the file system gave the file reaches the same file.
    char shortPath[MAX_PATH];
    const DWORD length = GetShortPathNameA(file.c_str(), shortPath, MAX_PATH);
    ASSERT_GT(length, 0u);
    // Everything after the last backslash of the short path is the short file name.
    const std::string shortName = std::string(shortPath, length).substr(std::string(shortPath, length).rfind('\\') + 1);
    // If the short name equalled the long one, the next check would prove nothing about short
    // names.
    EXPECT_NE(shortName, kSerialStoreName);
    EXPECT_TRUE(NamesSerialStore(folder, folder + shortName)) << shortName;
#endif
}
